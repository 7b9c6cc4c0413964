// The control socket serving made-up rows, one every 50 ms, as the panel's polling would: for
// the example script and its tests (tests/control/test_socket.py), and to try a client on.
// The channel request sets the channel of the next rows, whose readings are 100 times the
// channel plus the tick's count modulo 10; every seventh tick is an "X".
//
//   control_demo PATH    prints "listening NAME" once it listens; exit status 2 when refused
#include "controlserver.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

using panel::ControlServer;
using panel::ReadingsLog;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: control_demo PATH\n");
        return 2;
    }
    ControlServer server;
    QString error;
    if (!server.listen(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "control_demo: %s\n", qPrintable(error));
        return 2;
    }
    const QString port = QStringLiteral("/dev/ttyACM0");
    int channel = 0;
    qint64 ticks = 0, failures = 0, sum = 0;
    const auto row = [&](ReadingsLog::Event event) {
        ReadingsLog::Row r = ReadingsLog::now(event);
        r.port = port;
        return r;
    };
    const auto opened = [&] {
        ReadingsLog::Row r = row(ReadingsLog::Event::Open);
        r.line = 9;
        r.level = 1;
        server.publish(r);
    };
    server.setHandler(ControlServer::Command::Channel, [&](const QJsonObject &request) {
        channel = request[u"value"].toInt();
        return ControlServer::Reply();
    });
    server.setHandler(ControlServer::Command::Open, [&](const QJsonObject &) {
        opened();
        return ControlServer::Reply();
    });
    server.setHandler(ControlServer::Command::Identity, [&](const QJsonObject &) {
        const QJsonObject identity{{QStringLiteral("device"), port},
                                   {QStringLiteral("vendor_id"), QStringLiteral("1209")},
                                   {QStringLiteral("product_id"), QStringLiteral("c0de")},
                                   {QStringLiteral("serial_number"), QStringLiteral("DEMO01")},
                                   {QStringLiteral("manufacturer"), QStringLiteral("Demo")},
                                   {QStringLiteral("product"), QStringLiteral("USB-IO demo")},
                                   {QStringLiteral("location"), QStringLiteral("1-1:1.0")}};
        return ControlServer::Reply{{}, {{QStringLiteral("identity"), identity}}};
    });
    // The trend window's figures since OPEN, made up where the demo has none.
    server.setHandler(ControlServer::Command::Stats, [&](const QJsonObject &) {
        const qint64 readings = ticks - failures;
        const QJsonObject causes{{QStringLiteral("no reply from the board"), failures}};
        const QJsonObject stats{
            {QStringLiteral("readings"), readings},
            {QStringLiteral("minimum"), readings ? 100 * channel : QJsonValue()},
            {QStringLiteral("maximum"), readings ? 100 * channel + 9 : QJsonValue()},
            {QStringLiteral("mean"), readings ? double(sum) / double(readings) : QJsonValue()},
            {QStringLiteral("failures"), failures},
            {QStringLiteral("causes"), causes},
            {QStringLiteral("missed"), 0},
            {QStringLiteral("exchange_median_ms"), 1.6},
            {QStringLiteral("exchange_max_ms"), 3.8}};
        return ControlServer::Reply{{}, {{QStringLiteral("stats"), stats}}};
    });

    opened();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ReadingsLog::Row r = row(ReadingsLog::Event::Read);
        r.channel = QString::number(channel);
        if (++ticks % 7 == 0) {
            r.cause = QStringLiteral("no reply from the board");
            ++failures;
        } else {
            const int reading = 100 * channel + int(ticks % 10);
            r.reading = QString::number(reading);
            sum += reading;
        }
        r.line = int(ticks % 9);
        r.level = int(ticks % 2);
        server.publish(r);
    });
    tick.start(50);
    std::printf("listening %s\n", qPrintable(server.name()));
    std::fflush(stdout);
    return app.exec();
}
