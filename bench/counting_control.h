#pragma once

#include "serialcontrol.h"

// The real control, counting the read commands (one a tick) and the looks at the port list
// (a re-open's wait makes one a look).
class CountingControl : public board::CommControl
{
public:
    explicit CountingControl(const QString &root) : m_inner(root)
    {
        m_inner.onLost = [this](const QString &cause) {
            if (onLost)
                onLost(cause);
        };
    }
    int reads = 0;
    mutable int lists = 0;

    bool portOpen() const override { return m_inner.portOpen(); }
    void setPortOpen(bool open) override { m_inner.setPortOpen(open); }
    qint16 commPort() const override { return m_inner.commPort(); }
    void setCommPort(qint16 number) override { m_inner.setCommPort(number); }
    void output(const QByteArray &text) override
    {
        reads += text.startsWith("adc_get");
        m_inner.output(text);
    }
    qint16 inBufferCount() override { return m_inner.inBufferCount(); }
    QByteArray input() override { return m_inner.input(); }
    bool waitForInput(QDeadlineTimer deadline) override { return m_inner.waitForInput(deadline); }
    QStringList portList() const override
    {
        ++lists;
        return m_inner.portList();
    }

private:
    board::SerialControl m_inner;
};
