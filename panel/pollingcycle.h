#pragma once

// The polling cycle, without widgets: OPEN's opening of the port, the 50 ms timer
// refresh_inputs and its tick (the channel, Leggi_Dato, two draws, ScriviDato), the outputs-on
// command, the port's loss and the causes of an "X". It reports to a view, which shows it (the
// window) or writes it down (the headless run), and to the bench features' observer.
//
// open            OPEN: unless the port is open, the port the view's text names is chosen and
//                 opened; the timer is started unless it runs (a running timer keeps its
//                 phase); then the outputs-on command. A failure goes to the view as the cause
//                 of an "X".
// setChannelText  the text the tick reads its channel from, read again once it changes.
// close           the unload: an open port is closed, and no tick runs after it.
// inTimerTick     true inside a tick that the timer dispatched (not one a caller ran).
// setTicksCarried while true, the timer's own timeouts are passed over: a timer of the view's
//                 carries the ticks on the same grid (under a short-reply box, where the
//                 timer's handler is still running).
// shortReplyShown true while the view shows a short reply (a tick waits in it).

#include "commcontrol.h"
#include "panelobserver.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

class PollingCycle : public QObject
{
public:
    // Whoever shows the cycle.
    class View
    {
    public:
        virtual ~View() = default;
        virtual QString portText() = 0; // the port number's text, as OPEN reads it
        virtual void showReading(qint16 reading) = 0;
        virtual void showFailure(const QString &cause) = 0;
        // A reply under 10 bytes, before it is parsed; ticks may re-enter from here. False
        // when it was not shown (a box already open shows no second one).
        virtual bool showShortReply(const QByteArray &reply) = 0;
        virtual void setPortText(const QString &text) = 0; // a named board's number now
        // What the bench features say beside the reading (the window's tooltip has them
        // already).
        virtual void showNote(const QString &) {}
    };

    // The poll's period.
    static constexpr int kTickMs = 50;

    // Without a control of its own the cycle uses the machine's serial ports.
    explicit PollingCycle(std::unique_ptr<board::CommControl> control = nullptr,
                          QObject *parent = nullptr);
    ~PollingCycle() override;

    std::unique_ptr<board::CommControl> serial;
    QTimer *const refresh_inputs;
    qint16 Occupato = 0;
    // The tick's random source: floats in [0, 1), never seeded. Tests may replace it.
    std::function<float()> Rnd;

    std::optional<qint16> Leggi_Dato(const quint8 &Canale);
    void ScriviDato(const quint8 &Canale, const quint8 &Valore);
    void Abilita_Uscite();

    void open();
    void refresh_inputs_Timer();
    void setChannelText(const QString &text);
    void close();
    bool inTimerTick() const { return m_timerTick; }
    void setTicksCarried(bool carried) { m_ticksCarried = carried; }
    bool shortReplyShown() const { return m_shortReplies > 0; }
    // The short-reply box's text.
    static QString shortReplyText(const QByteArray &reply);

    void setView(View *view) { m_view = view; }
    View *view() const { return m_view; }
    // The bench features' observer, or none (the default); the cycle does not own it.
    void setObserver(PanelObserver *observer) { m_observer = observer; }
    PanelObserver *observer() const { return m_observer; }

private:
    void portLost(const QString &cause, bool tell = true);
    void shortReply(const QByteArray &reply);
    quint8 channelTyped();

    View *m_view = nullptr;
    PanelObserver *m_observer = nullptr;
    PanelObserver::Tick *m_tick = nullptr; // the innermost tick running
    QString m_whyNoReading;
    bool m_timerTick = false;    // inside a tick that the timer dispatched
    bool m_ticksCarried = false; // the view's timer ticks; the timer's own would tick twice
    bool m_lostUnderBox = false; // this tick's port was lost while its short reply was shown
    int m_shortReplies = 0;      // being shown, one in another
    QString m_channelText;       // what the channel is read from
    bool m_channelRead = false;  // m_channel is m_channelText read, until the text changes
    quint8 m_channel = 0;
};
