// The panel recording its readings to FILE while it polls port 1 of the numbering under ROOT,
// until it is ended: the log test kills it.
//
//   logchild ROOT FILE
#include "additions.h"
#include "serialcontrol.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QPushButton>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    TARN_Simple w(std::make_unique<board::SerialControl>(QString::fromLocal8Bit(argv[1])));
    auto *additions = new panel::Additions(&w);
    QString error;
    if (!additions->startLog(QString::fromLocal8Bit(argv[2]), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    w.OpenPort->click();
    return app.exec();
}
