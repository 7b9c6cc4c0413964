// The control socket through the real socket: rows to subscribers as the log writes them,
// requests and their answers, two clients, one that never reads, bad input, and where the
// server agrees to listen.
#include "controlserver.h"
#include "failure.h"
#include "readingslog.h"
#include "support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTest>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using panel::ControlServer;
using panel::ReadingsLog;
using Event = ReadingsLog::Event;

Q_DECLARE_METATYPE(ReadingsLog::Row)

// A client as a script is one: it reads every line the server sends.
class Peer
{
public:
    explicit Peer(const QString &name)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
            partial += socket.readAll();
            for (qsizetype end; (end = partial.indexOf('\n')) >= 0; partial.remove(0, end + 1))
                lines << partial.left(end);
        });
        socket.connectToServer(name);
    }

    // The line at i as JSON; an empty object when it is not one.
    QJsonObject at(qsizetype i) const { return QJsonDocument::fromJson(lines.value(i)).object(); }
    // The reply to `request`, the first line from the server after it that has "ok"; an
    // empty object when none came.
    QJsonObject ask(const QByteArray &request)
    {
        const qsizetype from = lines.size();
        socket.write(request + '\n');
        qsizetype i = from;
        const auto replied = [&] {
            for (; i < lines.size(); ++i)
                if (at(i).contains(u"ok"))
                    return true;
            return false;
        };
        return QTest::qWaitFor(replied) ? at(i) : QJsonObject();
    }
    QList<QJsonObject> rows() const
    {
        QList<QJsonObject> rows;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (at(i).contains(u"event"))
                rows << at(i);
        return rows;
    }

    QList<QByteArray> lines;
    QByteArray partial;
    QLocalSocket socket; // gone first: its last signals find the rest still there
};

// A client on a socket of its own, which reads only when told to: one that never reads, one
// that sends more than the server takes.
class RawClient
{
public:
    explicit RawClient(const QString &name)
        : fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }

    // Sends what the system takes now of `bytes` from `offset` on; when the server has closed,
    // all of it counts as sent.
    void sendSome(const QByteArray &bytes, qsizetype &offset)
    {
        const ssize_t n =
            ::send(fd, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL);
        if (n > 0)
            offset += n;
        else if (n < 0 && errno != EAGAIN)
            offset = bytes.size();
    }
    // Reads what has come; true once the server has closed.
    bool readSome()
    {
        char bytes[65536];
        for (ssize_t n; (n = ::read(fd, bytes, sizeof bytes)) != 0;) {
            if (n < 0)
                return errno != EAGAIN; // a reset comes after what was sent before it
            got.append(bytes, n);
        }
        return true;
    }

    const int fd;
    bool connected = false;
    QByteArray got;
};

// A socket file that nobody listens on: a panel that died.
static bool staleSocket(const QString &name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

static ReadingsLog::Row makeRow(Event event, const QString &reading, const QString &cause = {},
                                int line = -1, int level = -1)
{
    ReadingsLog::Row row = ReadingsLog::now(event);
    row.port = QStringLiteral("/dev/ttyACM0");
    row.channel = event == Event::Read ? QStringLiteral("3") : QString();
    row.reading = reading;
    row.cause = cause;
    row.line = line;
    row.level = level;
    return row;
}

// A line of the log split at its commas; the tests' causes hold no comma.
static QStringList logFields(const ReadingsLog::Row &row, qint64 startNs)
{
    const bool limitColumn = !row.limit.isEmpty();
    return QString::fromUtf8(ReadingsLog::format(row, startNs, limitColumn)).trimmed().split(u',');
}

class TestControl : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ControlServer> server;

    void listen()
    {
        server = std::make_unique<ControlServer>();
        QString error;
        QVERIFY2(server->listen(path, &error), qPrintable(error));
    }

private slots:
    void init()
    {
        path = dir.filePath(QStringLiteral("control"));
        listen();
    }
    void cleanup() { server.reset(); }

    // Every field as the log writes it for the same row: the reading a number or null, the
    // empty fields null, a cause kept to one line.
    void rowsAsTheLogWritesThem_data()
    {
        QTest::addColumn<ReadingsLog::Row>("row");
        QTest::newRow("open") << makeRow(Event::Open, {}, {}, 9, 1);
        QTest::newRow("reading") << makeRow(Event::Read, QStringLiteral("512"), {}, 4, 0);
        QTest::newRow("negative") << makeRow(Event::Read, QStringLiteral("-17"), {}, 0, 1);
        QTest::newRow("X") << makeRow(Event::Read, {}, QStringLiteral("no reply from the board"));
        QTest::newRow("cause over lines")
            << makeRow(Event::Read, {}, QStringLiteral("reply: \"7\\\"\r\nthen \x01 gone"));
        QTest::newRow("close") << makeRow(Event::Close, {}, QStringLiteral("the board is gone"));
        QTest::newRow("reopen") << makeRow(Event::Reopen, {}, QStringLiteral("away 2.5 s"), 9, 1);
        ReadingsLog::Row typed = makeRow(Event::Read, {}, QStringLiteral("channel: not a number"));
        typed.channel = QStringLiteral("abc");
        QTest::newRow("channel box text") << typed;
        // With limits, a read row says how it fared, as the log's last column does.
        ReadingsLog::Row passed = makeRow(Event::Read, QStringLiteral("512"), {}, 4, 0);
        passed.limit = QStringLiteral("pass");
        QTest::newRow("within the limits") << passed;
        ReadingsLog::Row failed =
            makeRow(Event::Read, {}, QStringLiteral("no reply from the board"));
        failed.limit = QStringLiteral("fail");
        QTest::newRow("an X fails") << failed;
    }
    void rowsAsTheLogWritesThem()
    {
        QFETCH(ReadingsLog::Row, row);
        const qint64 start = row.steadyNs - 1234 * 1000000LL;
        server->setStartNs(start);
        Peer peer(server->name());
        QCOMPARE(peer.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        server->publish(row);
        QTRY_COMPARE(peer.rows().size(), 1);
        const QJsonObject got = peer.rows().first();

        const QStringList log = logFields(row, start);
        const QString names = QString::fromLatin1(row.limit.isEmpty() ? ReadingsLog::kHeader
                                                                      : ReadingsLog::kLimitHeader);
        QCOMPARE(got.keys(), [&] {
            QStringList keys = names.split(u',');
            keys.sort();
            return keys;
        }());
        const QStringList keys = names.split(u',');
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QJsonValue value = got[keys[i]];
            const QString field = log.value(i);
            if (field.isEmpty()) {
                QVERIFY2(value.isNull(), qPrintable(keys[i]));
                continue;
            }
            bool isNumber = false;
            field.toInt(&isNumber);
            QCOMPARE(value.isDouble(), isNumber);
            const QString text = value.isDouble() ? QString::number(value.toInteger())
                                                  : ReadingsLog::csvField(value.toString());
            QCOMPARE(text, field);
        }
        QCOMPARE(got[u"elapsed_ms"], 1234);
        QCOMPARE(got[u"reading"].isNull(), row.reading.isEmpty());
        // The line's own text is what the server sent: one line, in the log's order.
        QCOMPARE(peer.lines.size(), 2);
        QVERIFY(peer.lines[1].startsWith("{\"time\":\""));
    }

    void onlySubscribersGetRows()
    {
        Peer subscriber(server->name()), other(server->name());
        QCOMPARE(subscriber.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QCOMPARE(other.ask(R"({"cmd":"get"})")[u"error"], QStringLiteral("no row yet"));
        for (int i = 0; i < 5; ++i)
            server->publish(makeRow(Event::Read, QString::number(i)));
        QTRY_COMPARE(subscriber.rows().size(), 5);
        const QJsonObject last = other.ask(R"({"cmd":"get"})");
        QCOMPARE(last[u"ok"], true);
        QCOMPARE(last[u"row"][u"reading"], 4);
        QCOMPARE(other.lines.size(), 2); // the two replies, no row
    }

    // One client, one request after another: each answered, the connection kept after every
    // error. The handlers are fakes that say what they were given.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply"); // the fields it must have
        QTest::newRow("get") << QByteArray(R"({"cmd":"get"})")
                             << QByteArray(R"({"ok":true,"cmd":"get"})");
        QTest::newRow("channel") << QByteArray(R"({"cmd":"channel","value":5,"id":"a"})")
                                 << QByteArray(R"({"ok":true,"id":"a","set":5})");
        QTest::newRow("channel, largest") << QByteArray(R"({"cmd":"channel","value":255})")
                                          << QByteArray(R"({"ok":true,"set":255})");
        QTest::newRow("channel as text")
            << QByteArray(R"({"cmd":"channel","value":"5"})")
            << QByteArray(R"({"ok":false,"error":"value: a number is needed"})");
        QTest::newRow("channel missing")
            << QByteArray(R"({"cmd":"channel"})")
            << QByteArray(R"({"ok":false,"error":"value: a number is needed"})");
        for (const char *value : {"256", "-1", "2.5", "1e300"})
            QTest::addRow("channel %s", value)
                << QByteArray(R"({"cmd":"channel","value":)") + value + '}'
                << QByteArray(
                       R"({"ok":false,"error":"value: a whole number from 0 to 255 is needed"})");
        QTest::newRow("open") << QByteArray(R"({"cmd":"open","id":[1,2]})")
                              << QByteArray(R"({"ok":true,"cmd":"open","id":[1,2],"opened":true})");
        QTest::newRow("identity") << QByteArray(R"({"cmd":"identity"})")
                                  << QByteArray(
                                         R"({"ok":true,"identity":{"serial_number":"A10K3X"}})");
        QTest::newRow("handler fails")
            << QByteArray(R"({"cmd":"stats"})")
            << QByteArray(R"({"ok":false,"cmd":"stats","error":"no figures since OPEN"})");
        QTest::newRow("unknown command")
            << QByteArray(R"({"cmd":"reboot","id":3})")
            << QByteArray(R"({"ok":false,"id":3,"error":"unknown command: reboot"})");
        QTest::newRow("cmd a number")
            << QByteArray(R"({"cmd":7})")
            << QByteArray(R"({"ok":false,"error":"cmd: a string is needed"})");
        QTest::newRow("no cmd") << QByteArray(R"({"value":3})")
                                << QByteArray(R"({"ok":false,"error":"cmd: a string is needed"})");
        QTest::newRow("an array") << QByteArray(R"([{"cmd":"get"}])")
                                  << QByteArray(R"({"ok":false,"error":"not a JSON object"})");
        QTest::newRow("not JSON") << QByteArray("get reading") << QByteArray(R"({"ok":false})");
        QTest::newRow("cut short")
            << QByteArray(R"({"cmd":"get")") << QByteArray(R"({"ok":false})");
        QTest::newRow("bad UTF-8")
            << QByteArray("{\"cmd\":\"g\xff\xfe\"}") << QByteArray(R"({"ok":false})");
        QTest::newRow("nul bytes")
            << QByteArray("{\"cmd\"\0:1}", 10) << QByteArray(R"({"ok":false})");
        QTest::newRow("deep") << QByteArray(5000, '[') << QByteArray(R"({"ok":false})");
        QTest::newRow("line end CRLF")
            << QByteArray("{\"cmd\":\"get\"}\r") << QByteArray(R"({"ok":true,"cmd":"get"})");
    }
    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QJsonArray channels;
        server->setHandler(ControlServer::Command::Channel, [&](const QJsonObject &r) {
            channels << r[u"value"];
            return ControlServer::Reply{{}, {{QStringLiteral("set"), r[u"value"].toInt()}}};
        });
        server->setHandler(ControlServer::Command::Open, [](const QJsonObject &) {
            return ControlServer::Reply{{}, {{QStringLiteral("opened"), true}}};
        });
        server->setHandler(ControlServer::Command::Identity, [](const QJsonObject &) {
            const QJsonObject identity{{QStringLiteral("serial_number"), QStringLiteral("A10K3X")}};
            return ControlServer::Reply{{}, {{QStringLiteral("identity"), identity}}};
        });
        server->setHandler(ControlServer::Command::Stats,
                           [](const QJsonObject &) -> ControlServer::Reply {
                               throw common::Failure(QStringLiteral("no figures since OPEN"));
                           });
        server->publish(makeRow(Event::Read, QStringLiteral("512")));

        Peer peer(server->name());
        const QJsonObject got = peer.ask(request);
        const QJsonObject want = QJsonDocument::fromJson(reply).object();
        for (auto i = want.begin(); i != want.end(); ++i)
            QVERIFY2(
                got[i.key()] == i.value(),
                qPrintable(i.key() + QStringLiteral(" in ") +
                           QString::fromUtf8(QJsonDocument(got).toJson(QJsonDocument::Compact))));
        QCOMPARE(got.contains(u"error"), !got[u"ok"].toBool());
        // Only a checked value reaches the handler.
        QCOMPARE(channels.size(), int(got[u"ok"].toBool() && request.contains("channel")));
        // The connection stays, and answers the next request.
        QCOMPARE(peer.ask(R"({"cmd":"get"})")[u"row"][u"reading"], 512);
        QCOMPARE(server->clients(), 1);
    }

    void withoutHandlers()
    {
        Peer peer(server->name());
        for (const char *cmd : {"channel", "open", "identity", "stats"}) {
            const QJsonObject got = peer.ask("{\"value\":1,\"cmd\":\"" + QByteArray(cmd) + "\"}");
            QCOMPARE(got[u"ok"], false);
            QCOMPARE(got[u"error"],
                     QString::fromLatin1(cmd) + QStringLiteral(": not available here"));
        }
    }

    // A handler that runs an event loop of its own, as a message box does, while its client
    // leaves and another asks: the other is answered meanwhile and after, nothing of the one
    // that left is used once it is gone.
    void handlerWithAnEventLoop()
    {
        auto leaving = std::make_unique<Peer>(server->name());
        Peer other(server->name());
        QCOMPARE(other.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QJsonObject meanwhile;
        server->setHandler(ControlServer::Command::Open, [&](const QJsonObject &) {
            leaving->socket.abort();
            [&] { QTRY_COMPARE(server->clients(), 1); }(); // its leaving seen, in this loop
            meanwhile = other.ask(R"({"cmd":"get"})");
            return ControlServer::Reply();
        });
        leaving->socket.write("{\"cmd\":\"open\"}\n{\"cmd\":\"get\"}\n");
        QTRY_COMPARE(meanwhile[u"error"], QStringLiteral("no row yet"));
        server->publish(makeRow(Event::Read, QStringLiteral("9")));
        QTRY_COMPARE(other.rows().size(), 1);
        QCOMPARE(other.ask(R"({"cmd":"get"})")[u"row"][u"reading"], 9);
        QCOMPARE(server->clients(), 1);
    }

    void twoClientsSeeEveryRow()
    {
        Peer a(server->name()), b(server->name());
        QCOMPARE(a.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QCOMPARE(b.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QCOMPARE(server->subscribers(), 2);
        constexpr int kRows = 200;
        for (int i = 0; i < kRows; ++i) {
            server->publish(makeRow(Event::Read, QString::number(i)));
            if (i == kRows / 2) // a request in between is answered in line with the rows
                QCOMPARE(a.ask(R"({"cmd":"get"})")[u"row"][u"reading"], i);
        }
        QTRY_COMPARE(a.rows().size(), kRows);
        QTRY_COMPARE(b.rows().size(), kRows);
        for (int i = 0; i < kRows; ++i) {
            QCOMPARE(a.rows()[i][u"reading"], i);
            QCOMPARE(b.rows()[i][u"reading"], i);
        }
        // One leaves without a word while rows come: the other gets them.
        a.socket.abort();
        for (int i = 0; i < 3; ++i)
            server->publish(makeRow(Event::Read, QString::number(kRows + i)));
        QTRY_COMPARE(b.rows().size(), kRows + 3);
        QTRY_COMPARE(server->clients(), 1);
    }

    // Its queue fills to the bound and it is dropped; the readers miss nothing meanwhile, and
    // the reason is the last line it finds when it reads again.
    void clientThatNeverReads()
    {
        RawClient silent(server->name());
        QVERIFY(silent.connected);
        qsizetype sent = 0;
        const QByteArray subscribe = R"({"cmd":"subscribe"})"
                                     "\n";
        silent.sendSome(subscribe, sent);
        QCOMPARE(sent, subscribe.size());
        Peer a(server->name()), b(server->name());
        QCOMPARE(a.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QCOMPARE(b.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        QTRY_COMPARE(server->subscribers(), 3);
        const QString cause(8 * 1024, u'c'); // rows that fill the queue soon
        // The system's buffers and then the bound: about 70 rows here.
        constexpr int kMostRows = 1000;
        int published = 0;
        while (server->subscribers() == 3 && published < kMostRows) {
            server->publish(makeRow(Event::Read, QString::number(published), cause));
            ++published;
            QVERIFY(QTest::qWaitFor(
                [&] { return a.rows().size() == published && b.rows().size() == published; }));
        }
        QCOMPARE(server->subscribers(), 2);
        QCOMPARE(server->clients(), 2);
        const int dropped = published;
        for (int i = 0; i < 5; ++i)
            server->publish(makeRow(Event::Read, QString::number(published++), cause));
        QTRY_COMPARE(a.rows().size(), published);
        QTRY_COMPARE(b.rows().size(), published);
        QCOMPARE(a.rows().last()[u"reading"], published - 1);

        // Read at last: its rows in order, up to the drop, then why, then the end.
        QVERIFY(QTest::qWaitFor([&] { return silent.readSome(); }));
        QList<QByteArray> lines = silent.got.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // each line ended
        const QJsonObject why = QJsonDocument::fromJson(lines.takeLast()).object();
        QCOMPARE(why[u"ok"], false);
        QCOMPARE(why[u"closing"], true);
        QCOMPARE(why[u"error"],
                 QStringLiteral("over 262144 bytes waiting for this client to read: closing"));
        QCOMPARE(QJsonDocument::fromJson(lines.takeFirst()).object()[u"cmd"],
                 QStringLiteral("subscribe"));
        QVERIFY(lines.size() < dropped);
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(QJsonDocument::fromJson(lines[i]).object()[u"reading"], i);
    }

    // A line at the bound is read; one past it, or a client that sends without a line end,
    // is told why and closed, and the others go on.
    void longLines_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("lineEnd");
        QTest::addColumn<bool>("closed");
        QTest::newRow("64 KiB") << qsizetype(ControlServer::kMaxLine) << true << false;
        QTest::newRow("64 KiB and one byte")
            << qsizetype(ControlServer::kMaxLine + 1) << true << true;
        QTest::newRow("1 MiB") << qsizetype(1024 * 1024) << true << true;
        QTest::newRow("1 MiB, no line end") << qsizetype(1024 * 1024) << false << true;
    }
    void longLines()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, lineEnd);
        QFETCH(bool, closed);
        Peer other(server->name());
        QCOMPARE(other.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        RawClient sender(server->name());
        QVERIFY(sender.connected);
        QByteArray line = R"({"cmd":"get")";
        line += QByteArray(size - line.size() - 1, ' ') + '}';
        QCOMPARE(line.size(), size);
        if (lineEnd)
            line += '\n';
        // Sending while the server takes it, and reading its answer meanwhile.
        qsizetype sent = 0;
        bool ended = false;
        QVERIFY(QTest::qWaitFor([&] {
            if (sent < line.size())
                sender.sendSome(line, sent);
            ended = sender.readSome();
            return closed ? ended : sender.got.endsWith('\n');
        }));
        QCOMPARE(sender.got.count('\n'), 1);
        const QJsonObject got = QJsonDocument::fromJson(sender.got).object();
        QCOMPARE(got[u"error"], closed ? QStringLiteral("a line over 65536 bytes: closing")
                                       : QStringLiteral("no row yet"));
        QCOMPARE(got[u"closing"].toBool(), closed);
        QCOMPARE(ended, closed);
        server->publish(makeRow(Event::Read, QStringLiteral("7")));
        QTRY_COMPARE(other.rows().size(), 1);
        QCOMPARE(other.ask(R"({"cmd":"get"})")[u"row"][u"reading"], 7);
        QCOMPARE(server->clients(), closed ? 1 : 2);
    }

    // Requests sent without pause, far more than the server reads at once, are all answered
    // in order.
    void manyRequestsAtOnce()
    {
        Peer peer(server->name());
        constexpr int kRequests = 500;
        QByteArray burst;
        for (int i = 0; i < kRequests; ++i)
            burst += QByteArray(R"({"cmd":"get","id":)") + QByteArray::number(i) + "}\n";
        peer.socket.write(burst);
        QTRY_COMPARE(peer.lines.size(), kRequests);
        for (int i = 0; i < kRequests; ++i)
            QCOMPARE(peer.at(i)[u"id"], i);
    }

    void tooManyClients()
    {
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < ControlServer::kMaxClients; ++i) {
            peers.push_back(std::make_unique<Peer>(server->name()));
            QCOMPARE(peers.back()->ask(R"({"cmd":"subscribe"})")[u"ok"], true);
        }
        Peer late(server->name());
        QTRY_COMPARE(late.lines.size(), 1);
        QCOMPARE(late.at(0)[u"error"], QStringLiteral("32 clients already: closing"));
        QTRY_COMPARE(late.socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(server->subscribers(), ControlServer::kMaxClients);
        peers.pop_back(); // a place again
        QTRY_COMPARE(server->clients(), ControlServer::kMaxClients - 1);
        Peer next(server->name());
        QCOMPARE(next.ask(R"({"cmd":"subscribe"})")[u"ok"], true);
    }

    // Where it listens: a folder of this user's that nobody else may change; the socket its
    // user's alone; a dead panel's socket replaced; a live one's, or anything else, left alone.
    void paths_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("refused"); // what the error says; empty: it listens
        QTest::newRow("own folder") << ""
                                    << "";
        QTest::newRow("others may write") << "folder 0777"
                                          << "others may write in the folder";
        QTest::newRow("group may write") << "folder 0770"
                                         << "others may write in the folder";
        QTest::newRow("others may only look") << "folder 0755"
                                              << "";
        QTest::newRow("another user's folder") << "folder owner"
                                               << "belongs to another user";
        QTest::newRow("shared folder above") << "above 0777"
                                             << "another user may change the folder";
        QTest::newRow("sticky folder above") << "above 01777"
                                             << "";
        QTest::newRow("a file there") << "file"
                                      << "something other than a socket is there";
        QTest::newRow("a folder there") << "directory"
                                        << "a socket's name is needed, not a folder";
        QTest::newRow("a link there") << "link"
                                      << "something other than a socket is there";
        QTest::newRow("no folder") << "missing"
                                   << "its folder does not exist";
        QTest::newRow("too long") << "long"
                                  << "longer than a socket's name may be";
        QTest::newRow("a dead panel's socket") << "stale"
                                               << "";
        QTest::newRow("a live panel's socket") << "live"
                                               << "another program answers there";
    }
    void paths()
    {
        QFETCH(QString, setup);
        QFETCH(QString, refused);
        server.reset();
        QTemporaryDir top;
        const QString above = top.filePath(QStringLiteral("above"));
        const QString folder = above + QStringLiteral("/folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder), 0700) == 0);
        QString at = folder + QStringLiteral("/control");
        const QStringList words = setup.split(u' ');
        const auto mode = [&](const QString &target) {
            return ::chmod(QFile::encodeName(target), mode_t(words[1].toUInt(nullptr, 8))) == 0;
        };
        std::unique_ptr<ControlServer> live;
        if (words[0] == u"folder" && words[1] == u"owner") {
            if (geteuid() != 0)
                QSKIP("needs root to give a folder away");
            QVERIFY(::chown(QFile::encodeName(folder), 65534, 65534) == 0);
        } else if (words[0] == u"folder") {
            QVERIFY(mode(folder));
        } else if (words[0] == u"above") {
            QVERIFY(mode(above));
        } else if (setup == u"file") {
            QFile file(at);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == u"directory") {
            QVERIFY(QDir().mkdir(at));
        } else if (setup == u"link") {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), at));
        } else if (setup == u"missing") {
            at = folder + QStringLiteral("/gone/control");
        } else if (setup == u"long") {
            at = folder + u'/' + QString(120, u'n');
        } else if (setup == u"stale") {
            QVERIFY(staleSocket(at));
        } else if (setup == u"live") {
            live = std::make_unique<ControlServer>();
            QString error;
            QVERIFY2(live->listen(at, &error), qPrintable(error));
        }

        ControlServer tried;
        QString error;
        const bool listening = tried.listen(at, &error);
        QCOMPARE(listening, refused.isEmpty());
        if (!listening) {
            QVERIFY2(error.startsWith(at + QStringLiteral(": ")) && error.contains(refused),
                     qPrintable(error));
            QCOMPARE(tried.name(), QString());
        } else {
            struct stat st
            {
            };
            QVERIFY(::lstat(QFile::encodeName(at), &st) == 0);
            QVERIFY(S_ISSOCK(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
            Peer peer(tried.name());
            QCOMPARE(peer.ask(R"({"cmd":"get"})")[u"error"], QStringLiteral("no row yet"));
        }
        if (live) { // still there, still answering
            Peer peer(live->name());
            QCOMPARE(peer.ask(R"({"cmd":"get"})")[u"error"], QStringLiteral("no row yet"));
        }
        if (words[0] == u"folder")
            QVERIFY(::chown(QFile::encodeName(folder), geteuid(), getegid()) == 0);
    }

    // A bare name is a socket in the current folder, not in the temporary one.
    void bareName()
    {
        server.reset();
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        ControlServer bare;
        QString error;
        const bool listening = bare.listen(QStringLiteral("bare"), &error);
        QDir::setCurrent(before);
        QVERIFY2(listening, qPrintable(error));
        QCOMPARE(bare.name(), QDir(dir.path()).canonicalPath() + QStringLiteral("/bare"));
        bare.close();
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("bare"))));
    }
};

QTEST_MAIN(TestControl)
#include "test_control.moc"
