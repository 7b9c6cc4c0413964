#pragma once

// The panel's one window. OPEN opens the port typed in ComSel, starts the 50 ms poll and
// switches the board's outputs on; every tick reads the channel typed in InputID, shows it in
// VALUE_Text and drives a random output line. A failure shows "X", its cause in the tooltip.
// The polling itself is the cycle's (pollingcycle.h), which the run without a window uses too:
// the window is its view, the short-reply box and the box's ticks its own.

#include "commcontrol.h"
#include "panelobserver.h"
#include "pollingcycle.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// A thin solid rectangle outline with a transparent inside, drawn beneath the controls.
class Shape : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override;
};

class TARN_Simple : public QWidget, private PollingCycle::View
{
    Q_OBJECT
    PollingCycle m_cycle; // first: the members below that poll are its own

public:
    // Without a control of its own the window uses the machine's serial ports.
    explicit TARN_Simple(std::unique_ptr<board::CommControl> control = nullptr,
                         QWidget *parent = nullptr);
    ~TARN_Simple() override;

    // The controls, in the order the window defines them.
    QPushButton *OpenPort;
    QLineEdit *ComSel;
    QLineEdit *InputID;
    QTimer *const refresh_inputs;
    std::unique_ptr<board::CommControl> &serial;
    Shape *Shape1;
    QLabel *Label2;
    QLabel *Label1;
    QLabel *VALUE_Text;

    qint16 &Occupato;
    // The tick's random source: floats in [0, 1), never seeded. Tests may replace it.
    std::function<float()> &Rnd;

    std::optional<qint16> Leggi_Dato(const quint8 &Canale);
    void ScriviDato(const quint8 &Canale, const quint8 &Valore);
    void Abilita_Uscite();

    // The bench features' observer, or none (the default); the window does not own it.
    void setObserver(PanelObserver *observer) { m_cycle.setObserver(observer); }
    PanelObserver *observer() const { return m_cycle.observer(); }
    // What polls, and what the window shows of.
    PollingCycle &cycle() { return m_cycle; }

public slots:
    void OpenPort_Click();
    void refresh_inputs_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void Form_Unload(bool &Cancel);
    QString portText() override;
    void setPortText(const QString &text) override;
    void showReading(qint16 reading) override;
    void showFailure(const QString &cause) override;
    bool showShortReply(const QByteArray &reply) override;

    bool m_shortReplyOpen = false;
    QString m_shown; // the text showReading last gave VALUE_Text, of the reading m_shownValue
    qint16 m_shownValue = 0;
};
