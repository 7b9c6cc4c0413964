#include "clientframe.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

// The bar's measures in pixels at 96 dpi, scaled with the screen's logical dpi as the panel
// is. The buttons keep their size whatever the font, so that a larger interface font takes
// none of the caption's room from it.
static constexpr int kButton = 22;
static constexpr int kButtonGap = 2;
static constexpr int kEdge = 3;       // between the buttons and the bar's edges
static constexpr int kCaptionGap = 4; // the caption's margin on either side

ClientFrame::ClientFrame(QWidget *inner)
    : content(inner), caption(new QLabel(this)), minimize(new QToolButton(this)),
      closeButton(new QToolButton(this))
{
    setWindowFlag(Qt::FramelessWindowHint); // no second title bar of Qt's own
    setWindowTitle(content->windowTitle());
    setWindowIcon(content->windowIcon());

    caption->setText(content->windowTitle());
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents); // a drag on it moves the window

    const auto button = [this](QToolButton *b, QStyle::StandardPixmap icon, const QString &name) {
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus); // the panel's own focus order stays as it is
        b->setAccessibleName(name);
        b->setToolTip(name);
    };
    button(closeButton, QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"));
    button(minimize, QStyle::SP_TitleBarMinButton, QStringLiteral("Minimize"));

    QWidget *focus = content->focusWidget(); // a new parent forgets it
    content->setParent(this);
    if (focus)
        focus->setFocus();
    layOut();

    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    connect(minimize, &QToolButton::clicked, this, &QWidget::showMinimized);
}

void ClientFrame::layOut()
{
    const double scale = logicalDpiX() / 96.0;
    const auto px = [scale](int pixels) { return qRound(pixels * scale); };
    const int width = content->width();
    const int button = px(kButton);

    // The caption has the room the buttons leave; in the rare font too wide for it even there,
    // it gets smaller until it fits, never cut.
    const int room = width - 2 * px(kCaptionGap) - 2 * button - px(kButtonGap) - px(kEdge);
    QFont bold = font();
    bold.setBold(true);
    const QString text = content->windowTitle();
    while (QFontMetrics(bold).horizontalAdvance(text) > room && bold.pointSizeF() > 1)
        bold.setPointSizeF(bold.pointSizeF() - 0.5);
    caption->setFont(bold);
    m_barHeight = qMax(QFontMetrics(bold).height() + px(8), button + 2 * px(kEdge));

    const int top = kOutline + (m_barHeight - button) / 2;
    const int right = kOutline + width - px(kEdge);
    closeButton->setGeometry(right - button, top, button, button);
    minimize->setGeometry(right - 2 * button - px(kButtonGap), top, button, button);
    minimize->setIconSize(QSize(button, button) * 2 / 3);
    closeButton->setIconSize(minimize->iconSize());
    caption->setGeometry(kOutline + px(kCaptionGap), kOutline, room, m_barHeight);

    content->move(kOutline, kOutline + m_barHeight);
    setFixedSize(width + 2 * kOutline, m_barHeight + content->height() + 2 * kOutline);
}

void ClientFrame::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        layOut();
    QWidget::changeEvent(event);
}

void ClientFrame::closeEvent(QCloseEvent *event)
{
    event->setAccepted(content->close());
}

QRect ClientFrame::bar() const
{
    return QRect(kOutline, kOutline, content->width(), m_barHeight);
}

void ClientFrame::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && bar().contains(event->position().toPoint()))
        startMove();
}

void ClientFrame::startMove()
{
    if (windowHandle())
        windowHandle()->startSystemMove();
}

void ClientFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(bar(), palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(bar().bottomLeft(), bar().bottomRight());
    // The outline fills its pixels along each edge, whole at any device pixel ratio.
    const QColor outline = palette().color(QPalette::Shadow);
    painter.fillRect(0, 0, width(), kOutline, outline);
    painter.fillRect(0, height() - kOutline, width(), kOutline, outline);
    painter.fillRect(0, 0, kOutline, height(), outline);
    painter.fillRect(width() - kOutline, 0, kOutline, height(), outline);
}
