#pragma once

// Test fixtures: a folder laid out like / for the port numbering, and a scripted control for
// what a real port cannot show (a reply of exactly 7 bytes, a write that fails).

#include "commcontrol.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <functional>
#include <unistd.h>

// Processor time of this process over `ms` of event loop, as a share of one core.
inline double cpuShareWhileIdle(int ms)
{
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double start = cpu();
    QTest::qWait(ms);
    return (cpu() - start) / (ms / 1000.0);
}

// Successive read commands with nothing between them: the exchange was repeated.
inline int repeats(const QList<QByteArray> &commands)
{
    int n = 0;
    for (qsizetype i = 1; i < commands.size(); ++i)
        n += commands[i].startsWith("adc_get") && commands[i - 1].startsWith("adc_get");
    return n;
}

// dev/ and sys/class/tty/ under a temporary folder; nodes are links to real character devices.
class PortTree
{
public:
    PortTree()
    {
        QDir(root()).mkpath(QStringLiteral("dev"));
        QDir(root()).mkpath(QStringLiteral("sys/class/tty"));
    }
    QString root() const { return m_dir.path(); }
    QString dev(const QString &name) const { return root() + QStringLiteral("/dev/") + name; }

    // dev/name -> target; replaces an earlier link of that name.
    void link(const QString &name, const QString &target) const
    {
        QFile::remove(dev(name));
        QFile::link(target, dev(name));
    }
    void uart(const QString &name, const QByteArray &type) const
    {
        const QString folder = root() + QStringLiteral("/sys/class/tty/") + name;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/type"));
        file.open(QIODevice::WriteOnly);
        file.write(type + '\n');
    }

private:
    QTemporaryDir m_dir;
};

// Replies are handed out one per read command; a reply may be split into chunks that arrive
// one per wait. Records every write and counts waits.
class ScriptedControl : public board::CommControl
{
public:
    bool open = false;
    qint16 number = 0;
    int failOnWrite = 0;              // the n-th write fails (1-based), 0: never
    QList<QList<QByteArray>> replies; // per read command: its chunks
    QByteArray always;                // the reply once `replies` has run out, if not empty
    QList<QByteArray> writes;
    QByteArray waiting;
    QList<QByteArray> chunks; // chunks still to arrive for the current command
    int waits = 0;
    QStringList ports{QStringLiteral("/dev/ttyACM0")};

    bool portOpen() const override { return open; }
    void setPortOpen(bool o) override { open = o; }
    qint16 commPort() const override { return number; }
    void setCommPort(qint16 n) override
    {
        if (n < 1)
            throw common::PortError(QStringLiteral("no serial port %1").arg(n));
        number = n;
    }
    void output(const QByteArray &text) override
    {
        if (!open)
            throw common::PortError(QStringLiteral("port not open"));
        if (failOnWrite > 0 && int(writes.size()) + 1 == failOnWrite) {
            open = false;
            throw common::PortError(QStringLiteral("write failed"));
        }
        writes << text;
        if (text.startsWith("adc_get") && !replies.isEmpty()) {
            chunks = replies.takeFirst();
            if (!chunks.isEmpty())
                waiting += chunks.takeFirst();
        } else if (text.startsWith("adc_get")) {
            waiting += always;
        }
    }
    qint16 inBufferCount() override { return qint16(waiting.size()); }
    QByteArray input() override { return std::exchange(waiting, {}); }
    bool waitForInput(QDeadlineTimer) override
    {
        ++waits;
        if (chunks.isEmpty())
            return false;
        waiting += chunks.takeFirst();
        return true;
    }
    QStringList portList() const override { return ports; }

    QList<QByteArray> readCommands() const
    {
        QList<QByteArray> reads;
        for (const QByteArray &w : writes)
            if (w.startsWith("adc_get"))
                reads << w;
        return reads;
    }
};
