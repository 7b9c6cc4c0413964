#include "tarn_simple.h"

#include "portidentity.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <utility>

// The poll's period.
static constexpr int kTickMs = PollingCycle::kTickMs;
// The window's client area, in twips (1440 to the inch).
static constexpr int kClientWidth = 3180;
static constexpr int kClientHeight = 2850;

void Shape::paintEvent(QPaintEvent *event)
{
    // Only the outline is drawn: a repaint that stays clear of the edge (the digits changing
    // on top) draws nothing. The outline lies within a pixel of the edge at any device pixel
    // ratio; the second pixel is room for rounding.
    if (event->region().subtracted(rect().adjusted(2, 2, -2, -2)).isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 0));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

static QFont arial(qreal points, int weight)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setWeight(QFont::Weight(weight));
    return font;
}

TARN_Simple::TARN_Simple(std::unique_ptr<board::CommControl> control, QWidget *parent)
    : QWidget(parent), m_cycle(std::move(control)), OpenPort(new QPushButton(this)),
      ComSel(new QLineEdit(this)), InputID(new QLineEdit(this)),
      refresh_inputs(m_cycle.refresh_inputs), serial(m_cycle.serial), Shape1(new Shape(this)),
      Label2(new QLabel(this)), Label1(new QLabel(this)), VALUE_Text(new QLabel(this)),
      Occupato(m_cycle.Occupato), Rnd(m_cycle.Rnd)
{
    m_cycle.setView(this);
    setObjectName(QStringLiteral("TARN_Simple"));
    setWindowTitle(QStringLiteral("TARN USB-IO"));

    // Twips become pixels at the screen's logical dpi: 15 twips a pixel at 96 dpi.
    const double twip = logicalDpiX() / 1440.0;
    const auto place = [twip](QWidget *w, const char *name, int left, int top, int width,
                              int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(qRound(left * twip), qRound(top * twip), qRound(width * twip),
                       qRound(height * twip));
    };
    setFixedSize(qRound(kClientWidth * twip), qRound(kClientHeight * twip));

    place(OpenPort, "OpenPort", 2160, 120, 855, 345);
    OpenPort->setText(QStringLiteral("OPEN"));
    OpenPort->setFont(arial(9.75, 700));
    OpenPort->setAutoDefault(false);
    OpenPort->setDefault(false);
    OpenPort->installEventFilter(this); // Return and Enter press it when it has the focus

    place(ComSel, "ComSel", 1560, 0, 405, 480);
    ComSel->setText(QStringLiteral("1"));
    ComSel->setFont(arial(15.75, 700));
    ComSel->setAlignment(Qt::AlignCenter);
    ComSel->installEventFilter(this);

    place(InputID, "InputID", 2520, 720, 405, 480);
    InputID->setText(QStringLiteral("0"));
    InputID->setFont(arial(15.75, 700));
    InputID->setAlignment(Qt::AlignCenter);
    m_cycle.setChannelText(InputID->text());
    connect(InputID, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_cycle.setChannelText(text); });

    place(Shape1, "Shape1", 120, 600, 3015, 2175);
    Shape1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Shape1->lower();

    const auto label = [](QLabel *l, const QString &text, QFont font, Qt::Alignment alignment) {
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        l->setFont(font);
        l->setAlignment(alignment | Qt::AlignTop);
    };
    place(Label2, "Label2", 120, 120, 1335, 375);
    label(Label2, QStringLiteral("COM PORT"), arial(11.25, 700), Qt::AlignLeft);
    place(Label1, "Label1", 240, 840, 2175, 375);
    label(Label1, QStringLiteral("Lettura canale (0-7):"), arial(11.25, 700), Qt::AlignLeft);
    place(VALUE_Text, "VALUE_Text", 240, 1320, 2655, 1215);
    label(VALUE_Text, QString(), arial(48, 400), Qt::AlignHCenter);
    // It fills its own background, the window's colour, so that new digits repaint nothing
    // beneath it.
    VALUE_Text->setAutoFillBackground(true);
    // Screen readers name each box by its label; the captions hold no access key.
    Label2->setBuddy(ComSel);
    Label1->setBuddy(InputID);

    setTabOrder(InputID, ComSel);
    setTabOrder(ComSel, OpenPort);
    InputID->setFocus();

    connect(OpenPort, &QPushButton::clicked, this, &TARN_Simple::OpenPort_Click);
    Form_Load();
}

TARN_Simple::~TARN_Simple() = default;

void TARN_Simple::Form_Load()
{
    Occupato = 0;
}

void TARN_Simple::Form_Unload(bool &Cancel)
{
    Q_UNUSED(Cancel);
    m_cycle.close(); // the port closed, and the timer goes with the window: no tick after it
}

void TARN_Simple::closeEvent(QCloseEvent *event)
{
    bool cancel = false;
    Form_Unload(cancel);
    event->accept();
}

void TARN_Simple::OpenPort_Click()
{
    m_cycle.open();
}

void TARN_Simple::refresh_inputs_Timer()
{
    m_cycle.refresh_inputs_Timer();
}

std::optional<qint16> TARN_Simple::Leggi_Dato(const quint8 &Canale)
{
    return m_cycle.Leggi_Dato(Canale);
}

void TARN_Simple::ScriviDato(const quint8 &Canale, const quint8 &Valore)
{
    m_cycle.ScriviDato(Canale, Valore);
}

void TARN_Simple::Abilita_Uscite()
{
    m_cycle.Abilita_Uscite();
}

QString TARN_Simple::portText()
{
    return ComSel->text();
}

void TARN_Simple::setPortText(const QString &text)
{
    ComSel->setText(text);
}

void TARN_Simple::showReading(qint16 reading)
{
    // A board that sends the same value tick after tick costs no text: while the label still
    // holds the very string given it last (shared, not equal), it shows this reading.
    if (reading != m_shownValue || m_shown.isNull() ||
        VALUE_Text->text().constData() != m_shown.constData()) {
        VALUE_Text->setText(QString::number(reading));
        m_shown = VALUE_Text->text();
        m_shownValue = reading;
    }
    if (!VALUE_Text->toolTip().isEmpty())
        VALUE_Text->setToolTip(QString());
}

void TARN_Simple::showFailure(const QString &cause)
{
    VALUE_Text->setText(QStringLiteral("X"));
    VALUE_Text->setToolTip(cause);
}

bool TARN_Simple::showShortReply(const QByteArray &reply)
{
    // One box at a time: a board that keeps replying short would otherwise stack a box per tick.
    if (m_shortReplyOpen)
        return false;
    m_shortReplyOpen = true;
    // The timer's tick that opened the box holds the timer in its handler: a timer of the box's
    // own keeps the ticks coming meanwhile, on the same grid, and lets them re-enter. A tick
    // begun elsewhere leaves the timer free to go on itself.
    QTimer underBox;
    if (m_cycle.inTimerTick() && refresh_inputs->isActive()) {
        m_cycle.setTicksCarried(true);
        underBox.setTimerType(Qt::PreciseTimer);
        connect(&underBox, &QTimer::timeout, this, [this, &underBox] {
            if (underBox.interval() != kTickMs)
                underBox.setInterval(kTickMs); // the first came when the timer's next was due
            if (refresh_inputs->isActive())
                refresh_inputs_Timer();
        });
        underBox.start(qMax(0, refresh_inputs->remainingTime()));
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    PollingCycle::shortReplyText(reply), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText); // the board's bytes as they came, never markup
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    m_cycle.setTicksCarried(false);
    m_shortReplyOpen = false;
    return true;
}

bool TARN_Simple::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == OpenPort && event->type() == QEvent::KeyPress) {
        // Qt's buttons take Return only when they are default buttons; OPEN is none, so that
        // Return in a text box presses nothing, but a focused OPEN takes it as Space: once a
        // press of the key, never from its auto-repeat. The number pad's keys carry
        // KeypadModifier.
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::NoModifier) {
            if (!key->isAutoRepeat())
                OpenPort->click();
            return true;
        }
    }
    if (watched == ComSel && event->type() == QEvent::ToolTip) {
        QStringList lines;
        const QStringList ports = serial->portList();
        for (qsizetype i = 0; i < ports.size(); ++i) {
            if (ports[i].isEmpty())
                continue;
            // A USB port adds its ids and serial number, to tell two boards of a kind apart.
            const QString identity = board::describe(board::identify(ports[i]));
            lines << QStringLiteral("%1 = %2").arg(i + 1).arg(ports[i]) +
                         (identity.isEmpty() ? QString() : QStringLiteral(" (") + identity + u')');
        }
        ComSel->setToolTip(lines.isEmpty() ? QStringLiteral("no serial port found")
                                           : lines.join(u'\n'));
    }
    return QWidget::eventFilter(watched, event);
}
