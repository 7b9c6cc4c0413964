// The Wayland title-bar probe against compositors that misbehave, on a connection the test
// makes as Qt makes its own (a socket handed to libwayland). No compositor is needed: a
// listening socket that nobody serves accepts the connection and never answers.
#include "support.h"
#include "titlebar_wayland.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

using wayland::TitleBar;

// The longest the panel's start may wait for the answer, in these tests.
static constexpr int kBoundMs = 200;
// How long past its bound a probe may take to return on a loaded machine before it counts as
// blocked.
static constexpr int kGraceMs = 3000;

class TestTitleBar : public QObject
{
    Q_OBJECT

    struct Answer
    {
        std::atomic<bool> returned = false;
        TitleBar bar = TitleBar::Compositor;
        qint64 ms = 0;
    };

    // Runs the probe on a thread of its own, so that a probe that blocks fails the test by
    // name instead of hanging it; such a thread is left behind, with the connection.
    static std::shared_ptr<Answer> ask(wl_display *display, int boundMs)
    {
        auto answer = std::make_shared<Answer>();
        std::thread([answer, display, boundMs] {
            QElapsedTimer clock;
            clock.start();
            answer->bar = wayland::whoDrawsTitleBars(display, "org.tarn.UsbIoPanel", boundMs);
            answer->ms = clock.elapsed();
            answer->returned = true;
        }).detach();
        return answer;
    }

    // The requests that reached the compositor's end of a connection, as (object, opcode).
    static QList<QPair<quint32, quint16>> requestsAt(int fd)
    {
        QByteArray bytes(65536, 0);
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(qMax<ssize_t>(n, 0));
        QList<QPair<quint32, quint16>> requests;
        for (qsizetype at = 0; at + 8 <= bytes.size();) {
            quint32 header[2];
            memcpy(header, bytes.constData() + at, sizeof header);
            const quint32 size = header[1] >> 16;
            if (size < 8)
                break;
            requests.append({header[0], quint16(header[1] & 0xffff)});
            at += size;
        }
        return requests;
    }

private slots:
    // A compositor that takes the connection and never answers: the panel must still start,
    // so the probe gives up at its bound, having asked on the connection it was given.
    void silentCompositorGivesUnknownAtTheBound()
    {
        QTemporaryDir runtime; // a private runtime folder, mode 0700
        QVERIFY(runtime.isValid());
        const QByteArray path = runtime.filePath(QStringLiteral("wayland-silent")).toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        memcpy(address.sun_path, path.constData(), path.size());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listener >= 0);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 1), 0);
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        wl_display *display = wl_display_connect_to_fd(client);
        QVERIFY(display);

        const auto answer = ask(display, kBoundMs);
        QTRY_VERIFY2_WITH_TIMEOUT(answer->returned, "the probe waits past its bound",
                                  kBoundMs + kGraceMs);
        QCOMPARE(answer->bar, TitleBar::Unknown);
        QVERIFY2(answer->ms >= kBoundMs, "the probe gave up before its bound");

        // The questions went out on this connection, which is still open and unbroken.
        const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        QVERIFY(server >= 0);
        const auto requests = requestsAt(server);
        QVERIFY2(requests.contains({1, 1}), "no wl_display.get_registry reached the compositor");
        QVERIFY2(requests.contains({1, 0}), "no wl_display.sync reached the compositor");
        QCOMPARE(wl_display_get_error(display), 0);
        wl_display_disconnect(display);
        ::close(server);
        ::close(listener);
    }

    // The owner's events that come in while the probe reads (Qt's, in the panel) stay queued
    // for the owner: the probe runs none of its handlers, at a point where it expects none.
    void ownersEventsWaitForTheOwner()
    {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        wl_display *display = wl_display_connect_to_fd(ends[0]);
        QVERIFY(display);
        bool done = false;
        static const wl_callback_listener listener = {
            [](void *data, wl_callback *callback, uint32_t) {
                *static_cast<bool *>(data) = true;
                wl_callback_destroy(callback);
            }};
        wl_callback *callback = wl_display_sync(display);
        wl_callback_add_listener(callback, &listener, &done);
        QCOMPARE(wl_display_flush(display), 12);
        // The compositor's answer to it, wl_callback.done, and then nothing more.
        const quint32 answer[3] = {wl_proxy_get_id(reinterpret_cast<wl_proxy *>(callback)),
                                   12u << 16, 1};
        QCOMPARE(::write(ends[1], answer, sizeof answer), ssize_t(sizeof answer));

        const auto asked = ask(display, kBoundMs);
        QTRY_VERIFY2_WITH_TIMEOUT(asked->returned, "the probe waits past its bound",
                                  kBoundMs + kGraceMs);
        QCOMPARE(asked->bar, TitleBar::Unknown);
        QVERIFY2(!done, "the probe ran the owner's handler");
        QVERIFY(wl_display_dispatch_pending(display) >= 0);
        QVERIFY2(done, "the owner's event was lost");
        wl_display_disconnect(display);
        ::close(ends[1]);
    }

    // A compositor that hangs up: the probe notices at once instead of waiting out its bound.
    void brokenConnectionGivesUnknownAtOnce()
    {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        wl_display *display = wl_display_connect_to_fd(ends[0]);
        QVERIFY(display);
        ::close(ends[1]);

        const auto answer = ask(display, 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(answer->returned, "the probe waits on a broken connection",
                                  kGraceMs);
        QCOMPARE(answer->bar, TitleBar::Unknown);
        wl_display_disconnect(display);
    }
};

QTEST_GUILESS_MAIN(TestTitleBar)
#include "test_titlebar.moc"
