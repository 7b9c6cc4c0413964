#pragma once

// The window's own title bar, for desktops that leave drawing it to the program (Wayland's
// GNOME and Weston). Qt 6.4 draws its own there, which centres the caption over the whole
// frame and cuts it at three buttons, so a 212-pixel window reads "TARN USB-", and which offers
// maximize to a window of fixed size. This one shows the caption in full, minimize and close;
// dragging it moves the window. The content keeps its place, size and focus order.

#include <QWidget>

class QLabel;
class QToolButton;

class ClientFrame : public QWidget
{
public:
    // Takes `content` as its child, beneath the bar, and its title as the window's.
    explicit ClientFrame(QWidget *inner);

    QWidget *content;
    QLabel *caption;
    QToolButton *minimize;
    QToolButton *closeButton;

protected:
    void closeEvent(QCloseEvent *event) override; // the content decides, as when it is the window
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_barHeight;
};
