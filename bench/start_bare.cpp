// The floor: a bare Qt window of the panel's size, reporting when it is first painted. With an
// argument it also shows one line of text, which costs Qt its font database.
#include "startup_probe.h"

#include <QLabel>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(212, 190);
    window.setWindowTitle(QStringLiteral("bare"));
    if (argc > 1) {
        auto *label = new QLabel(QStringLiteral("COM PORT"), &window);
        label->setFont(QFont(QStringLiteral("Arial")));
    }
    StartupProbe probe(&window);
    window.show();
    return app.exec();
}
