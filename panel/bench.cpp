/*
 * Follows the panel's polling and turns it into log rows, trend figures and an automatic re-open
 * of a board that was unplugged. The window reports to it as its observer: opening and opened
 * bracket an OPEN, tickStarting and ticked bracket a poll, and lost tells of a port that failed.
 * An OPEN fixes the device and the board's identity, which the rows and the later search for the
 * same board rely on. The start of the last outermost tick is shared as well: missed ticks, tick
 * lengths and the phase of the timer after a re-open are worked out from it.
 */
#include "bench.h"

#include "failure.h"
#include "readingslog.h"
#include "savefile.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>

#ifndef TARN_VERSION
// A build that does not define the version still compiles, and its logs then say "unknown" in
// their first line.
#define TARN_VERSION "unknown"
#endif

namespace panel {

using Event = ReadingsLog::Event;

// The poll's period, as the window's timer has it.
static constexpr qint64 kTickNs = 50 * 1000 * 1000;
// How often a board that went is looked for: each look reads the port list and each port's
// identity, well under a millisecond.
static constexpr int kCheckMs = 500;
// The words of both controls for an unplug: only then is the board waited for.
static constexpr char16_t kGone[] = u"the port is gone (board unplugged?)";
// How long a key that asks for a menu waits for the platform's own before the panel opens one.
static constexpr int kMenuKeyWaitMs = 50;
// The values index m_notes, so a further note needs a slot of its own there.
enum Note { LogNote, ReopenNote };

// A monotonic clock: setting the computer's time neither invents missed ticks nor hides them.
static qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static QString identityText(const board::PortIdentity &id)
{
    // Without a USB identity there are no ids to print, so the fixed phrase stands in for the
    // whole text.
    if (!id.isUsb())
        return QStringLiteral("not known as a USB device");
    QString text = QStringLiteral("USB ") + id.vendorId + u':' + id.productId;
    // A missing serial number is spelled out, since such a board can be recognised by its path
    // alone; a missing maker or product is just left out.
    text += id.serialNumber.isEmpty() ? QStringLiteral(", no serial number")
                                      : QStringLiteral(", serial ") + id.serialNumber;
    if (!id.manufacturer.isEmpty())
        text += QStringLiteral(", maker ") + id.manufacturer;
    if (!id.product.isEmpty())
        text += QStringLiteral(", product ") + id.product;
    return text;
}

// The number of `device` in the numbering, a link to a listed device counting as that device.
static qint16 numberOf(const QStringList &ports, const QString &device)
{
    // Numbers count from 1, which leaves 0 to mean that the device is not listed.
    if (const qint16 n = board::portNumberOf(ports, device))
        return n;
    // The canonical path of something that does not exist is empty; the loop then does not run, as
    // two missing files would otherwise compare equal. A link whose target is the third entry
    // gives 3.
    const QString target = QFileInfo(device).canonicalFilePath();
    for (qsizetype i = 0; i < ports.size() && !target.isEmpty(); ++i) {
        if (!ports[i].isEmpty() && QFileInfo(ports[i]).canonicalFilePath() == target)
            return qint16(i + 1);
    }
    return 0;
}

Bench::Bench(TARN_Simple *window) : QObject(window), m_window(window)
{
    // Keys go to the widget with the focus, so the button and the two boxes are watched along with
    // the window itself.
    window->installEventFilter(this);
    for (QWidget *w :
         {(QWidget *)window->OpenPort, (QWidget *)window->ComSel, (QWidget *)window->InputID})
        w->installEventFilter(this);
    // textEdited comes from the user's typing and not from setText, so the numbers the bench
    // writes into the box do not cancel the board's name.
    connect(window->ComSel, &QLineEdit::textEdited, this, [this] { m_portTyped = true; });
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &Bench::checkForBoard);
    // A widget says it goes before it deletes its children, this one among them.
    connect(window, &QObject::destroyed, this, [this] { m_windowGone = true; });
}

Bench::~Bench()
{
    // Made a child of the window, the bench usually goes with it, after it is a window no more.
    if (!m_windowGone && m_window->observer() == this)
        m_window->setObserver(nullptr);
    // The trend window holds a reference to the model, so it has to go here, before the members
    // are destroyed. The pointer is null if the window went earlier, and deleting null does
    // nothing.
    delete m_trendWindow.data();
}

// Makes the bench the window's observer; repeated calls do no harm. Once it observes, opened()
// keeps the device and board up to date, so they are read here just for a port opened before that.
void Bench::observe()
{
    if (m_window->observer() != this && m_window->serial->portOpen()) {
        // Asked for while polling: the board open now is the one to log and to wait for.
        m_device = device();
        m_board = board::identify(m_device);
    }
    m_window->setObserver(this);
}

QString Bench::device() const
{
    const QStringList ports = m_window->serial->portList();
    const qint16 n = m_window->serial->commPort();
    // Port numbers start at 1 and the list at 0; a number outside the list gives an empty name.
    return n >= 1 && n <= ports.size() ? ports[n - 1] : QString();
}

QStringList Bench::about() const
{
    // The port is sought in three steps: the one open now, then the one the name leads to unless a
    // number was typed since, then the number in the port box. A name that leads nowhere falls
    // through to the box.
    QString port = m_window->serial->portOpen() ? device() : QString();
    qint16 number = m_window->serial->commPort();
    const QStringList ports = m_window->serial->portList();
    if (port.isEmpty() && !m_portName.isEmpty() && !m_portTyped) {
        try {
            port = board::resolvePort(m_portName);
            number = numberOf(ports, port);
        } catch (const common::Failure &) {
        }
    }
    if (port.isEmpty()) {
        // Text that is no number becomes 0, which is below the first port and so yields no port.
        number = qint16(m_window->ComSel->text().trimmed().toInt());
        port = number >= 1 && number <= ports.size() ? ports[number - 1] : QString();
    }
    QStringList lines{QStringLiteral("tarn-usbio %1").arg(QStringLiteral(TARN_VERSION))};
    const QString name = m_portName.isEmpty() || m_portTyped
                             ? QString()
                             : QStringLiteral(", named %1").arg(m_portName);
    if (port.isEmpty()) {
        lines << QStringLiteral("port: none yet (port box: %1%2)")
                     .arg(m_window->ComSel->text(), name);
        lines << QStringLiteral("board: unknown");
    } else {
        lines << QStringLiteral("port: %1 (port %2%3)").arg(port).arg(number).arg(name);
        lines << QStringLiteral("board: ") + identityText(board::identify(port));
    }
    lines << QStringLiteral("log began: ") +
                 ReadingsLog::localTime(QDateTime::currentMSecsSinceEpoch());
    return lines;
}

bool Bench::startLog(const QString &path, QString *error)
{
    // The new log is opened before the old one is let go, so a path that cannot be opened leaves a
    // running log as it was.
    auto log = std::make_unique<ReadingsLog>();
    if (!log->open(path, about(), error))
        return false;
    connect(log.get(), &ReadingsLog::failed, this, &Bench::logFailed);
    m_log = std::move(log);
    // A failure note stays in the tooltip until a new log has started; stopping the log does not
    // clear it.
    setNote(LogNote, QString());
    observe();
    return true;
}

void Bench::stopLog()
{
    m_log.reset();
}

bool Bench::logging() const
{
    return m_log && m_log->recording();
}

void Bench::logFailed(const QString &cause)
{
    m_log.reset();
    setNote(LogNote, QStringLiteral("the readings log stopped: ") + cause);
}

void Bench::setPortName(const QString &name)
{
    m_portName = name;
    m_portTyped = false;
    observe();
    try {
        // A number of 0 leaves the port box as it is; the name is looked up again at each OPEN
        // that needs it.
        if (const qint16 n = numberOf(m_window->serial->portList(), board::resolvePort(name)))
            m_window->ComSel->setText(QString::number(n));
    } catch (const common::Failure &) {
        // no such board now: OPEN says so
    }
}

void Bench::setReopen(bool on)
{
    // Switching on waits for nothing yet: the search starts when lost() next reports an unplugged
    // board. Switching off ends a search under way, while the bench goes on observing.
    m_reopen = on;
    if (!on)
        m_check.stop();
    if (on)
        observe();
}

void Bench::showTrend()
{
    // The model is made at the first showing and kept from then on, so figures go on being
    // gathered while the window is closed.
    if (!m_trend) {
        m_trend = std::make_unique<TrendModel>();
        observe();
    }
    if (!m_trendWindow)
        m_trendWindow = new TrendWindow(*m_trend, m_window); // it goes with the panel
    m_trendWindow->show();
    m_trendWindow->raise();
}

TrendWindow *Bench::trendWindow() const
{
    return m_trendWindow.data();
}

void Bench::addRow(int event, const QString &cause, int line, int level, const QString &channel,
                   const QString &reading)
{
    // The port column gets the last device opened, even after the port has closed, so that a close
    // row still names its board.
    if (!m_log)
        return;
    ReadingsLog::Row row = ReadingsLog::now(Event(event));
    row.port = m_device;
    row.cause = cause;
    row.line = line;
    row.level = level;
    row.channel = channel;
    row.reading = reading;
    m_log->add(std::move(row));
}

void Bench::opening()
{
    m_check.stop(); // OPEN takes over from a wait for the board
    setNote(ReopenNote, QString());
    // opened() compares with this to tell a new opening from an OPEN pressed while the port was
    // already open.
    m_wasOpen = m_window->serial->portOpen();
    m_portCause.clear();
    if (m_portName.isEmpty() || m_portTyped || m_wasOpen)
        return;
    try {
        const QString target = board::resolvePort(m_portName);
        const qint16 n = numberOf(m_window->serial->portList(), target);
        if (n == 0)
            throw common::PortError(target + QStringLiteral(": not among the serial ports"));
        m_window->ComSel->setText(QString::number(n));
    } catch (const common::Failure &e) {
        // No number of its own: OPEN opens nothing rather than another board.
        m_portCause = m_portName + QStringLiteral(": ") + e.cause();
        // The box is emptied just for the OPEN that follows; opened() puts this text back and
        // shows the cause as the reading's tooltip.
        m_portText = m_window->ComSel->text();
        m_window->ComSel->setText(QString());
    }
}

void Bench::opened(bool outputsOn)
{
    const bool open = m_window->serial->portOpen();
    if (!m_portCause.isEmpty()) {
        m_window->VALUE_Text->setToolTip(m_portCause);
        m_window->ComSel->setText(m_portText);
    }
    if (open && !m_wasOpen) { // a new opening: its board, and figures from here
        m_device = device();
        m_board = board::identify(m_device);
        // Zero means no tick yet, so the time the port spent closed is not counted as missed
        // ticks.
        m_lastTickNs = 0;
        if (m_trend)
            m_trend->reset();
    }
    // An X with the outputs on is not taken for a failure of this OPEN.
    const bool failed = m_window->VALUE_Text->text() == u"X" && !outputsOn;
    if (m_log) {
        // Built here and not by addRow, because an OPEN that failed must name the port it tried,
        // not the last one that opened.
        ReadingsLog::Row row = ReadingsLog::now(Event::Open);
        row.port = open ? m_device : device();
        row.cause = failed ? m_window->VALUE_Text->toolTip() : QString();
        row.line = outputsOn ? 9 : -1;
        row.level = outputsOn ? 1 : -1;
        m_log->add(std::move(row));
    }
    applyNotes();
}

void Bench::tickStarting()
{
    ++m_tickDepth;
    // A tick can start while another is still running; the outermost alone sets the time base.
    if (m_tickDepth == 1) {
        const qint64 now = steadyNs();
        if (m_trend && m_lastTickNs != 0) {
            // Rounds the gap to whole periods of 50 ms. A gap of 70 ms gives 1, nothing missed;
            // 160 ms gives 3, so two ticks were missed. A re-open does not zero the last start, so
            // the time a board was away counts here too.
            const qint64 periods = (now - m_lastTickNs + kTickNs / 2) / kTickNs;
            if (periods > 1)
                m_trend->addMissed(periods - 1);
        }
        m_lastTickNs = now;
    }
}

void Bench::ticked(const Tick &tick)
{
    // Taken before the row is written, so that the log's own work does not lengthen the tick.
    const qint64 now = steadyNs();
    --m_tickDepth;
    const QString shown = m_window->VALUE_Text->text();
    const bool failed = shown == u"X";
    const QString cause = failed ? m_window->VALUE_Text->toolTip() : QString();
    // A negative channel means the tick brought none, and the text of the input box is logged in
    // its place.
    const QString channel =
        tick.channel >= 0 ? QString::number(tick.channel) : m_window->InputID->text();
    addRow(int(Event::Read), cause, tick.line, tick.level, channel, failed ? QString() : shown);
    if (m_trend) {
        std::optional<qint16> value;
        if (!failed)
            value = qint16(shown.toInt());
        // The time is passed in milliseconds, the length in nanoseconds. A nested tick gets -1 for
        // its length, because the stored start belongs to the outermost one.
        m_trend->add(now / 1000000, value, cause, m_tickDepth == 0 ? now - m_lastTickNs : -1);
    }
    // A loss during the tick was held back by lost(); its close row follows the read row that
    // shows the failure. The exchange empties the text so that it is written once.
    if (!m_pendingClose.isEmpty()) {
        addRow(int(Event::Close), std::exchange(m_pendingClose, QString()));
    }
    // A tick may have replaced the tooltip, so the notes are put back; with no notes the tooltip
    // is left alone.
    if (!m_appended.isEmpty() || m_noted)
        applyNotes();
}

void Bench::lost(const QString &cause)
{
    if (m_tickDepth > 0) {
        m_pendingClose = cause; // after the tick's own row
    } else {
        addRow(int(Event::Close), cause);
    }
    m_appended.clear(); // the tooltip is the cause alone again
    // Other failures do not start a search, nor does a loss with no known board to compare with.
    if (m_reopen && cause.endsWith(QStringView(kGone)) && !m_board.device.isEmpty()) {
        m_away.start();
        m_check.start();
        setNote(ReopenNote, QStringLiteral("re-open: waiting for the same board to return"));
    }
    // Needed even after setNote, which does nothing when the text is unchanged although the
    // tooltip is new. Applying twice is harmless, as the earlier addition is taken off first.
    applyNotes();
}

void Bench::checkForBoard()
{
    // The port may have been opened by other means since the last look; the search then ends
    // without touching it.
    if (m_window->serial->portOpen()) {
        m_check.stop();
        return;
    }
    const QStringList ports = m_window->serial->portList();
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports[i].isEmpty())
            continue;
        // A board without a serial number is known by its path alone.
        if (m_board.serialNumber.isEmpty() && ports[i] != m_board.device)
            continue;
        if (!board::sameBoard(m_board, board::identify(ports[i])))
            continue;
        try {
            // The outputs are enabled as part of the attempt: if that fails, the port is closed
            // again and the next look starts from the beginning.
            m_window->serial->setCommPort(qint16(i + 1));
            m_window->serial->setPortOpen(true);
            m_window->Abilita_Uscite();
        } catch (const common::Failure &e) {
            // not ready yet (permissions still being set, say): the next look tries again
            m_window->serial->setPortOpen(false);
            return;
        }
        m_check.stop();
        // The board may return under another path, so the device and the port box follow it, while
        // the identity to compare with stays the one OPEN read.
        m_device = ports[i];
        if (m_window->ComSel->text().trimmed() != QString::number(i + 1))
            m_window->ComSel->setText(QString::number(i + 1));
        const QString away = QStringLiteral("reopen: the board was away %1 s")
                                 .arg(double(m_away.elapsed()) / 1000.0, 0, 'f', 1);
        addRow(int(Event::Reopen), away, 9, 1);
        setNote(ReopenNote, away);
        // Polling goes on in the timer's phase: the next tick falls where it would have.
        qint64 delay = 0;
        // With the last tick 1020 ms ago, 20 ms of the current period have passed and the delay is
        // 30 ms. The outer remainder turns a full 50 ms into 0 when the moment falls exactly on a
        // period.
        if (m_lastTickNs != 0)
            delay = (kTickNs - (steadyNs() - m_lastTickNs) % kTickNs) % kTickNs;
        // The window is the context, so the call lapses if the window goes first. The port and
        // timer are checked again because either can change during the delay.
        QTimer::singleShot(int(delay / 1000000), Qt::PreciseTimer, m_window, [w = m_window] {
            if (w->serial->portOpen() && !w->refresh_inputs->isActive())
                w->refresh_inputs->start();
        });
        return;
    }
}

void Bench::setNote(int which, const QString &text)
{
    if (m_notes[which] == text)
        return;
    m_notes[which] = text;
    m_noted = !m_notes.join(QString()).isEmpty();
    applyNotes();
}

void Bench::applyNotes()
{
    QLabel *value = m_window->VALUE_Text;
    QString tip = value->toolTip();
    // Takes off what was added last time, so notes do not pile up. If the tooltip has been
    // replaced meanwhile, the ending does not match and the new text is kept whole.
    if (!m_appended.isEmpty() && tip.endsWith(m_appended))
        tip.chop(m_appended.size());
    m_appended.clear();
    for (const QString &note : m_notes) {
        if (!note.isEmpty())
            m_appended +=
                (tip.isEmpty() && m_appended.isEmpty() ? QString() : QStringLiteral("\n")) + note;
    }
    if (value->toolTip() != tip + m_appended)
        value->setToolTip(tip + m_appended);
}

QMenu *Bench::makeMenu()
{
    auto *menu = new QMenu(m_window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *record = menu->addAction(QStringLiteral("Record readings to a file..."));
    // Windows' own dialog runs a loop of its own, in which the menu, closed, would be deleted
    // while its code is still under this handler: it is kept until the dialog is done.
    connect(record, &QAction::triggered, this, [this, menu] {
        menu->setAttribute(Qt::WA_DeleteOnClose, false);
        // Closing the menu has already posted its deletion, so clearing the attribute alone would
        // come too late.
        QCoreApplication::removePostedEvents(menu, QEvent::DeferredDelete);
        const QString path = askSaveFileName(m_window, QStringLiteral("Record readings to a file"),
                                             QStringLiteral("readings.csv"));
        QString error;
        if (!path.isEmpty() && !startLog(path, &error))
            QMessageBox::warning(m_window, QStringLiteral("TARN USB-IO"),
                                 QStringLiteral("Cannot record the readings: ") + error);
        menu->deleteLater();
    });
    QAction *stop = menu->addAction(QStringLiteral("Stop recording"));
    stop->setEnabled(logging());
    connect(stop, &QAction::triggered, this, &Bench::stopLog);
    menu->addAction(QStringLiteral("Show the trend"), this, &Bench::showTrend);
    QAction *again = menu->addAction(QStringLiteral("Re-open the same board when it returns"));
    again->setCheckable(true);
    // Set before the signal is connected, so that building the menu does not itself call
    // setReopen.
    again->setChecked(m_reopen);
    connect(again, &QAction::toggled, this, &Bench::setReopen);
    return menu;
}

void Bench::showMenu(const QPoint &globalPos)
{
    makeMenu()->popup(globalPos);
}

void Bench::keyboardMenu()
{
    // The flag is down if a context menu event arrived within the wait; opening another would show
    // two menus.
    if (!m_menuKeyPending)
        return;
    m_menuKeyPending = false;
    QWidget *focus = m_window->focusWidget() ? m_window->focusWidget() : m_window;
    const QPoint pos = focus->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
    // Sent to the focused widget as a real event, so a text box shows its own menu and the button
    // passes it on to the window.
    QApplication::sendEvent(focus, &event);
}

bool Bench::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ContextMenu: {
        m_menuKeyPending = false; // the platform made its own
        if (watched != m_window)
            return false; // the text boxes keep their own menu; OPEN passes it on
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        showMenu(menuEvent->globalPos());
        return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The Menu key and Shift+F10: some platforms make a menu of them, some do not.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool asks = key->key() == Qt::Key_Menu ||
                          (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        QWidget *focus = m_window->focusWidget() ? m_window->focusWidget() : m_window;
        // A key its widget ignores travels on to the parent, where the filter would see it again;
        // only the focused widget's copy counts. Repeats from a held key are ignored.
        if (!asks || key->isAutoRepeat() || watched != focus)
            return false;
        // The press arms the flag and the release starts the wait, so a menu the platform makes at
        // either moment still cancels it.
        if (event->type() == QEvent::KeyPress)
            m_menuKeyPending = true;
        else
            QTimer::singleShot(kMenuKeyWaitMs, this, &Bench::keyboardMenu);
        return false;
    }
    case QEvent::Close:
        if (watched != m_window)
            return false;
        // The filter runs before the window handles its own closing, so the port's state is still
        // that of the run.
        if (m_window->serial->portOpen() && m_log)
            addRow(int(Event::Close), QStringLiteral("the window was closed"));
        if (m_trendWindow)
            m_trendWindow->close();
        return false;
    default:
        return false;
    }
}

} // namespace panel
