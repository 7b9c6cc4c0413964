#pragma once

// The window's own title bar, for Wayland desktops that leave drawing it to the program
// (GNOME, Weston). Qt 6.4 draws its own there, which centres the caption over the whole frame
// and cuts it at three buttons, so a 212-pixel window reads "TARN USB-", and which offers
// maximize to a window of fixed size. This one shows the caption in full, in the interface
// font made bold, with minimize and close of a fixed size beside it; dragging the bar moves the
// window. A thin outline sets the window apart from what lies behind it. The content keeps its
// place, size and focus order beneath the bar.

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

    int barHeight() const { return m_barHeight; }
    static constexpr int kOutline = 1; // pixels of outline on each side

protected:
    void changeEvent(QEvent *event) override;     // a new interface font lays the bar out anew
    void closeEvent(QCloseEvent *event) override; // the content decides, as when it is the window
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Asks the compositor to move the window with the pointer (a press in the bar).
    virtual void startMove();

private:
    void layOut();
    QRect bar() const; // the title bar, inside the outline

    int m_barHeight = 0;
};
