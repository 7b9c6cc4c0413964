#pragma once

// The panel's one window. OPEN opens the port typed in ComSel, starts the 50 ms poll and
// switches the board's outputs on; every tick reads the channel typed in InputID, shows it in
// VALUE_Text and drives a random output line. A failure shows "X", its cause in the tooltip.

#include "commcontrol.h"
#include "panelobserver.h"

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

class TARN_Simple : public QWidget
{
    Q_OBJECT
public:
    // Without a control of its own the window uses the machine's serial ports.
    explicit TARN_Simple(std::unique_ptr<board::CommControl> control = nullptr,
                         QWidget *parent = nullptr);
    ~TARN_Simple() override;

    // The controls, in the order the window defines them.
    QPushButton *OpenPort;
    QLineEdit *ComSel;
    QLineEdit *InputID;
    QTimer *refresh_inputs;
    std::unique_ptr<board::CommControl> serial;
    Shape *Shape1;
    QLabel *Label2;
    QLabel *Label1;
    QLabel *VALUE_Text;

    qint16 Occupato = 0;
    // The tick's random source: floats in [0, 1), never seeded. Tests may replace it.
    std::function<float()> Rnd;

    std::optional<qint16> Leggi_Dato(const quint8 &Canale);
    void ScriviDato(const quint8 &Canale, const quint8 &Valore);
    void Abilita_Uscite();

    // The bench features' observer, or none (the default); the window does not own it.
    void setObserver(PanelObserver *observer) { m_observer = observer; }
    PanelObserver *observer() const { return m_observer; }
    bool shortReplyOpen() const { return m_shortReplyOpen; }

public slots:
    void OpenPort_Click();
    void refresh_inputs_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void Form_Unload(bool &Cancel);
    void showReading(qint16 reading);
    void showFailure(const QString &cause);
    void portLost(const QString &cause, bool tell = true);
    void showShortReply(const QByteArray &reply);
    quint8 channelTyped();

    QString m_whyNoReading;
    bool m_shortReplyOpen = false;
    bool m_boxCarriesTicks = false; // the box's own timer ticks; refresh_inputs' would be twice
    bool m_lostUnderBox = false;    // this tick's port was lost while its box was open
    PanelObserver *m_observer = nullptr;
    PanelObserver::Tick *m_tick = nullptr; // the innermost tick running
    bool m_timerTick = false;              // inside a tick that the timer dispatched
    bool m_channelRead = false; // m_channel is InputID's text read, until the text changes
    quint8 m_channel = 0;
    QString m_shown; // the text showReading last gave VALUE_Text, of the reading m_shownValue
    qint16 m_shownValue = 0;
};
