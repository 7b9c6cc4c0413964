// Presses OPEN on port 1 of the numbering under ROOT and prints what the reading shows and its
// tooltip. The fault tests run it as another user.
#include "serialcontrol.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TARN_Simple w(std::make_unique<board::SerialControl>(QString::fromLocal8Bit(argv[1])));
    w.OpenPort->click();
    std::printf("%s %s\n", qPrintable(w.VALUE_Text->text()), qPrintable(w.VALUE_Text->toolTip()));
    return 0;
}
