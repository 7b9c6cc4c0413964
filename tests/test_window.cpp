// The window read back from the real widgets.
#include "support.h"
#include "tarn_simple.h"

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestWindow : public QObject
{
    Q_OBJECT

    static std::unique_ptr<TARN_Simple> makeWindow(ScriptedControl **control = nullptr)
    {
        auto fake = std::make_unique<ScriptedControl>();
        if (control)
            *control = fake.get();
        return std::make_unique<TARN_Simple>(std::move(fake));
    }

private slots:
    void initTestCase() { QCOMPARE(TARN_Simple().logicalDpiX(), 96); }

    void window()
    {
        auto w = makeWindow();
        QCOMPARE(w->objectName(), QStringLiteral("TARN_Simple"));
        QCOMPARE(w->windowTitle(), QStringLiteral("TARN USB-IO"));
        QCOMPARE(w->size(), QSize(212, 190));
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(w->refresh_inputs->interval(), 50);
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(w->Occupato, qint16(0));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("weight");
        QTest::addColumn<int>("alignment");
        const int top = Qt::AlignTop;
        QTest::newRow("OpenPort") << "OpenPort" << QRect(144, 8, 57, 23) << "OPEN" << 13 << 700
                                  << 0;
        QTest::newRow("ComSel") << "ComSel" << QRect(104, 0, 27, 32) << "1" << 21 << 700
                                << int(Qt::AlignCenter);
        QTest::newRow("InputID") << "InputID" << QRect(168, 48, 27, 32) << "0" << 21 << 700
                                 << int(Qt::AlignCenter);
        QTest::newRow("Label2") << "Label2" << QRect(8, 8, 89, 25) << "COM PORT" << 15 << 700
                                << int(Qt::AlignLeft | top);
        QTest::newRow("Label1") << "Label1" << QRect(16, 56, 145, 25)
                                << "Lettura canale (0-7):" << 15 << 700 << int(Qt::AlignLeft | top);
        QTest::newRow("VALUE_Text") << "VALUE_Text" << QRect(16, 88, 177, 81) << "" << 64 << 400
                                    << int(Qt::AlignHCenter | top);
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        QFETCH(int, weight);
        QFETCH(int, alignment);
        auto w = makeWindow();
        auto *control = w->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        const QFont font = control->font();
        QCOMPARE(font.family(), QStringLiteral("Arial"));
        QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
        QCOMPARE(font.weight(), weight);
        QCOMPARE(QFontInfo(font).pixelSize(), pixels);
        // Arial itself or its metric twin: the layout was drawn for Arial's widths.
        QVERIFY2(QStringList({"Arial", "Liberation Sans"}).contains(QFontInfo(font).family()),
                 qPrintable(QFontInfo(font).family()));
        if (auto *label = qobject_cast<QLabel *>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(int(label->alignment()), alignment);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        } else if (auto *box = qobject_cast<QLineEdit *>(control)) {
            QCOMPARE(box->text(), text);
            QCOMPARE(int(box->alignment()), alignment);
            QCOMPARE(box->maxLength(), 32767); // no limit of its own
            QVERIFY(!box->validator());
        } else {
            auto *button = qobject_cast<QPushButton *>(control);
            QVERIFY(button);
            QCOMPARE(button->text(), text);
            QVERIFY(!button->isDefault() && !button->autoDefault());
        }
    }

    void exactPointSizes()
    {
        auto w = makeWindow();
        QCOMPARE(w->OpenPort->font().pointSizeF(), 9.75);
        QCOMPARE(w->Label2->font().pointSizeF(), 11.25);
        QCOMPARE(w->ComSel->font().pointSizeF(), 15.75);
        QCOMPARE(w->VALUE_Text->font().pointSizeF(), 48.0);
    }

    void shapeFramesWithoutHiding()
    {
        auto w = makeWindow();
        QCOMPARE(w->Shape1->geometry(), QRect(8, 40, 201, 145));
        QVERIFY(w->Shape1->testAttribute(Qt::WA_TransparentForMouseEvents));
        QList<QWidget *> widgets = w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(widgets.first(), w->Shape1); // stacked beneath every control

        w->VALUE_Text->setText(QStringLiteral("888"));
        const QImage image = w->grab().toImage();
        const QColor background = w->palette().color(QPalette::Window);
        const QColor line = w->palette().color(QPalette::WindowText);
        for (const QPoint p : {QPoint(8, 40), QPoint(208, 40), QPoint(8, 184), QPoint(208, 184),
                               QPoint(100, 40), QPoint(8, 120)})
            QCOMPARE(image.pixelColor(p), line);
        QCOMPARE(image.pixelColor(9, 41), background);   // a thin line
        QCOMPARE(image.pixelColor(12, 170), background); // a transparent inside
        bool digitsShown = false; // the reading inside the frame is drawn over it
        for (int y = 88; y < 169 && !digitsShown; ++y)
            for (int x = 16; x < 193 && !digitsShown; ++x)
                digitsShown = image.pixelColor(x, y) == line;
        QVERIFY(digitsShown);
    }

    void focusAndTabOrder()
    {
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QCOMPARE(QApplication::focusWidget(), w->InputID);
        for (QWidget *next :
             {(QWidget *)w->ComSel, (QWidget *)w->OpenPort, (QWidget *)w->InputID}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void enterPressesOnlyAFocusedOpen()
    {
        ScriptedControl *control;
        auto w = makeWindow(&control);
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        for (QLineEdit *box : {w->InputID, w->ComSel}) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
        }
        QVERIFY(!control->open);
        QVERIFY(control->writes.isEmpty());
        QVERIFY(!w->refresh_inputs->isActive());

        // Tab twice from the channel box reaches OPEN; then each key presses it once.
        w->InputID->setFocus();
        QTest::keyClick(w->InputID, Qt::Key_Tab);
        QTest::keyClick(w->ComSel, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->OpenPort);
        int presses = 0;
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            QTest::keyClick(w->OpenPort, key);
            QCOMPARE(control->writes.count(QByteArray("bit_set 9 1\r")), ++presses);
        }
        QVERIFY(control->open);
        QVERIFY(w->refresh_inputs->isActive());
    }

    void boxesTakeAnyText()
    {
        auto w = makeWindow();
        w->show();
        QTest::keyClicks(w->InputID, QStringLiteral("abc"));
        QCOMPARE(w->InputID->text(), QStringLiteral("0abc"));
    }
};

QTEST_MAIN(TestWindow)
#include "test_window.moc"
