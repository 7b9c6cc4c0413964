// The window under the display settings ctest runs it with (font dpi 96 or 144, scale factor 1
// or 2). Qt keeps 96 logical dpi and draws at a device pixel ratio of dpi / 96 x scale, so every
// control keeps its place in twips and the whole window grows; no caption may be clipped.
#include "support.h"
#include "tarn_simple.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Checks that the window has its designed size and that its controls sit where their twips put
// them, whatever font dpi and scale factor the environment sets. One test compares the window's
// logical size with the pixels it is drawn in. The other goes control by control: first the
// geometry, then whether each caption fits by its font metrics, and for labels also where the
// drawn ink ends. Each case builds a window of its own on a ScriptedControl, so no serial port is
// needed.
class TestScaling : public QObject
{
    Q_OBJECT
private slots:
    void environment()
    {
        TARN_Simple w(std::make_unique<ScriptedControl>());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // For 144 dpi at scale 2 this is 1.5 x 2 = 3. QT_FONT_DPI has to be set: unset it counts
        // as 0, and so does the ratio.
        const double ratio =
            qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0 *
            qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QCOMPARE(w.logicalDpiX(), 96);
        QCOMPARE(w.devicePixelRatioF(), ratio);
        QCOMPARE(w.size(), QSize(212, 190));
        // The grab is in device pixels: 212 x 190 becomes 318 x 285 at a ratio of 1.5.
        QCOMPARE(w.grab().size(), (QSizeF(w.size()) * ratio).toSize());
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<QStringList>("captions"); // the longest each shows
        QTest::newRow("OpenPort") << "OpenPort" << QRect(2160, 120, 855, 345)
                                  << QStringList{"OPEN"};
        QTest::newRow("ComSel") << "ComSel" << QRect(1560, 0, 405, 480) << QStringList{"1", "9"};
        QTest::newRow("InputID") << "InputID" << QRect(2520, 720, 405, 480)
                                 << QStringList{"0", "7"};
        // A frame without text: only its geometry is compared.
        QTest::newRow("Shape1") << "Shape1" << QRect(120, 600, 3015, 2175) << QStringList();
        QTest::newRow("Label2") << "Label2" << QRect(120, 120, 1335, 375)
                                << QStringList{"COM PORT"};
        QTest::newRow("Label1") << "Label1" << QRect(240, 840, 2175, 375)
                                << QStringList{"Lettura canale (0-7):"};
        // a value field holds at most four characters
        QTest::newRow("VALUE_Text")
            << "VALUE_Text" << QRect(240, 1320, 2655, 1215) << QStringList{"9999", "-999", "X"};
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, twips);
        QFETCH(QStringList, captions);
        TARN_Simple w(std::make_unique<ScriptedControl>());
        w.show();
        // 1440 twips make an inch, so at 96 dpi a pixel is 15 twips. OpenPort at 2160, 120 with
        // 855 x 345 must come out at 144, 8 with 57 x 23.
        const double k = w.logicalDpiX() / 1440.0;
        QWidget *control = w.findChild<QWidget *>(name);
        QVERIFY(control);
        const QRect expected(qRound(twips.x() * k), qRound(twips.y() * k),
                             qRound(twips.width() * k), qRound(twips.height() * k));
        QCOMPARE(control->geometry(), expected);

        const QFontMetrics metrics(control->font());
        QRect room = control->contentsRect();
        if (qobject_cast<QPushButton *>(control))
            room.adjust(2, 2, -2, -2); // the button's bevel
        if (qobject_cast<QLineEdit *>(control))
            room.adjust(2, 1, -2, -1); // the frame
        for (const QString &caption : captions) {
            const QRect ink = metrics.boundingRect(caption);
            QVERIFY2(ink.width() <= room.width(), qPrintable(QStringLiteral("%1: %2 wide in %3")
                                                                 .arg(caption)
                                                                 .arg(ink.width())
                                                                 .arg(room.width())));
            // Line edits are exempt here, but the next check holds for them too and allows two
            // pixels more than the room.
            QVERIFY2(metrics.height() <= room.height() || qobject_cast<QLineEdit *>(control),
                     qPrintable(QStringLiteral("%1: %2 high in %3")
                                    .arg(caption)
                                    .arg(metrics.height())
                                    .arg(room.height())));
            QVERIFY(metrics.ascent() + metrics.descent() <= room.height() + 2);

            // Drawn at the device pixel ratio, the caption's ink stays clear of the edges.
            if (auto *label = qobject_cast<QLabel *>(control))
                label->setText(caption);
            else if (auto *box = qobject_cast<QLineEdit *>(control))
                box->setText(caption);
            // In device pixels, so positions found in it are compared with the image's own width,
            // not with the control's.
            const QImage image = control->grab().toImage();
            // Taken near the bottom edge, below the text. Dark pixels count as ink only if this
            // one is light.
            const QColor background = image.pixelColor(image.width() / 2, image.height() - 2);
            // Ends as the column of the rightmost dark pixel, or stays -1 if nothing was drawn,
            // which fails the check for labels.
            int right = -1;
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (image.pixelColor(x, y).lightness() < 100 && background.lightness() > 150)
                        right = std::max(right, x);
            if (qobject_cast<QLabel *>(control)) {
                // The last two columns must be free of ink: in an image 200 wide, ink may reach
                // column 197. Ink beyond that suggests a caption cut off at the edge.
                QVERIFY2(right >= 0 && right < image.width() - 2,
                         qPrintable(QStringLiteral("%1: ink to %2 of %3")
                                        .arg(caption)
                                        .arg(right)
                                        .arg(image.width())));
            }
        }
    }
};

QTEST_MAIN(TestScaling)
#include "test_scaling.moc"
