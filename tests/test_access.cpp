// What a screen reader learns from the window, read through Qt's accessibility interfaces of
// the real widgets.
#include "support.h"
#include "tarn_simple.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Builds real windows over a scripted port and asks Qt's accessibility layer what the controls
// under test announce. The helper turns a widget into its interface and asserts that there is one;
// Qt owns the interface, so the tests never delete it. A data table pairs controls with their
// expected role, name and naming label. The other tests follow a failed open and then a good
// reading, and compare the window's picture with and without label buddies.
static QAccessibleInterface *accessible(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    Q_ASSERT(iface);
    return iface;
}

class TestAccess : public QObject
{
    Q_OBJECT

private slots:
    void named_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("port box by its label")
            << "ComSel" << int(QAccessible::EditableText) << "COM PORT"
            << "Label2";
        QTest::newRow("channel box by its label")
            << "InputID" << int(QAccessible::EditableText) << "Lettura canale (0-7):"
            << "Label1";
        QTest::newRow("button by its caption") << "OpenPort" << int(QAccessible::Button) << "OPEN"
                                               << "";
        QTest::newRow("reading, empty at start")
            << "VALUE_Text" << int(QAccessible::StaticText) << ""
            << "";
    }
    void named()
    {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QString, label);
        TARN_Simple w(std::make_unique<ScriptedControl>());
        w.show();
        QAccessibleInterface *iface = accessible(w.findChild<QWidget *>(control));
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Accelerator), QString()); // no access key
        // OPEN and the reading take their names from their own text, so their rows leave the label
        // empty and skip this check.
        if (!label.isEmpty()) {
            const auto labels = iface->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            // Comparing the object, not just the text, proves that the name is tied to this very
            // label.
            QCOMPARE(labels.first().first->object(), w.findChild<QLabel *>(label));
        }
    }

    void boxesKeepTheirText()
    {
        TARN_Simple w(std::make_unique<ScriptedControl>());
        w.ComSel->setText(QStringLiteral("3"));
        // The name comes from the label, so what was typed has to reach the reader as the value.
        QCOMPARE(accessible(w.ComSel)->text(QAccessible::Value), QStringLiteral("3"));
        QCOMPARE(accessible(w.InputID)->text(QAccessible::Value), QStringLiteral("0"));
    }

    void readingAndItsFailure()
    {
        auto fake = std::make_unique<ScriptedControl>();
        // The window takes over the control; this plain pointer is good only while w lives.
        ScriptedControl *control = fake.get();
        auto w = std::make_unique<TARN_Simple>(std::move(fake));
        QAccessibleInterface *reading = accessible(w->VALUE_Text);

        w->ComSel->setText(QStringLiteral("40000"));
        w->OpenPort_Click();
        QCOMPARE(reading->text(QAccessible::Name), QStringLiteral("X"));
        QCOMPARE(reading->text(QAccessible::Description),
                 QStringLiteral("port number: 40000 is out of range"));

        w->ComSel->setText(QStringLiteral("1"));
        w->OpenPort_Click();
        // "ADC0:512\r" is 9 bytes, and five dots bring it to the 14 at which a read stops waiting.
        control->replies << QList<QByteArray>{QByteArray("ADC0:512\r").leftJustified(14, '.')};
        w->refresh_inputs_Timer();
        QCOMPARE(reading->text(QAccessible::Name), QStringLiteral("512"));
        // A good reading also has to clear the description, or the reader would go on announcing
        // the old failure.
        QCOMPARE(reading->text(QAccessible::Description), QString());
    }

    // The labels name the boxes and nothing on screen changes.
    void looksAsWithoutNames()
    {
        TARN_Simple named(std::make_unique<ScriptedControl>());
        TARN_Simple plain(std::make_unique<ScriptedControl>());
        plain.Label1->setBuddy(nullptr);
        plain.Label2->setBuddy(nullptr);
        // Neither window is shown, so a blinking cursor cannot make the pictures differ.
        QCOMPARE(named.grab().toImage(), plain.grab().toImage());
    }
};

QTEST_MAIN(TestAccess)
#include "test_access.moc"
