#pragma once

// What the bench features (the readings log, the trend, re-opening) learn from the polling
// cycle. The cycle calls an observer only when one is set; none is by default, and then a tick
// costs two tests of a null pointer and a few stores.
//
// opening   OPEN was pressed; the port's text has not been read yet. A cause returned refuses
//           the opening: OPEN opens nothing and shows "X" with it.
// opened    OPEN is done: the port may or may not be open; outputsOn is true when the
//           outputs-on command was written, cause says why OPEN failed (empty: it did not).
// tickStarting, ticked
//           around every tick, nested ones too (a tick under the short-reply box), with the
//           tick's reading, or the cause of its "X". The tick that showed the box carries its
//           text and how long it was open.
// lost      the port failed and was closed (in a tick or between two); polling has stopped.

#include <QString>
#include <optional>
#include <utility>

class PanelObserver
{
public:
    virtual ~PanelObserver() = default;

    struct Tick
    {
        int channel = -1;    // -1: the channel's text did not convert
        QString channelText; // that text, when it did not
        int line = -1;       // the output command written, -1 when none
        int level = -1;
        std::optional<qint16> reading; // none: the tick showed "X"
        QString cause;                 // and why
        QString shortReply;            // the short-reply box's text, when this tick showed one
        qint64 boxNs = 0;              // and how long the box was open
    };

    virtual QString opening() = 0;
    virtual void opened(bool outputsOn, const QString &cause) = 0;
    virtual void tickStarting() = 0;
    virtual void ticked(const Tick &tick) = 0;
    virtual void lost(const QString &cause) = 0;

    // Reports one OPEN or one tick on leaving it, whichever way it is left.
    class ObservedOpen
    {
    public:
        explicit ObservedOpen(PanelObserver *observer) : m_observer(observer)
        {
            if (m_observer)
                refused = m_observer->opening();
        }
        ~ObservedOpen()
        {
            if (m_observer)
                m_observer->opened(outputsOn, cause);
        }
        ObservedOpen(const ObservedOpen &) = delete;
        ObservedOpen &operator=(const ObservedOpen &) = delete;
        bool outputsOn = false;
        QString refused; // the observer's cause for opening nothing
        QString cause;

    private:
        PanelObserver *m_observer;
    };
    // `current` is the window's innermost running tick: this one while it lasts.
    class ObservedTick : public Tick
    {
    public:
        ObservedTick(PanelObserver *observer, Tick *&current)
            : m_observer(observer), m_current(current), m_outer(std::exchange(current, this))
        {
            if (m_observer)
                m_observer->tickStarting();
        }
        ~ObservedTick()
        {
            m_current = m_outer;
            if (m_observer)
                m_observer->ticked(*this);
        }
        ObservedTick(const ObservedTick &) = delete;
        ObservedTick &operator=(const ObservedTick &) = delete;

    private:
        PanelObserver *m_observer;
        Tick *&m_current;
        Tick *m_outer;
    };
};
