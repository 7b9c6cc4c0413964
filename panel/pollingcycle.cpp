#include "pollingcycle.h"

#include "board.h"
#include "failure.h"
#include "numbers.h"
#include "random.h"

#include <QElapsedTimer>
#include <QTimer>

#include <utility>

using namespace common;

PollingCycle::PollingCycle(std::unique_ptr<board::CommControl> control, QObject *parent)
    : QObject(parent), serial(control ? std::move(control) : board::makeSerialControl()),
      refresh_inputs(new QTimer(this)), Rnd(Random())
{
    refresh_inputs->setObjectName(QStringLiteral("refresh_inputs"));
    refresh_inputs->setInterval(kTickMs);
    refresh_inputs->setTimerType(Qt::PreciseTimer);
    // Dispatched directly, inside the timer's handler. A timer never fires into its own
    // handler from a nested event loop: while a tick holds a short-reply box open, the view
    // carries the ticks on.
    connect(refresh_inputs, &QTimer::timeout, this, [this] {
        // Restarted under the box (a board that came back), the timer fires on its own again;
        // the view's timer already ticks on the same grid.
        if (m_ticksCarried)
            return;
        const bool outer = std::exchange(m_timerTick, true);
        refresh_inputs_Timer();
        m_timerTick = outer;
    });
    serial->onLost = [this](const QString &cause) { portLost(cause); };
}

PollingCycle::~PollingCycle()
{
    serial->onLost = nullptr; // its view may be going too
}

void PollingCycle::open()
{
    PanelObserver::ObservedOpen observed(m_observer);
    const auto fail = [&](const QString &cause) {
        observed.cause = cause;
        m_view->showFailure(cause);
    };
    try {
        if (!observed.refused.isEmpty())
            throw PortError(observed.refused);
        if (!serial->portOpen()) {
            serial->setCommPort(toInteger(leadingNumber(m_view->portText())));
            serial->setPortOpen(true);
        }
        if (!refresh_inputs->isActive())
            refresh_inputs->start(); // a running timer keeps its phase
        Abilita_Uscite();
        observed.outputsOn = true;
    } catch (const ConversionError &e) {
        fail(QStringLiteral("port number: ") + e.cause());
    } catch (const Failure &e) {
        fail(e.cause());
    }
}

void PollingCycle::close()
{
    if (serial->portOpen())
        serial->setPortOpen(false);
    refresh_inputs->stop(); // no tick after the unload
}

void PollingCycle::refresh_inputs_Timer()
{
    m_lostUnderBox = false;
    PanelObserver::ObservedTick observed(m_observer, m_tick);
    const auto fail = [&](const QString &cause) {
        if (m_observer) {
            observed.reading.reset(); // the "X" replaces what was shown
            observed.cause = cause;
        }
        m_view->showFailure(cause);
    };
    try {
        const quint8 channel = channelTyped();
        observed.channel = channel;

        const std::optional<qint16> reading = Leggi_Dato(channel);
        if (!reading) {
            fail(m_whyNoReading); // polling goes on: the board may answer next time
            return;
        }
        m_view->showReading(*reading);
        observed.reading = reading;

        const float first = Rnd();
        const float second = Rnd();
        const quint8 level = toByte(second);
        const quint8 line = toByte(first * 8.0); // 0 to 8: lines 0 and 8 half as often
        ScriviDato(line, level);
        observed.line = line;
        observed.level = level;
    } catch (const ConversionError &e) {
        if (m_observer)
            observed.channelText = m_channelText;
        fail(QStringLiteral("channel: ") + e.cause()); // nothing sent; fix the text
    } catch (const PortError &e) {
        if (serial->portOpen()) {
            fail(e.cause()); // only this operation was refused: the next tick tries again
        } else {
            if (m_observer) {
                observed.reading.reset();
                observed.cause = e.cause();
            }
            portLost(e.cause(), !m_lostUnderBox); // lost under the box: told then
        }
    }
}

void PollingCycle::setChannelText(const QString &text)
{
    m_channelText = text;
    m_channelRead = false;
}

quint8 PollingCycle::channelTyped()
{
    // Read again only once the text has changed; a text that is no channel throws every time.
    if (!m_channelRead) {
        m_channel = toByte(leadingNumber(m_channelText));
        m_channelRead = true;
    }
    return m_channel;
}

void PollingCycle::portLost(const QString &cause, bool tell)
{
    // A dead port is only of use again after closing it; the next OPEN starts afresh.
    refresh_inputs->stop();
    serial->setPortOpen(false);
    m_view->showFailure(cause);
    if (m_observer && tell)
        m_observer->lost(cause);
}

QString PollingCycle::shortReplyText(const QByteArray &reply)
{
    return QStringLiteral("Error: - ") + QString::fromLatin1(reply) + QStringLiteral(" -");
}

void PollingCycle::shortReply(const QByteArray &reply)
{
    PanelObserver::Tick *tick = m_tick; // nested ticks come and go meanwhile
    const bool wasOpen = serial->portOpen();
    QElapsedTimer shown;
    shown.start();
    ++m_shortReplies;
    const bool showed = m_view->showShortReply(reply);
    --m_shortReplies;
    if (!showed)
        return;
    // The exchange goes on after the reply was shown, on a port that may have been lost
    // meanwhile.
    m_lostUnderBox = wasOpen && !serial->portOpen();
    if (tick) {
        tick->shortReply = shortReplyText(reply);
        tick->boxNs = shown.nsecsElapsed();
    }
}

std::optional<qint16> PollingCycle::Leggi_Dato(const quint8 &Canale)
{
    return board::Leggi_Dato(
        *serial, Occupato, Canale, [this](const QByteArray &reply) { shortReply(reply); },
        &m_whyNoReading);
}

void PollingCycle::ScriviDato(const quint8 &Canale, const quint8 &Valore)
{
    board::ScriviDato(*serial, Canale, Valore);
}

void PollingCycle::Abilita_Uscite()
{
    board::Abilita_Uscite(*serial);
}
