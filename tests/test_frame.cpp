// The window's own title bar, as Wayland desktops get it, around the real panel.
#include "clientframe.h"
#include "support.h"
#include "tarn_simple.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

// The frame with the compositor's move counted, which the offscreen platform cannot make.
class CountingFrame : public ClientFrame
{
public:
    using ClientFrame::ClientFrame;
    // Counts calls to startMove() since the last reset; the press test sets it back to 0 before
    // each press.
    int moves = 0;

protected:
    // The base version is not called, so a press that would move the window leaves no trace but
    // the count.
    void startMove() override { ++moves; }
};

// Qt Test runs init() and cleanup() around each test function, and around each data row as well,
// so every row starts with a new frame in the saved interface font.
class TestFrame : public QObject
{
    Q_OBJECT

    ScriptedControl *serial = nullptr;
    // Borrowed pointer: the frame is the panel's parent and deletes it, and the control goes into
    // the panel. Both this and serial dangle after frame.reset() until makeFrame() runs again.
    TARN_Simple *panel = nullptr;
    std::unique_ptr<CountingFrame> frame;
    QFont interfaceFont;

    void makeFrame()
    {
        // The raw pointer has to be taken before std::move, which leaves fake empty.
        auto fake = std::make_unique<ScriptedControl>();
        serial = fake.get();
        panel = new TARN_Simple(std::move(fake));
        frame = std::make_unique<CountingFrame>(panel);
    }

    // The caption shows its whole text in the room left of the buttons, inside the bar.
    void verifyCaptionInFull()
    {
        const QRect room = frame->caption->geometry();
        const int width = frame->caption->fontMetrics().horizontalAdvance(frame->caption->text());
        qInfo("%s %.1f pt: caption %d px in %d", qPrintable(QFontInfo(frame->font()).family()),
              frame->font().pointSizeF(), width, room.width());
        QCOMPARE(frame->caption->text(), QStringLiteral("TARN USB-IO"));
        // A horizontal advance wider than the contents rectangle would mean cut-off text, so the
        // measured text is compared with the room inside any margins, not with the label's outer
        // width.
        QVERIFY2(width <= frame->caption->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px in %2").arg(width).arg(room.width())));
        // These checks go from left to right: outline, caption, minimize, close, right edge of the
        // panel. QRect::right() is the last column inside, so a caption ending at 150 may touch a
        // button starting at 151, but may not share a column with it.
        QVERIFY(room.left() >= ClientFrame::kOutline);
        QVERIFY(room.right() < frame->minimize->x());
        QVERIFY(frame->minimize->geometry().right() < frame->closeButton->x());
        QVERIFY(frame->closeButton->geometry().right() < panel->geometry().right());
        for (QWidget *w :
             {(QWidget *)frame->caption, (QWidget *)frame->minimize, (QWidget *)frame->closeButton})
            QVERIFY(w->geometry().bottom() < panel->y());
    }

private slots:
    void initTestCase() { interfaceFont = QApplication::font(); }
    void init() { makeFrame(); }
    void cleanup()
    {
        // The frame goes first, so that it does not have to react to the font being put back. This
        // also runs after a failed check, which keeps a test's font from leaking into the next
        // one.
        frame.reset();
        QApplication::setFont(interfaceFont);
    }

    void panelKeepsItsPlaceAndSize()
    {
        QCOMPARE(panel->parentWidget(), frame.get());
        const int outline = ClientFrame::kOutline;
        // With an outline of 1 and a bar of 30, the panel sits at (1, 31) and the frame measures
        // 214 by 222.
        QCOMPARE(panel->geometry(), QRect(outline, outline + frame->barHeight(), 212, 190));
        QCOMPARE(frame->size(), QSize(212 + 2 * outline, frame->barHeight() + 190 + 2 * outline));
        QCOMPARE(frame->minimumSize(), frame->maximumSize());
        QVERIFY(frame->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(frame->windowTitle(), QStringLiteral("TARN USB-IO"));
    }

    // The desktop's interface font, from small to large; the caption keeps its point size
    // up to 16 pt and is made smaller only past that, where even its room is too narrow.
    void captionInFull_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("points");
        for (const QString &family :
             {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")})
            for (double points : {8.0, 9.0, 10.0, 11.0, 12.0, 14.0, 16.0})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2 pt").arg(family).arg(points)))
                    << family << points;
        // At this size only the fit and the bold face are checked, since the point size may
        // shrink.
        QTest::newRow("DejaVu Sans 24 pt") << "DejaVu Sans" << 24.0;
    }
    void captionInFull()
    {
        QFETCH(QString, family);
        QFETCH(double, points);
        // The frame from init() was built with the old font. It is dropped so that the new one
        // meets the font at construction; the change on a living frame has its own test.
        frame.reset();
        QFont font(family);
        font.setPointSizeF(points);
        QApplication::setFont(font);
        makeFrame();
        verifyCaptionInFull();
        QVERIFY(frame->caption->font().bold());
        if (points <= 16)
            QCOMPARE(frame->caption->font().pointSizeF(), points);
        QCOMPARE(panel->size(), QSize(212, 190));
    }

    // A desktop may change its font while the window is open.
    void captionFollowsTheInterfaceFont()
    {
        QFont font = QApplication::font();
        font.setPointSizeF(16);
        QApplication::setFont(font);
        // Qt posts some of the work that follows a font change, such as layout requests, so the
        // queue is emptied before any geometry is read.
        QCoreApplication::sendPostedEvents();
        verifyCaptionInFull();
        QCOMPARE(frame->caption->font().pointSizeF(), 16.0);
        QCOMPARE(panel->geometry(), QRect(1, 1 + frame->barHeight(), 212, 190));
        QCOMPARE(frame->height(), frame->barHeight() + 192);
    }

    // Only a left press in the bar, off its buttons, asks the compositor to move the window;
    // presses in the panel, on its controls or on the outline do not.
    void pressInTheBarMovesTheWindow()
    {
        frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
        // Row 0 is the outline and the bar takes rows 1 to barHeight(), so a bar of 30 has its
        // middle at 16 and its bottom row at 30.
        const int middle = 1 + frame->barHeight() / 2;
        const QPoint inPanel = panel->pos();
        const struct
        {
            const char *where;
            QPoint point;
            Qt::MouseButton button;
            int moves;
        } presses[] = {
            {"bar, left end", {1, 1}, Qt::LeftButton, 1},
            {"bar, on the caption", frame->caption->geometry().center(), Qt::LeftButton, 1},
            {"bar, beside the buttons", {frame->minimize->x() - 1, middle}, Qt::LeftButton, 1},
            {"bar, bottom row", {100, frame->barHeight()}, Qt::LeftButton, 1},
            {"bar, right button", {50, middle}, Qt::RightButton, 0},
            {"minimize", frame->minimize->geometry().center(), Qt::LeftButton, 0},
            {"panel, top left", inPanel, Qt::LeftButton, 0},
            {"panel, blank", inPanel + QPoint(100, 20), Qt::LeftButton, 0},
            {"panel, a label", inPanel + panel->Label1->geometry().center(), Qt::LeftButton, 0},
            {"panel, the reading", inPanel + panel->VALUE_Text->geometry().center(), Qt::LeftButton,
             0},
            {"panel, OPEN", inPanel + panel->OpenPort->geometry().center(), Qt::LeftButton, 0},
            {"outline, top", {100, 0}, Qt::LeftButton, 0},
            {"outline, bottom", {100, frame->height() - 1}, Qt::LeftButton, 0},
        };
        for (const auto &press : presses) {
            frame->moves = 0;
            // The events go to the native window, so Qt itself picks the widget under the point.
            // The release ends the mouse grab; without it the next press would go to the widget
            // pressed before.
            QTest::mousePress(frame->windowHandle(), press.button, {}, press.point);
            QTest::mouseRelease(frame->windowHandle(), press.button, {}, press.point);
            QVERIFY2(frame->moves == press.moves, press.where);
        }
    }

    // Read in device pixels: at a font dpi of 144 Qt draws at a ratio of 1.5.
    void outlineAroundTheWindow()
    {
        const QImage image = frame->grab().toImage();
        const QRgb outline = frame->palette().color(QPalette::Shadow).rgb();
        const int right = image.width() - 1;
        const int bottom = image.height() - 1;
        const int middle = image.height() / 2;
        for (const QPoint p : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom),
                               QPoint(right, bottom), QPoint(right / 2, 0),
                               QPoint(right / 2, bottom), QPoint(0, middle), QPoint(right, middle)})
            QCOMPARE(image.pixel(p), outline);
        // Three logical pixels in from the edge: at a ratio of 1.5 this is 4.5, rounded to 5,
        // which is past the outline.
        const int inside = qRound(3 * image.devicePixelRatio());
        QCOMPARE(image.pixel(inside, bottom - inside),
                 frame->palette().color(QPalette::Window).rgb());
    }

    // Minimize and close only: the window has a fixed size.
    void noMaximize()
    {
        // The search goes through the panel's children too, so a tool button added there would
        // also break this count.
        const QList<QToolButton *> buttons = frame->findChildren<QToolButton *>();
        QCOMPARE(buttons.size(), 2);
        for (QToolButton *b : buttons)
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(frame->minimize, Qt::LeftButton);
        QVERIFY(frame->windowState() & Qt::WindowMinimized);
        QCOMPARE(frame->size(), frame->minimumSize());
    }

    void focusOrderOfThePanel()
    {
        frame->show();
        // QApplication::focusWidget() is null until a window of the application is active.
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QCOMPARE(QApplication::focusWidget(), panel->InputID);
        for (QWidget *next :
             {(QWidget *)panel->ComSel, (QWidget *)panel->OpenPort, (QWidget *)panel->InputID}) {
            // Each Tab goes to whichever widget has the focus now, and the third one must wrap
            // round to the start.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void closeRunsThePanelsUnload()
    {
        frame->show();
        panel->OpenPort_Click();
        QVERIFY(serial->open);
        // The panel and the control are read after this click, so closing must hide the frame
        // without deleting it.
        QTest::mouseClick(frame->closeButton, Qt::LeftButton);
        QVERIFY(!frame->isVisible());
        QVERIFY(!serial->open);
        QVERIFY(!panel->refresh_inputs->isActive());
    }
};

QTEST_MAIN(TestFrame)
#include "test_frame.moc"
