// The readings for Prometheus: the page's text for known ticks, the address it takes, and the
// server over real sockets on loopback against bad requests and connections held open.

#include "metricspage.h"

#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using panel::MetricsPage;

namespace {

// An answer is waited for this long at most: long enough for a loaded machine, short of the
// test's own timeout. It is a bound, not a figure: the checks are that it answers.
constexpr int kAnswerBoundMs = 20000;

// A connection of the test's own to the page's port on loopback; -1 when refused.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The braces zero the whole structure, padding field included, before the three fields are
    // set. Port and address go in network byte order, hence htons and htonl.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

struct Answer
{
    // It also stays 0 when the connection itself was refused, because ask then returns this
    // default Answer.
    int status = 0; // 0: no status line came
    QByteArray head, body;
};

// Sends `request` on a connection of its own and reads until the server closes it. A server
// that stops reading a long request early is fine: what it answered is read all the same.
Answer ask(quint16 port, const QByteArray &request)
{
    Answer answer;
    const int fd = connectTo(port);
    if (fd < 0)
        return answer;
    // send may take just a part of a long request, so the loop goes on from the byte after the
    // last one taken. An interrupted send adds 0 and is tried again.
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            break;
        sent += n > 0 ? n : 0;
    }
    QByteArray all;
    // One deadline covers the whole answer, not each wait, so a server that trickles bytes cannot
    // stretch it. Each poll gets what is left of it.
    QDeadlineTimer bound(kAnswerBoundMs);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A negative timeout makes poll wait without end, so the time left is held at 0 or more.
        const int ready = ::poll(&p, 1, int(qMax<qint64>(bound.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        // On a timeout the loop ends with what has arrived, which is then parsed like a complete
        // answer.
        if (ready <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the server closed its side, the normal end of an answer. Content-Length is not
        // looked at, so a server that kept the connection open would cost the full bound on each
        // call.
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    ::close(fd);
    // The first blank line divides head from body, and the 4 skipped bytes are its two line ends.
    // With no blank line everything counts as head and the body is empty. The body stays as
    // received: no transfer coding is undone.
    const qsizetype end = all.indexOf("\r\n\r\n");
    answer.head = end < 0 ? all : all.left(end);
    answer.body = end < 0 ? QByteArray() : all.mid(end + 4);
    // Both prefixes are 9 characters long, so the code is the three characters from index 9:
    // "HTTP/1.1 200 OK" gives 200. Text there that is not a number gives 0.
    if (answer.head.startsWith("HTTP/1.1 ") || answer.head.startsWith("HTTP/1.0 "))
        answer.status = answer.head.mid(9, 3).toInt();
    return answer;
}

// The well-formed request that the server tests use, also sent after each bad one to show that the
// server still answers.
const QByteArray kGet = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The board has a serial number, so its series carry both a port and a serial label;
// readingComesAndGoes uses one without.
board::PortIdentity usbBoard()
{
    board::PortIdentity b;
    b.device = QStringLiteral("/dev/ttyACM0");
    b.vendorId = QStringLiteral("1209");
    b.productId = QStringLiteral("c0de");
    b.serialNumber = QStringLiteral("A10K3X");
    b.product = QStringLiteral("USB-IO");
    b.location = QStringLiteral("1-1.2:1.0");
    return b;
}

// A tick that showed a value. Missed ticks stay at their default; a test that wants some sets them
// on the result, as pageForKnownTicks does.
MetricsPage::TickFigures reading(int channel, qint16 value, qint64 wallMs, qint64 exchangeNs)
{
    MetricsPage::TickFigures t;
    t.channel = channel;
    t.reading = value;
    t.wallMs = wallMs;
    t.exchangeNs = exchangeNs;
    return t;
}

// A tick that showed an "X". The reading is left unset rather than put to 0, since 0 is a real
// reading that the page must show.
MetricsPage::TickFigures failure(int channel, const QString &cause, qint64 exchangeNs = -1)
{
    MetricsPage::TickFigures t;
    t.channel = channel;
    t.cause = cause;
    t.exchangeNs = exchangeNs;
    return t;
}

// The page's lines for one series name (samples only), in the page's order.
QStringList samples(const std::string &page, const QString &name)
{
    QStringList lines;
    for (const QString &line : QString::fromStdString(page).split(u'\n')) {
        // The character after the name has to be a brace or a blank. A bare prefix test for
        // tarn_usbio_reading would also take tarn_usbio_readings_total and
        // tarn_usbio_reading_timestamp_seconds. HELP and TYPE lines drop out because they start
        // with "#".
        if (line.startsWith(name + u'{') || line.startsWith(name + u' '))
            lines << line;
    }
    return lines;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the server tests share m_page, so the
// order matters. servesThePage expects the reading that initTestCase left on channel 2;
// ticksWhileScraped ticks channels 0 and 1, which replaces it, and so has to come later. The tests
// of the page's text and of start make pages of their own.
class TestMetrics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageForKnownTicks();
    void readingComesAndGoes_data();
    void readingComesAndGoes();
    void causesBeyondTheCap();
    void parseAddress_data();
    void parseAddress();
    void startRefused_data();
    void startRefused();
    void addressInUse();
    void servesThePage();
    void refusesOtherRequests_data();
    void refusesOtherRequests();
    void answersWithConnectionsHeldOpen();
    void ticksWhileScraped();

private:
    // One page served for the tests of the server: civetweb takes up to 2 s to stop.
    std::unique_ptr<MetricsPage> m_page;
    // The port the system gave the shared page, set in initTestCase; ask connects to it.
    quint16 m_port = 0;
};

void TestMetrics::initTestCase()
{
    m_page = std::make_unique<MetricsPage>(QStringLiteral("1.1"));
    QString error;
    // Port 0 lets the system pick a free port, so the test does not collide with another program
    // or a second run of itself.
    QVERIFY2(m_page->start(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
    m_port = m_page->port();
    // address() has to give the port really bound, not the 0 that was asked for; addressInUse
    // relies on that as well.
    QCOMPARE(m_page->address(), QStringLiteral("127.0.0.1:") + QString::number(m_port));
    m_page->opened(usbBoard());
    // servesThePage looks for this very sample, channel 2 with value 1234.
    m_page->tick(reading(2, 1234, 1700000000000, 2000000));
}

// A board opened, a reading, an "X", a reading after two missed ticks, a re-open, the port
// lost: the whole page in the text format.
void TestMetrics::pageForKnownTicks()
{
    MetricsPage page(QStringLiteral("1.1"));
    page.opened(usbBoard());
    // The three exchanges take 1.5, 50 and 3 ms. Buckets are cumulative and include their bound:
    // le 0.002 counts the first, le 0.005 the first and third, and le 0.05 all three, as 50 ms
    // equals that bound. The sum is 0.0545 s with the rounding of doubles in its last digit.
    page.tick(reading(3, 512, 1700000000123, 1500000));
    page.tick(failure(3, QStringLiteral("no reply in 50 ms"), 50000000));
    MetricsPage::TickFigures late = reading(3, -7, 1700000000273, 3000000);
    // The two missed ticks come with the tick that follows them and go to missed_ticks_total; they
    // add nothing to the readings or to the exchange count.
    late.missed = 2;
    page.tick(late);
    // reopened adds 1 to the reopens. The opened after it names the same board and must leave the
    // counters standing, so readings_total is still 2 in the expected page.
    page.reopened();
    page.opened(usbBoard());
    // Losing the port removes the tarn_usbio_reading series with its -7, HELP and TYPE lines
    // included, and sets port_open to 0. The timestamp of the last reading and the board's info
    // stay.
    page.lost();

    // Labels in the order of their names, as the text format writes them.
    const QString labels = QStringLiteral("port=\"/dev/ttyACM0\",serial=\"A10K3X\"");
    // "channel" sorts before "port", so it goes in front. "cause" sorts before both and is written
    // ahead of %2 in the text below; the histogram's "le" is the exception and comes last.
    const QString ch = QStringLiteral("channel=\"3\",") + labels;
    // %1 stands for the board's labels and %2 for the same with the channel. The two-argument arg
    // fills both in one pass, so text put in for one is not searched for the other.
    const QString expected =
        QStringLiteral(
            "# HELP tarn_usbio_readings_total Ticks that showed a reading\n"
            "# TYPE tarn_usbio_readings_total counter\n"
            "tarn_usbio_readings_total{%2} 2\n"
            "# HELP tarn_usbio_failed_readings_total Ticks that showed X, by cause\n"
            "# TYPE tarn_usbio_failed_readings_total counter\n"
            "tarn_usbio_failed_readings_total{cause=\"no reply in 50 ms\",%2} 1\n"
            "# HELP tarn_usbio_missed_ticks_total Ticks of the timer's grid that did not run\n"
            "# TYPE tarn_usbio_missed_ticks_total counter\n"
            "tarn_usbio_missed_ticks_total{%1} 2\n"
            "# HELP tarn_usbio_reopens_total Times the same board was opened again after it was "
            "lost\n"
            "# TYPE tarn_usbio_reopens_total counter\n"
            "tarn_usbio_reopens_total{%1} 1\n"
            "# HELP tarn_usbio_reading_timestamp_seconds When the last reading was taken, in Unix "
            "time\n"
            "# TYPE tarn_usbio_reading_timestamp_seconds gauge\n"
            "tarn_usbio_reading_timestamp_seconds{%2} 1700000000.273\n"
            "# HELP tarn_usbio_port_open 1 while the port is open\n"
            "# TYPE tarn_usbio_port_open gauge\n"
            "tarn_usbio_port_open{%1} 0\n"
            "# HELP tarn_usbio_board_info The board last opened, in its labels\n"
            "# TYPE tarn_usbio_board_info gauge\n"
            "tarn_usbio_board_info{location=\"1-1.2:1.0\",port=\"/dev/ttyACM0\",product=\"USB-IO\","
            "product_id=\"c0de\",serial=\"A10K3X\",vendor_id=\"1209\"} 1\n"
            "# HELP tarn_usbio_build_info The program's version, in its label\n"
            "# TYPE tarn_usbio_build_info gauge\n"
            "tarn_usbio_build_info{version=\"1.1\"} 1\n"
            "# HELP tarn_usbio_exchange_seconds How long a tick's exchange with the board took\n"
            "# TYPE tarn_usbio_exchange_seconds histogram\n"
            "tarn_usbio_exchange_seconds_count{%1} 3\n"
            "tarn_usbio_exchange_seconds_sum{%1} 0.05450000000000001\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.001\"} 0\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.002\"} 1\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.005\"} 2\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.01\"} 2\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.02\"} 2\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.05\"} 3\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.1\"} 3\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.2\"} 3\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"0.5\"} 3\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"1\"} 3\n"
            "tarn_usbio_exchange_seconds_bucket{%1,le=\"+Inf\"} 3\n")
            .arg(labels, ch);
    QCOMPARE(QString::fromStdString(page.text()), expected);
}

// The reading's series after each tick of a sequence: there after a reading, absent (not 0)
// after an "X", gone with the channel it was of; the board without a serial number unlabelled.
void TestMetrics::readingComesAndGoes_data()
{
    QTest::addColumn<QStringList>("steps"); // r:CHANNEL:VALUE, x:CHANNEL, lost, open
    QTest::addColumn<QStringList>("readings");
    // Counters outlive the reading: after an "X", a lost port or a change of channel, the
    // readings_total series already made remain.
    QTest::addColumn<int>("counted"); // readings_total's series
    const QString on0 = QStringLiteral("tarn_usbio_reading{channel=\"0\",port=\"/dev/ttyS0\"} ");
    const QString on5 = QStringLiteral("tarn_usbio_reading{channel=\"5\",port=\"/dev/ttyS0\"} ");
    QTest::newRow("a reading") << QStringList{"r:0:42"} << QStringList{on0 + "42"} << 1;
    QTest::newRow("a reading of 0 is there") << QStringList{"r:0:0"} << QStringList{on0 + "0"} << 1;
    QTest::newRow("X after it") << QStringList{"r:0:42", "x:0"} << QStringList{} << 1;
    QTest::newRow("X then a reading")
        << QStringList{"r:0:42", "x:0", "r:0:-3"} << QStringList{on0 + "-3"} << 1;
    // The gauge moves to channel 5 and the one of channel 0 goes, while readings_total keeps a
    // series for each channel, hence 2.
    QTest::newRow("another channel")
        << QStringList{"r:0:42", "r:5:7"} << QStringList{on5 + "7"} << 2;
    // The failure names channel -1, not 0, and still has to take away the reading of channel 0.
    QTest::newRow("X of a channel box that did not convert")
        << QStringList{"r:0:42", "x:-1"} << QStringList{} << 1;
    QTest::newRow("the port lost") << QStringList{"r:0:42", "lost"} << QStringList{} << 1;
    QTest::newRow("opened again after")
        << QStringList{"r:0:42", "lost", "open", "r:0:9"} << QStringList{on0 + "9"} << 1;
}

void TestMetrics::readingComesAndGoes()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, readings);
    QFETCH(int, counted);
    MetricsPage page(QStringLiteral("1.1"));
    board::PortIdentity plain;
    plain.device = QStringLiteral("/dev/ttyS0");
    page.opened(plain);
    // Each reading is stamped 50 ms after the one before; failures carry no time.
    qint64 ms = 1700000000000;
    for (const QString &step : steps) {
        // "r:0:-3" splits into "r", "0" and "-3". The steps "lost" and "open" have one part, so
        // further parts are read for "r" and "x" alone.
        const QStringList part = step.split(u':');
        if (part[0] == u"r")
            page.tick(reading(part[1].toInt(), qint16(part[2].toInt()), ms += 50, 1000000));
        else if (part[0] == u"x")
            page.tick(failure(part[1].toInt(), QStringLiteral("no reply")));
        else if (part[0] == u"lost")
            page.lost();
        else
            page.opened(plain);
    }
    const std::string text = page.text();
    QCOMPARE(samples(text, QStringLiteral("tarn_usbio_reading")), readings);
    QCOMPARE(samples(text, QStringLiteral("tarn_usbio_readings_total")).size(), counted);
    // port_open follows the last step: 0 when that is "lost", else 1. An "X" does not count as a
    // closed port.
    QCOMPARE(samples(text, QStringLiteral("tarn_usbio_port_open")),
             QStringList{QStringLiteral("tarn_usbio_port_open{port=\"/dev/ttyS0\"} ") +
                         (steps.last() == u"lost" ? u'0' : u'1')});
}

// Causes are free text: a few are counted apart, the rest together, so the page stays bounded.
void TestMetrics::causesBeyondTheCap()
{
    MetricsPage page(QStringLiteral("1.1"));
    page.opened(usbBoard());
    // The first kMaxCauses causes get a series each, and the 3 after them are counted together as
    // "other".
    for (int i = 0; i < MetricsPage::kMaxCauses + 3; ++i)
        page.tick(failure(1, QStringLiteral("cause %1").arg(i)));
    // A cause that already has its series must still be counted there once the cap is reached, so
    // "cause 0" ends at 2 and "other" stays at 3.
    page.tick(failure(1, QStringLiteral("cause 0")));
    const QStringList lines =
        samples(page.text(), QStringLiteral("tarn_usbio_failed_readings_total"));
    QCOMPARE(lines.size(), MetricsPage::kMaxCauses + 1);
    const QString labels =
        QStringLiteral("channel=\"1\",port=\"/dev/ttyACM0\",serial=\"A10K3X\"} ");
    QVERIFY(lines.contains("tarn_usbio_failed_readings_total{cause=\"cause 0\"," + labels + "2"));
    QVERIFY(lines.contains("tarn_usbio_failed_readings_total{cause=\"other\"," + labels + "3"));
}

void TestMetrics::parseAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("why"); // a part of the error
    QTest::newRow("loopback") << "127.0.0.1:9464"
                              << "127.0.0.1" << 9464 << "";
    QTest::newRow("a bare port is loopback") << "9464"
                                             << "127.0.0.1" << 9464 << "";
    QTest::newRow("every address, any port") << "0.0.0.0:0"
                                             << "0.0.0.0" << 0 << "";
    QTest::newRow("the last port") << "10.1.2.3:65535"
                                   << "10.1.2.3" << 65535 << "";
    // 010 has to come out as 10. C's inet_aton family would take the leading zero for octal and
    // read 8.
    QTest::newRow("leading zeros are decimal") << "010.0.0.1:80"
                                               << "10.0.0.1" << 80 << "";
    QTest::newRow("IPv6 loopback") << "[::1]:9464"
                                   << "::1" << 9464 << "";
    // The host is given back in its shortest form, not as typed.
    QTest::newRow("IPv6 written long") << "[0:0:0:0:0:0:0:1]:1"
                                       << "::1" << 1 << "";
    QTest::newRow("port too large") << "127.0.0.1:65536"
                                    << "" << 0 << "from 0 to 65535";
    // This number does not fit 32 bits, so it must be refused and not wrap round to a port that
    // looks valid.
    QTest::newRow("port far too large") << "127.0.0.1:99999999999"
                                        << "" << 0 << "0 to 65535";
    QTest::newRow("no port") << "127.0.0.1:"
                             << "" << 0 << "from 0 to 65535";
    QTest::newRow("negative port") << "127.0.0.1:-1"
                                   << "" << 0 << "from 0 to 65535";
    // Number conversions such as QString's toInt accept a leading plus, so the refusal needs a
    // stricter rule than "converts to a number".
    QTest::newRow("signed port") << "127.0.0.1:+80"
                                 << "" << 0 << "from 0 to 65535";
    QTest::newRow("port with a suffix") << "127.0.0.1:80s"
                                        << "" << 0 << "from 0 to 65535";
    QTest::newRow("host name") << "localhost:9464"
                               << "" << 0 << "host names are not looked up";
    QTest::newRow("octet too large") << "256.0.0.1:80"
                                     << "" << 0 << "not an IPv4 address";
    QTest::newRow("three octets") << "127.0.1:80"
                                  << "" << 0 << "not an IPv4 address";
    QTest::newRow("empty host") << ":9464"
                                << "" << 0 << "not an IPv4 address";
    // Without brackets the text is ambiguous: its last group could be the port or a part of the
    // address.
    QTest::newRow("IPv6 without brackets") << "::1:9464"
                                           << "" << 0 << "in brackets";
    QTest::newRow("IPv6 with a zone") << "[fe80::1%eth0]:80"
                                      << "" << 0 << "not an IPv6 address";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:80"
                                      << "" << 0 << "not an IPv6 address";
    QTest::newRow("empty brackets") << "[]:80"
                                    << "" << 0 << "not an IPv6 address";
    QTest::newRow("two ports") << "127.0.0.1:80:81"
                               << "" << 0 << "not ADDRESS:PORT";
    QTest::newRow("empty") << ""
                           << "" << 0 << "an empty address:";
}

void TestMetrics::parseAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, why);
    MetricsPage::Address address;
    QString error;
    const bool ok = MetricsPage::parseAddress(text, &address, &error);
    // The host column doubles as the expected result: a row without one must be refused, and then
    // just the error is checked.
    QCOMPARE(ok, !host.isEmpty());
    if (ok) {
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), port);
        // An IPv6 host has colons and an IPv4 host none, so the flag needs no column of its own.
        QCOMPARE(address.ipv6, host.contains(u':'));
    } else {
        QVERIFY2(error.contains(why), qPrintable(error));
    }
}

// start says why it serves nothing, the address first; IPv6 either serves or says this build
// does not.
void TestMetrics::startRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("why"); // any of them
    QTest::newRow("bad text") << "localhost:9464" << QStringList{"localhost:9464: not an IPv4"};
    // The address is from a block reserved for documentation, so no interface should have it and
    // binding fails with the system's own message.
    QTest::newRow("not this machine's")
        << "192.0.2.1:0" << QStringList{"192.0.2.1:0: Cannot assign requested address"};
    // Three outcomes pass: it serves, it says that the build takes IPv4 only, or it fails with an
    // error that starts from the address, as on a machine without IPv6.
    QTest::newRow("IPv6 loopback")
        << "[::1]:0" << QStringList{"", "IPv4 addresses only", "[::1]:0: "};
}

void TestMetrics::startRefused()
{
    QFETCH(QString, address);
    QFETCH(QStringList, why);
    MetricsPage page(QStringLiteral("1.1"));
    QString error;
    if (page.start(address, &error)) {
        QVERIFY2(why.contains(QString()), qPrintable(address + QStringLiteral(" was served")));
        return;
    }
    // Empty entries are skipped because every string contains the empty one, which would let any
    // error at all pass.
    QVERIFY2(std::any_of(why.begin(), why.end(),
                         [&](const QString &w) { return !w.isEmpty() && error.contains(w); }),
             qPrintable(error));
    // A refused start must leave no port behind.
    QCOMPARE(page.port(), quint16(0));
}

void TestMetrics::addressInUse()
{
    MetricsPage first(QStringLiteral("1.1"));
    QString error;
    QVERIFY2(first.start(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
    QVERIFY(first.port() != 0);
    MetricsPage second(QStringLiteral("1.1"));
    // first.address() holds the port the system chose, so both pages ask for exactly the same
    // address.
    QVERIFY(!second.start(first.address(), &error));
    QCOMPARE(error, first.address() + QStringLiteral(": Address already in use"));
    QCOMPARE(ask(first.port(), kGet).status, 200); // the first one serves on
}

// What GET /metrics answers is the page as the ticks left it. prometheus-cpp 1.0.1 names it
// text/plain without the version, which Prometheus reads as the text format 0.0.4.
void TestMetrics::servesThePage()
{
    const Answer answer = ask(m_port, kGet);
    QCOMPARE(answer.status, 200);
    QVERIFY2(answer.head.contains("Content-Type: text/plain"), answer.head);
    // The check is for the page's text within the body, not for equality, because ask hands the
    // body over raw and other bytes may stand around the text.
    QVERIFY(answer.body.contains(QByteArray::fromStdString(m_page->text())));
    QVERIFY(answer.body.contains("tarn_usbio_reading{channel=\"2\",port=\"/dev/ttyACM0\","
                                 "serial=\"A10K3X\"} 1234\n"));
}

// Bad and other requests get an error and never the page; the page is served after each.
void TestMetrics::refusesOtherRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status"); // 0: any error status
    const QByteArray host = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n") << 0;
    // The length is given because the first byte is zero: taken as a C string the request would be
    // empty. Five bytes and two line ends make 9.
    QTest::newRow("binary") << QByteArray("\x00\xff\x16\x03\x01\r\n\r\n", 9) << 0;
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << 0;
    QTest::newRow("a 100,000-byte path") << "GET /" + QByteArray(100000, 'a') + host << 0;
    // A server may stop reading long before 1 MiB has come; ask then leaves its send loop and
    // reads whatever was answered.
    QTest::newRow("a 1 MiB header")
        << "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + QByteArray(1 << 20, 'b') +
               "\r\n\r\n"
        << 0;
    QTest::newRow("root") << "GET /" + host << 404;
    QTest::newRow("a file") << "GET /etc/passwd" + host << 404;
    // This row and the next show that the path must match as a whole, not by its beginning.
    QTest::newRow("a longer name") << "GET /metricsx" + host << 404;
    QTest::newRow("below the page") << "GET /metrics/x" + host << 404;
    QTest::newRow("the page by another way") << "GET /./metrics" + host << 404;
    QTest::newRow("climbing out") << "GET /../metrics" + host << 0;
    QTest::newRow("HEAD") << "HEAD /metrics" + host << 405;
    // The length given matches the three bytes of "abc", so the request is well formed and the 405
    // is for its method.
    const QByteArray body = " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc";
    QTest::newRow("POST") << "POST /metrics" + body << 405;
    QTest::newRow("PUT") << "PUT /metrics" + body << 405;
    QTest::newRow("DELETE") << "DELETE /metrics" + host << 405;
    QTest::newRow("OPTIONS") << "OPTIONS /metrics" + host << 405;
    QTest::newRow("made up") << "BREW /metrics" + host << 0;
}

void TestMetrics::refusesOtherRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const Answer answer = ask(m_port, request);
    // For a row with 0, closing the connection without a status line is as good as an error
    // status.
    if (status)
        QCOMPARE(answer.status, status);
    else
        QVERIFY2(answer.status >= 400 || answer.status == 0, answer.head);
    // Checked for every row, since an error status alone would not show that the readings stayed
    // out of the body. The message is cut to 200 bytes to stay readable.
    QVERIFY2(!answer.body.contains("tarn_usbio"), answer.body.left(200));
    if (status == 404 || status == 405)
        QCOMPARE(answer.body, QByteArray());
    // Needed above all after rows that accept status 0, which a server that had died would give
    // too.
    QCOMPARE(ask(m_port, kGet).status, 200);
}

// 200 connections that send nothing, opened first: the page is still answered, once idle
// connections have used up their request time.
void TestMetrics::answersWithConnectionsHeldOpen()
{
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(connectTo(m_port));
        // The loop stops at the first refusal and leaves its -1 as the last entry, so checking
        // held.back() later is enough to know that all 200 connections opened.
        if (held.back() < 0)
            break;
    }
    const Answer answer = ask(m_port, kGet);
    // The connections are closed before any check: a failed QVERIFY returns from the function at
    // once and would leave them open against the server that the next test shares.
    for (int fd : held)
        ::close(fd);
    QVERIFY(held.back() >= 0);
    QCOMPARE(answer.status, 200);
    QVERIFY(answer.body.contains(QByteArray::fromStdString(m_page->text())));
}

// Ticks on this thread while a client scrapes on: every page is whole and its counts only rise.
void TestMetrics::ticksWhileScraped()
{
    MetricsPage &page = *m_page;
    std::atomic<bool> done{false};
    // The scraper counts faulty pages instead of checking them itself, because a failing QCOMPARE
    // would return just from the lambda and not end the test.
    std::atomic<int> pages{0}, bad{0};
    std::thread scraper([&] {
        double last = 0;
        while (!done) {
            const Answer a = ask(m_port, kGet);
            const QStringList count =
                samples(a.body.toStdString(), QStringLiteral("tarn_usbio_exchange_seconds_count"));
            // The count has no channel label, so exactly one series is expected, and its value is
            // the text after the last blank. Anything else becomes -1, which is below any earlier
            // count and so marks the page as bad.
            const double n = count.size() == 1 ? count[0].section(u' ', -1).toDouble() : -1;
            if (a.status != 200 || !a.body.endsWith("\n") || n < last)
                ++bad;
            // After a page without a count this is -1, so one bad page does not make the good ones
            // that follow look like a fall.
            last = n;
            ++pages;
        }
    });
    // At least 20000 ticks run, and more until 5 pages have been fetched, so the two threads
    // really overlap. The upper limit ends the loop even when the scraper gets no answers.
    for (int i = 0; (i < 20000 || pages < 5) && i < 10000000; ++i) {
        // Every third tick fails while the channel alternates: i = 0 fails on channel 0, 1 and 2
        // read on channels 1 and 0, and 3 fails on channel 1. Series thus come and go while pages
        // are being written.
        if (i % 3 == 0)
            page.tick(failure(i % 2, QStringLiteral("no reply"), 1000));
        else
            page.tick(reading(i % 2, qint16(i), 1700000000000 + i, 1000));
        // A short pause after each 1000 ticks gives the scraper and the server time to run between
        // bursts.
        if (i % 1000 == 0)
            QTest::qWait(1);
    }
    // The flag has to be set before join, or the scraper would never leave its loop. No check
    // stands between the thread's start and the join: an early return would destroy a thread still
    // joinable, which ends the program.
    done = true;
    scraper.join();
    QCOMPARE(bad.load(), 0);
}

// The guiless main makes a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestMetrics)
#include "test_metrics.moc"
