// The window's own title bar, as Wayland desktops get it, around the real panel.
#include "clientframe.h"
#include "support.h"
#include "tarn_simple.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

class TestFrame : public QObject
{
    Q_OBJECT

    ScriptedControl *serial = nullptr;
    TARN_Simple *panel = nullptr;
    std::unique_ptr<ClientFrame> frame;

private slots:
    void init()
    {
        auto fake = std::make_unique<ScriptedControl>();
        serial = fake.get();
        panel = new TARN_Simple(std::move(fake));
        frame = std::make_unique<ClientFrame>(panel);
    }
    void cleanup() { frame.reset(); }

    void panelKeepsItsPlaceAndSize()
    {
        QCOMPARE(panel->parentWidget(), frame.get());
        QCOMPARE(panel->size(), QSize(212, 190));
        QCOMPARE(panel->geometry().bottomRight(), frame->rect().bottomRight());
        QCOMPARE(frame->minimumSize(), frame->maximumSize());
        QVERIFY(frame->windowFlags() & Qt::FramelessWindowHint);
    }

    void captionInFull()
    {
        QCOMPARE(frame->windowTitle(), QStringLiteral("TARN USB-IO"));
        QCOMPARE(frame->caption->text(), QStringLiteral("TARN USB-IO"));
        const QRect room = frame->caption->geometry();
        QVERIFY(room.right() < frame->minimize->x());
        QVERIFY2(frame->caption->fontMetrics().horizontalAdvance(frame->caption->text()) <=
                     room.width(),
                 qPrintable(QString::number(room.width())));
    }

    // Minimize and close only: the window has a fixed size.
    void noMaximize()
    {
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
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QCOMPARE(QApplication::focusWidget(), panel->InputID);
        for (QWidget *next :
             {(QWidget *)panel->ComSel, (QWidget *)panel->OpenPort, (QWidget *)panel->InputID}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void closeRunsThePanelsUnload()
    {
        frame->show();
        panel->OpenPort_Click();
        QVERIFY(serial->open);
        QTest::mouseClick(frame->closeButton, Qt::LeftButton);
        QVERIFY(!frame->isVisible());
        QVERIFY(!serial->open);
        QVERIFY(!panel->refresh_inputs->isActive());
    }
};

QTEST_MAIN(TestFrame)
#include "test_frame.moc"
