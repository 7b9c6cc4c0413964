#include "clientframe.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

ClientFrame::ClientFrame(QWidget *inner)
    : content(inner), caption(new QLabel(this)), minimize(new QToolButton(this)),
      closeButton(new QToolButton(this))
{
    setWindowFlag(Qt::FramelessWindowHint); // no second title bar of Qt's own
    setWindowTitle(content->windowTitle());
    setWindowIcon(content->windowIcon());

    QFont bold = font();
    bold.setBold(true);
    caption->setFont(bold);
    caption->setText(content->windowTitle());
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignCenter);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents); // a drag on it moves the window
    m_barHeight = QFontMetrics(bold).height() + 10;

    const int width = content->width();
    const int button = m_barHeight - 6;
    const auto place = [this, button](QToolButton *b, int left, QStyle::StandardPixmap icon,
                                      const QString &name) {
        b->setGeometry(left, 3, button, button);
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus); // the panel's own focus order stays as it is
        b->setAccessibleName(name);
        b->setToolTip(name);
    };
    place(closeButton, width - 3 - button, QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"));
    place(minimize, width - 6 - 2 * button, QStyle::SP_TitleBarMinButton,
          QStringLiteral("Minimize"));
    // Centred over the bar as far as the buttons leave room.
    const int side = width - minimize->x();
    caption->setGeometry(side, 0, width - 2 * side, m_barHeight);

    QWidget *focus = content->focusWidget(); // a new parent forgets it
    content->setParent(this);
    content->move(0, m_barHeight);
    if (focus)
        focus->setFocus();
    setFixedSize(width, m_barHeight + content->height());

    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    connect(minimize, &QToolButton::clicked, this, &QWidget::showMinimized);
}

void ClientFrame::closeEvent(QCloseEvent *event)
{
    event->setAccepted(content->close());
}

void ClientFrame::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < m_barHeight && windowHandle())
        windowHandle()->startSystemMove();
}

void ClientFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect bar(0, 0, width(), m_barHeight);
    painter.fillRect(bar, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(bar.bottomLeft(), bar.bottomRight());
}
