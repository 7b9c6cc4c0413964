#pragma once

// The control socket: a local socket (a socket file on Unix, a pipe on Windows) only its user
// can reach, over which scripts follow the readings and ask the panel for things. UTF-8 JSON,
// one object a line, both ways (docs/control.md).
//
// listen      checks the path (controlpath.h) and listens there; false, with the cause in
//             *error, when it is refused or the system fails.
// close       ends every client and removes the socket file.
// publish     hands the server a row as the readings log gets it: every subscribed client
//             gets it as one line; `get` answers with the last one. Nothing is written when no
//             client subscribed. Never waits for a client: one whose queue passes kMaxQueued is
//             told why and dropped.
// setHandler  what answers channel, open, identity and stats; a command without one answers
//             that it is not available. A handler runs on the server's thread while a request
//             is read; what it returns (its error, or fields added to the reply) is the reply.
//             Channel's value has been checked by then: a whole number 0 to kMaxChannel. A
//             Failure it throws is the reply's error; it may run an event loop of its own.
// setStartNs  where elapsed_ms counts from, on the monotonic clock (the log's start; until
//             set, the server's making).
//
// Bad input harms only the client that sent it: a line that is not a JSON object, an unknown
// command, a wrong type or a value out of range gets an error line, and the client stays; a
// line over kMaxLine bytes gets one too, and the client is closed. A client sending without
// pause is read kLinesAPass lines at a time, between other events (ticks among them); what it
// has sent beyond kReadBuffer stays in the system until then.

#include "readingslog.h"

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace panel {

class ControlServer : public QObject
{
    Q_OBJECT
public:
    enum class Command { Channel, Open, Identity, Stats };
    struct Reply
    {
        QString error;      // null: ok
        QJsonObject fields; // added to the reply
    };
    using Handler = std::function<Reply(const QJsonObject &request)>;

    // The longest request line, its line end not counted.
    static constexpr qint64 kMaxLine = 64 * 1024;
    // What the server reads ahead of the request being answered: a longest line and its end.
    static constexpr qint64 kReadBuffer = 2 * kMaxLine;
    // Bytes waiting in a client's write buffer (bytesToWrite(), past what the system holds)
    // before it is dropped: about a minute of rows, for a script that pauses now and then.
    static constexpr qint64 kMaxQueued = 256 * 1024;
    // Lines read from one client before others and the ticks have their turn.
    static constexpr int kLinesAPass = 16;
    // Clients at once; one more is told so and closed.
    static constexpr int kMaxClients = 32;
    // How long a dropped client has to read the reason before its connection is cut.
    static constexpr int kDropGraceMs = 5000;
    // The channel box's range: what it converts to a byte.
    static constexpr int kMaxChannel = 255;

    explicit ControlServer(QObject *parent = nullptr);
    ~ControlServer() override;

    bool listen(const QString &path, QString *error);
    QString name() const; // where it listens; empty when not
    void close();
    void setStartNs(qint64 ns) { m_startNs = ns; }
    void setHandler(Command command, Handler handler);
    void publish(const ReadingsLog::Row &row);

    int clients() const;     // connected, dropped ones not counted
    int subscribers() const; // of those, the ones that subscribed

    // A row as a line of the socket, line end included.
    static QByteArray rowLine(const ReadingsLog::Row &row, qint64 startNs);

    struct Client;

private:
    void accept();
    void readFrom(Client *client);
    bool readLines(Client *client); // true when more may wait
    void answer(Client *client, const QByteArray &line);
    Reply request(const QString &cmd, const QJsonObject &request);
    void send(Client *client, const QByteArray &line);
    void drop(Client *client, const QString &why);
    void forget(QLocalSocket *socket);
    Client *clientOf(QLocalSocket *socket) const;

    QLocalServer *m_server = nullptr;
    std::vector<std::unique_ptr<Client>> m_clients;
    Handler m_handlers[4];
    std::optional<ReadingsLog::Row> m_last;
    int m_depth = 0;                    // passes over a client's lines running, nested ones too
    std::vector<QLocalSocket *> m_gone; // clients gone meanwhile, forgotten after them
    qint64 m_startNs = 0;
};

} // namespace panel
