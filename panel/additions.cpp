#include "additions.h"

#include "failure.h"
#include "lohidialog.h"
#ifdef TARN_METRICS
#include "metricspage.h"
#endif
#include "pollingcycle.h"
#include "readingslog.h"
#include "savefile.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <chrono>
#include <thread>

#ifndef TARN_VERSION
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
enum Note { LogNote, ReopenNote };

static qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static QString identityText(const board::PortIdentity &id)
{
    if (!id.isUsb())
        return QStringLiteral("not known as a USB device");
    QString text = QStringLiteral("USB ") + id.vendorId + u':' + id.productId;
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
    if (const qint16 n = board::portNumberOf(ports, device))
        return n;
    const QString target = QFileInfo(device).canonicalFilePath();
    for (qsizetype i = 0; i < ports.size() && !target.isEmpty(); ++i) {
        if (!ports[i].isEmpty() && QFileInfo(ports[i]).canonicalFilePath() == target)
            return qint16(i + 1);
    }
    return 0;
}

Additions::Additions(TARN_Simple *window, const QString &root)
    : Additions(&window->cycle(), window, root)
{
}

Additions::Additions(PollingCycle *cycle, TARN_Simple *window, const QString &root)
    : QObject(window ? static_cast<QObject *>(window) : cycle), m_cycle(cycle), m_window(window),
      m_root(root)
{
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &Additions::checkForBoard);
    // A parent says it goes before it deletes its children, this one among them.
    connect(parent(), &QObject::destroyed, this, [this] { m_windowGone = true; });
    if (!window)
        return;
    window->installEventFilter(this);
    for (QWidget *w :
         {(QWidget *)window->OpenPort, (QWidget *)window->ComSel, (QWidget *)window->InputID})
        w->installEventFilter(this);
    connect(window->ComSel, &QLineEdit::textEdited, this, [this] { m_portTyped = true; });
}

Additions::~Additions()
{
    stopLog(); // a log that saw no OPEN still gets its block
#ifdef TARN_METRICS
    // civetweb's stop waits for its accept loop, which wakes every 2 s: the run ends without
    // waiting for it.
    if (m_metrics)
        std::thread([page = m_metrics] { delete page; }).detach();
#endif
    // Made a child of the window, the additions usually go with it, after it is a window no more.
    if (!m_windowGone && m_cycle->observer() == this)
        m_cycle->setObserver(nullptr);
    delete m_trendWindow.data();
}

void Additions::observe()
{
    if (m_cycle->observer() != this && m_cycle->serial->portOpen()) {
        // Asked for while polling: the board open now is the one to log and to wait for.
        takeBoard();
    }
    m_cycle->setObserver(this);
}

QString Additions::device() const
{
    const QStringList ports = m_cycle->serial->portList();
    const qint16 n = m_cycle->serial->commPort();
    return n >= 1 && n <= ports.size() ? ports[n - 1] : QString();
}

QStringList Additions::about() const
{
    return {QStringLiteral("tarn-usbio %1").arg(QStringLiteral(TARN_VERSION)),
            QStringLiteral("log began: ") +
                ReadingsLog::localTime(QDateTime::currentMSecsSinceEpoch())};
}

// The port opened last, as the log's "#" lines name it; empty before any.
QString Additions::portLine() const
{
    if (m_device.isEmpty())
        return QString();
    const bool named = !m_portName.isEmpty() && !m_portTyped;
    return QStringLiteral("%1 (port %2%3)")
        .arg(m_device)
        .arg(m_cycle->serial->commPort())
        .arg(named ? QStringLiteral(", named ") + m_portName : QString());
}

void Additions::describeLog(const QString &none)
{
    const bool named = !m_portName.isEmpty() && !m_portTyped;
    QStringList lines;
    if (none.isEmpty()) {
        lines << QStringLiteral("port: ") + portLine();
        lines << QStringLiteral("board: ") + identityText(m_board);
    } else {
        lines << QStringLiteral("port: none (%1%2)")
                     .arg(none, named ? QStringLiteral("; named ") + m_portName : QString());
        lines << QStringLiteral("board: none");
    }
    m_log->describe(lines);
    m_logPort = none.isEmpty() ? m_device : QString();
    m_logDescribed = true;
}

bool Additions::startLog(const QString &path, QString *error)
{
    auto log = std::make_unique<ReadingsLog>();
    if (!log->open(path, about(), error, m_limits.has_value()))
        return false;
    connect(log.get(), &ReadingsLog::failed, this, &Additions::logFailed);
    m_log = std::move(log);
    m_logDescribed = false;
    setNote(LogNote, QString());
    observe();
    // Polling already: the port is known now. Else OPEN says which it is.
    if (m_cycle->serial->portOpen())
        describeLog(QString());
    return true;
}

void Additions::stopLog()
{
    if (m_log && !m_logDescribed)
        describeLog(QStringLiteral("no port was opened while recording"));
    m_log.reset();
}

bool Additions::logging() const
{
    return m_log && m_log->recording();
}

bool Additions::startMetrics(const QString &address, QString *error)
{
#ifdef TARN_METRICS
    auto page = std::make_unique<MetricsPage>(QStringLiteral(TARN_VERSION));
    if (!page->start(address, error))
        return false;
    delete m_metrics;
    m_metrics = page.release();
    observe();
    if (m_cycle->serial->portOpen())
        m_metrics->opened(m_board);
    return true;
#else
    Q_UNUSED(address);
    *error = QStringLiteral("the page for Prometheus is not in this build");
    return false;
#endif
}

QString Additions::metricsAddress() const
{
#ifdef TARN_METRICS
    if (m_metrics)
        return m_metrics->address();
#endif
    return {};
}

void Additions::logFailed(const QString &cause)
{
    m_log.reset();
    setNote(LogNote, QStringLiteral("the readings log stopped: ") + cause);
}

void Additions::setPortName(const QString &name)
{
    m_portName = name;
    m_portTyped = false;
    observe();
    try {
        if (const qint16 n =
                numberOf(m_cycle->serial->portList(), board::resolvePort(name, m_root)))
            m_cycle->view()->setPortText(QString::number(n));
    } catch (const common::Failure &) {
        // no such board now: OPEN says so
    }
}

void Additions::setReopen(bool on)
{
    m_reopen = on;
    if (!on)
        m_check.stop();
    if (on)
        observe();
}

void Additions::awaitBoard()
{
    m_awaiting = true;
    m_away.start();
    m_check.start();
}

void Additions::restartLog()
{
    if (!m_log || m_log->path() == u"-")
        return;
    const QString path = m_log->path();
    stopLog(); // its rows written to the file it had
    QString error;
    if (!startLog(path, &error))
        setNote(LogNote, QStringLiteral("the readings log stopped: ") + error);
}

void Additions::keepFigures()
{
    if (m_trend)
        return;
    m_trend = std::make_unique<TrendModel>();
    // Asked for while polling: its figures count from now, and say so.
    if (m_cycle->serial->portOpen())
        m_trend->reset(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    observe();
}

void Additions::setRowSink(RowSink sink)
{
    m_sink = std::move(sink);
    keepFigures();
    observe();
}

void Additions::showTrend()
{
    keepFigures();
    if (!m_trendWindow) {
        m_trendWindow = new TrendWindow(*m_trend, m_window); // it goes with the panel
        m_trendWindow->setSource([this] {
            return TrendWindow::Source{portLine(),
                                       m_device.isEmpty() ? QString() : identityText(m_board)};
        });
        if (m_trendRange)
            m_trendWindow->setRange(m_trendRange->first, m_trendRange->second);
        if (m_limits) {
            m_trend->setLimits(m_limits);
            m_trendWindow->setLimits(m_limits->lo, m_limits->hi);
        }
    }
    m_trendWindow->show();
    m_trendWindow->raise();
}

TrendWindow *Additions::trendWindow() const
{
    return m_trendWindow.data();
}

void Additions::setLimits(std::optional<Limits> limits)
{
    const bool columnChanges = m_limits.has_value() != limits.has_value();
    m_limits = limits;
    m_anyFailed = false;
    if (m_trend)
        m_trend->setLimits(limits);
    if (m_trendWindow) {
        if (limits)
            m_trendWindow->setLimits(limits->lo, limits->hi);
        else
            m_trendWindow->clearLimits();
        m_trendWindow->refresh();
    }
    if (!limits)
        showFail(false);
    else
        observe();
    if (m_log && columnChanges)
        restartLog();
}

void Additions::showFail(bool fail)
{
    if (!m_window || fail == m_failShown)
        return;
    m_failShown = fail;
    QLabel *value = m_window->VALUE_Text;
    if (fail) {
        QPalette palette = value->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::LinkVisited));
        value->setPalette(palette);
    } else {
        value->setPalette(QPalette()); // the window's again
    }
}

void Additions::askLimits()
{
    const LoHiDialog asked = makeLoHiDialog(
        m_window, QStringLiteral("Limits"), m_limits ? QString::number(m_limits->lo) : QString(),
        m_limits ? QString::number(m_limits->hi) : QString(),
        [this](const QString &lo, const QString &hi, QString *error) {
            const auto limits = parseLimits(lo + u':' + hi, error);
            if (limits)
                setLimits(limits);
            return bool(limits);
        });
    QPushButton *clear =
        asked.buttons->addButton(QStringLiteral("No limits"), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("clear"));
    connect(clear, &QPushButton::clicked, asked.dialog, [this, dialog = asked.dialog] {
        setLimits(std::nullopt);
        dialog->accept();
    });
    asked.dialog->open();
}

void Additions::addRow(int event, const QString &cause, int line, int level, const QString &channel,
                       const QString &reading, const QString &limit)
{
    if (!recording())
        return;
    ReadingsLog::Row row = ReadingsLog::now(Event(event));
    m_rowMs = row.wallMs;
    row.port = m_device;
    row.cause = cause;
    row.line = line;
    row.level = level;
    row.channel = channel;
    row.reading = reading;
    row.limit = limit;
    record(std::move(row));
}

// One place for every row, so that the socket's rows are the log's.
void Additions::record(ReadingsLog::Row row)
{
    if (m_sink)
        m_sink(row, m_log ? m_log->startNs() : 0);
    if (m_log)
        m_log->add(std::move(row));
}

QString Additions::opening()
{
    m_check.stop(); // OPEN takes over from a wait for the board
    setNote(ReopenNote, QString());
    m_wasOpen = m_cycle->serial->portOpen();
    if (m_portName.isEmpty() || m_portTyped || m_wasOpen)
        return QString();
    try {
        const QString target = board::resolvePort(m_portName, m_root);
        const qint16 n = numberOf(m_cycle->serial->portList(), target);
        if (n == 0) {
            const QString shown =
                target == m_portName ? target : m_portName + QStringLiteral(" (") + target + u')';
            throw common::PortError(shown + QStringLiteral(": not among the serial ports"));
        }
        m_cycle->view()->setPortText(QString::number(n));
    } catch (const common::Failure &e) {
        // No number of its own: OPEN opens nothing rather than another board. The causes name
        // what they looked for.
        return e.cause();
    }
    return QString();
}

void Additions::opened(bool outputsOn, const QString &cause)
{
    const bool open = m_cycle->serial->portOpen();
    if (open && !m_wasOpen) { // a new opening: its board, and figures from here
        takeBoard();
        m_lastTickNs = 0;
        if (m_trend)
            m_trend->reset();
#ifdef TARN_METRICS
        m_metricsTickNs = -1;
        if (m_metrics)
            m_metrics->opened(m_board);
#endif
    }
    if (m_log) {
        // The "#" block names what this OPEN opened, or that it opened nothing; a port opened
        // later gets lines of its own.
        if (!m_logDescribed)
            describeLog(open ? QString() : QStringLiteral("OPEN opened nothing"));
        else if (open && m_device != m_logPort)
            describeLog(QString());
    }
    if (recording()) {
        const bool sent = outputsOn && open;
        ReadingsLog::Row row = ReadingsLog::now(Event::Open);
        row.port = open ? m_device : QString();
        row.cause = cause;
        row.line = sent ? 9 : -1;
        row.level = sent ? 1 : -1;
        record(std::move(row));
    }
    applyNotes();
}

void Additions::tickStarting()
{
    // Ticks under a short-reply box are on the timer's grid too: each one counts for the phase
    // and the missed ticks; only the outermost one's time is an exchange time.
    const qint64 now = steadyNs();
    if (++m_tickDepth == 1)
        m_tickStartNs = now;
    m_lastTickNs = now;
    if (m_trend)
        m_trend->tickStarted(now);
    if (m_metrics) {
        m_metricsMissed += TrendModel::missedBetween(m_metricsTickNs, now);
        m_metricsTickNs = now;
    }
}

void Additions::ticked(const Tick &tick)
{
    const qint64 now = steadyNs();
    --m_tickDepth;
    m_rowMs = 0;
    QString limit;
    if (m_limits) {
        const bool pass = withinLimits(*m_limits, tick.reading);
        m_anyFailed = m_anyFailed || !pass;
        showFail(!pass);
        limit = pass ? QStringLiteral("pass") : QStringLiteral("fail");
    }
    if (recording()) {
        const QString channel =
            tick.channel >= 0 ? QString::number(tick.channel) : tick.channelText;
        // The box's text is this tick's, before the cause of an "X" that came after it.
        QString rowCause = tick.shortReply;
        if (!tick.cause.isEmpty())
            rowCause += (rowCause.isEmpty() ? QString() : QStringLiteral("; ")) + tick.cause;
        addRow(int(Event::Read), rowCause, tick.line, tick.level, channel,
               tick.reading ? QString::number(*tick.reading) : QString(), limit);
    }
    // The operator's time at the box is no exchange time; a nested tick's is not known.
    const qint64 exchangeNs = m_tickDepth == 0 ? now - m_tickStartNs - tick.boxNs : -1;
    if (m_trend)
        m_trend->add(now / 1000000, tick.reading, tick.cause, exchangeNs);
#ifdef TARN_METRICS
    if (m_metrics) {
        MetricsPage::TickFigures figures;
        figures.channel = tick.channel;
        figures.reading = tick.reading;
        figures.cause = tick.cause;
        figures.wallMs = m_rowMs ? m_rowMs : QDateTime::currentMSecsSinceEpoch();
        figures.exchangeNs = exchangeNs;
        figures.missed = std::exchange(m_metricsMissed, 0);
        m_metrics->tick(figures);
    }
#endif
    if (!m_pendingClose.isEmpty()) {
        addRow(int(Event::Close), std::exchange(m_pendingClose, QString()));
    }
    if (!m_appended.isEmpty() || m_noted)
        applyNotes();
}

void Additions::lost(const QString &cause)
{
    const bool wait = m_reopen && cause.endsWith(QStringView(kGone)) && !m_board.device.isEmpty();
    if (wait && m_unsure.isEmpty()) {
        // Another board given its serial number since OPEN is told apart now, while this one's
        // place is still known.
        try {
            m_board = board::pinBoard(m_board, m_root);
        } catch (const common::Failure &e) {
            m_unsure = e.cause();
        }
    }
    const QString refused = wait && !m_unsure.isEmpty()
                                ? QStringLiteral("re-open: not waiting: ") + m_unsure
                                : QString();
    const QString closeCause = refused.isEmpty() ? cause : cause + QStringLiteral("; ") + refused;
    // Lost in a tick's exchange: after the tick's own row. Lost while a short-reply box waits
    // (the tick that showed it is paused in it): now.
    if (m_tickDepth > (m_cycle->shortReplyShown() ? 1 : 0)) {
        m_pendingClose = closeCause;
    } else {
        addRow(int(Event::Close), closeCause);
    }
    if (m_trend)
        m_trend->addLost(steadyNs() / 1000000);
#ifdef TARN_METRICS
    m_metricsTickNs = -1;
    if (m_metrics)
        m_metrics->lost();
#endif
    m_appended.clear(); // the tooltip is the cause alone again
    if (wait && refused.isEmpty()) {
        m_away.start();
        m_check.start();
        QString note = QStringLiteral("re-open: waiting for the same board to return");
        if (m_board.sharedSerial)
            note += QStringLiteral(" to USB %1 (another port has its serial number)")
                        .arg(m_board.location);
        setNote(ReopenNote, note);
    } else if (!refused.isEmpty()) {
        setNote(ReopenNote, refused);
    }
    applyNotes();
}

// The board the port opened leads to, and whether a re-open could tell it from another.
void Additions::takeBoard()
{
    m_device = device();
    m_board = board::identify(m_device, m_root);
    m_unsure.clear();
    try {
        m_board = board::pinBoard(m_board, m_root);
    } catch (const common::Failure &e) {
        m_unsure = e.cause();
    }
}

void Additions::checkForBoard()
{
    if (m_cycle->serial->portOpen()) {
        m_check.stop();
        return;
    }
    // The ports as the control numbers them; where two are the board, neither may be it.
    const QStringList ports = m_cycle->serial->portList();
    if (m_awaiting) {
        // The board the name leads to, once it is there: its identity counts from then on.
        try {
            const qint16 number = m_portName.isEmpty()
                                      ? qint16(m_cycle->view()->portText().trimmed().toInt())
                                      : numberOf(ports, board::resolvePort(m_portName, m_root));
            if (number < 1 || number > ports.size() || ports[number - 1].isEmpty())
                return;
            m_board = board::identify(ports[number - 1], m_root);
        } catch (const common::Failure &) {
            return;
        }
        m_awaiting = false;
    }
    qint16 n = 0;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports[i].isEmpty() || !board::sameBoard(m_board, board::identify(ports[i], m_root)))
            continue;
        if (n != 0)
            return;
        n = qint16(i + 1);
    }
    if (n == 0)
        return;
    const QString found = ports[n - 1];
    try {
        m_cycle->serial->setCommPort(n);
        m_cycle->serial->setPortOpen(true);
        m_cycle->Abilita_Uscite();
    } catch (const common::Failure &e) {
        // not ready yet (permissions still being set, say): the next look tries again
        m_cycle->serial->setPortOpen(false);
        return;
    }
    m_check.stop();
    m_device = found;
    m_board.device = found; // its own node, should it go again before it leaves the list
    if (m_cycle->view()->portText().trimmed() != QString::number(n))
        m_cycle->view()->setPortText(QString::number(n));
    const QString away = QStringLiteral("reopen: the board was away %1 s")
                             .arg(double(m_away.elapsed()) / 1000.0, 0, 'f', 1);
    if (m_log && m_device != m_logPort)
        describeLog(QString()); // back under another node: the rows' port is named first
    addRow(int(Event::Reopen), away, 9, 1);
#ifdef TARN_METRICS
    if (m_metrics) {
        m_metrics->opened(m_board);
        m_metrics->reopened();
    }
#endif
    setNote(ReopenNote, away);
    // Polling goes on in the timer's phase: the next tick falls where it would have.
    qint64 delay = 0;
    if (m_lastTickNs != 0)
        delay = (kTickNs - (steadyNs() - m_lastTickNs) % kTickNs) % kTickNs;
    QTimer::singleShot(int(delay / 1000000), Qt::PreciseTimer, m_cycle, [c = m_cycle] {
        if (c->serial->portOpen() && !c->refresh_inputs->isActive())
            c->refresh_inputs->start();
    });
}

void Additions::ending(const QString &cause)
{
    if (m_cycle->serial->portOpen() && recording())
        addRow(int(Event::Close), cause);
}

void Additions::setNote(int which, const QString &text)
{
    if (m_notes[which] == text)
        return;
    m_notes[which] = text;
    m_noted = !m_notes.join(QString()).isEmpty();
    if (!m_window && !text.isEmpty())
        m_cycle->view()->showNote(text);
    applyNotes();
}

void Additions::applyNotes()
{
    if (!m_window)
        return;
    QLabel *value = m_window->VALUE_Text;
    QString tip = value->toolTip();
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

QMenu *Additions::makeMenu()
{
    auto *menu = new QMenu(m_window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *record = menu->addAction(QStringLiteral("Record readings to a file..."));
    // Windows' own dialog runs a loop of its own, in which the menu, closed, would be deleted
    // while its code is still under this handler: it is kept until the dialog is done.
    connect(record, &QAction::triggered, this, [this, menu] {
        menu->setAttribute(Qt::WA_DeleteOnClose, false);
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
    connect(stop, &QAction::triggered, this, &Additions::stopLog);
    menu->addAction(QStringLiteral("Show the trend"), this, &Additions::showTrend);
    QAction *again = menu->addAction(QStringLiteral("Re-open the same board when it returns"));
    again->setCheckable(true);
    again->setChecked(m_reopen);
    connect(again, &QAction::toggled, this, &Additions::setReopen);
    menu->addAction(QStringLiteral("Limits..."), this, [this] {
        QMetaObject::invokeMethod(this, &Additions::askLimits, Qt::QueuedConnection);
    });
    return menu;
}

void Additions::showMenu(const QPoint &globalPos)
{
    makeMenu()->popup(globalPos);
}

void Additions::keyboardMenu()
{
    if (!m_menuKeyPending)
        return;
    m_menuKeyPending = false;
    QWidget *focus = m_window->focusWidget() ? m_window->focusWidget() : m_window;
    const QPoint pos = focus->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos));
    QApplication::sendEvent(focus, &event);
}

bool Additions::eventFilter(QObject *watched, QEvent *event)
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
        if (!asks || key->isAutoRepeat() || watched != focus)
            return false;
        if (event->type() == QEvent::KeyPress)
            m_menuKeyPending = true;
        else
            QTimer::singleShot(kMenuKeyWaitMs, this, &Additions::keyboardMenu);
        return false;
    }
    case QEvent::Close:
        if (watched != m_window)
            return false;
        if (!m_pendingClose.isEmpty())
            addRow(int(Event::Close), std::exchange(m_pendingClose, QString()));
        ending(QStringLiteral("the window was closed"));
        if (m_trendWindow)
            m_trendWindow->close();
        return false;
    default:
        return false;
    }
}

} // namespace panel
