/*
 * Accepts clients on a local socket, reads their requests line by line and answers in lines of
 * JSON, while rows given to publish go out to the clients that subscribed. A request passes from
 * accept through readFrom, readLines and answer to request, which picks the handler; replies and
 * rows leave through send, which drops a client that lets too much pile up. Handlers may run event
 * loops, so passes can nest: m_depth counts them, and a client that disconnects is marked dropped
 * at once but erased by forget only when no pass runs.
 */
#include "controlserver.h"
#include "controlpath.h"
#include "failure.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace panel {

// Held by unique_ptr, so a Client * used by a running pass stays good when accept adds to
// m_clients meanwhile.
struct ControlServer::Client
{
    QLocalSocket *socket = nullptr;
    bool subscribed = false;
    bool dropped = false; // told why and closing: nothing more is read or sent
    bool reading = false; // a pass over its lines runs or is queued
};

ControlServer::ControlServer(QObject *parent)
    : QObject(parent), m_startNs(ReadingsLog::now(ReadingsLog::Event::Read).steadyNs)
{
}

ControlServer::~ControlServer()
{
    // Closed here, while m_clients still exists; QObject would delete the child server only after
    // the members were gone.
    close();
}

bool ControlServer::listen(const QString &path, QString *error)
{
    // The old socket goes first: listening again on the same path would otherwise find this very
    // server answering there and be refused. A refusal therefore leaves the server listening
    // nowhere.
    close();
    const QString name = prepareControlPath(path, error);
    if (name.isEmpty())
        return false;
    // Held by unique_ptr until everything has succeeded, so both failures below delete it; after
    // release its parent owns it.
    auto server = std::make_unique<QLocalServer>(this);
    // Takes effect only when set before listen.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        *error = path + QStringLiteral(": ") + server->errorString();
        return false;
    }
    if (!restrictControlPath(server->fullServerName(), error))
        return false; // the server closes and removes its socket
    connect(server.get(), &QLocalServer::newConnection, this, &ControlServer::accept);
    m_server = server.release();
    return true;
}

QString ControlServer::name() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void ControlServer::close()
{
    for (const auto &client : m_clients) {
        // Disconnected first, so that abort cannot call the lambdas made in accept while m_clients
        // is being walked. The sockets are children of the server, so they are dealt with before
        // it is deleted.
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
    }
    m_clients.clear();
    delete m_server; // removes the socket file
    m_server = nullptr;
}

void ControlServer::setHandler(Command command, Handler handler)
{
    m_handlers[int(command)] = std::move(handler);
}

int ControlServer::clients() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(),
                             [](const auto &c) { return !c->dropped; }));
}

int ControlServer::subscribers() const
{
    return int(std::count_if(m_clients.begin(), m_clients.end(),
                             [](const auto &c) { return c->subscribed && !c->dropped; }));
}

// Null once the client has been forgotten or closed. Queued calls carry the socket's address and
// look it up here before using it, so they do nothing for a client that went in the meantime.
ControlServer::Client *ControlServer::clientOf(QLocalSocket *socket) const
{
    for (const auto &client : m_clients)
        if (client->socket == socket)
            return client.get();
    return nullptr;
}

void ControlServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setReadBufferSize(kReadBuffer); // the rest waits in the system
        m_clients.push_back(std::make_unique<Client>());
        Client *client = m_clients.back().get();
        client->socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (Client *c = clientOf(socket); c && !c->reading)
                readFrom(c);
        });
        // Forgotten later, not in the signal: it may come from within a send or a drop.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // Marked at once, so a pass under way stops before its next line and send writes
            // nothing more.
            if (Client *c = clientOf(socket))
                c->dropped = true;
            QMetaObject::invokeMethod(
                this, [this, socket] { forget(socket); }, Qt::QueuedConnection);
        });
        // The new client is counted already: with 32 connected, the next makes 33 and is turned
        // away. Bytes that came before readyRead was connected raise no signal of their own, so
        // they are read here.
        if (clients() > kMaxClients)
            drop(client, QStringLiteral("%1 clients already").arg(kMaxClients));
        else if (socket->bytesAvailable() > 0)
            readFrom(client);
    }
}

void ControlServer::forget(QLocalSocket *socket)
{
    if (m_depth > 0) { // a request is being answered, perhaps this client's
        m_gone.push_back(socket);
        return;
    }
    const auto gone = std::find_if(m_clients.begin(), m_clients.end(),
                                   [socket](const auto &c) { return c->socket == socket; });
    // close() may have removed the client before this queued call ran.
    if (gone == m_clients.end())
        return;
    socket->deleteLater();
    m_clients.erase(gone);
}

void ControlServer::readFrom(Client *client)
{
    // A handler may run an event loop of its own (a message box): meanwhile this client's
    // further lines wait for this pass, and no client is forgotten beneath it.
    client->reading = true;
    ++m_depth;
    const bool more = readLines(client);
    --m_depth;
    // Until the queued pass runs, reading stays true, so a readyRead in between starts no second
    // pass.
    if (more) { // read on after the events queued meanwhile: the ticks have their turn
        QMetaObject::invokeMethod(
            this,
            [this, socket = client->socket] {
                if (Client *c = clientOf(socket))
                    readFrom(c);
            },
            Qt::QueuedConnection);
    } else {
        client->reading = false;
    }
    // Only the outermost pass clears up, with m_depth at 0 so that forget really erases. This
    // client may be among those that go, so nothing after this may use it.
    if (m_depth == 0)
        for (QLocalSocket *socket : std::exchange(m_gone, {}))
            forget(socket);
}

bool ControlServer::readLines(Client *client)
{
    QLocalSocket *socket = client->socket;
    for (int n = 0; n < kLinesAPass; ++n) {
        // Looked at before each line, since answering the one before may have dropped the client
        // or let it disconnect.
        if (client->dropped)
            return false;
        if (!socket->canReadLine()) {
            // An unfinished line of 65536 bytes may still end within the bound; with one more it
            // cannot. The read buffer holds twice kMaxLine, so the count can get this far.
            if (socket->bytesAvailable() > kMaxLine)
                drop(client, QStringLiteral("a line over %1 bytes").arg(kMaxLine));
            return false;
        }
        const QByteArray line = socket->readLine(kMaxLine + 2); // the line, its end, Qt's nul
        if (!line.endsWith('\n')) {
            drop(client, QStringLiteral("a line over %1 bytes").arg(kMaxLine));
            return false;
        }
        answer(client, line);
    }
    return true;
}

// Compact JSON has its line breaks escaped, so the one added here is the only one and ends the
// message. The get reply in answer relies on this exact ending.
static QByteArray replyLine(QJsonObject reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

void ControlServer::answer(Client *client, const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty())
        return; // a blank line, as a person at a terminal sends
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    QJsonObject reply;
    Reply result;
    if (parsed.error != QJsonParseError::NoError) {
        result.error = QStringLiteral("not JSON: ") + parsed.errorString();
    } else if (!document.isObject()) {
        result.error = QStringLiteral("not a JSON object");
    } else {
        const QJsonObject request = document.object();
        // Sent back as it came, whatever its JSON type, so a client can match replies to requests.
        // A line that is not a JSON object gets no id back.
        if (request.contains(u"id"))
            reply[u"id"] = request[u"id"];
        const QJsonValue cmd = request[u"cmd"];
        if (!cmd.isString()) {
            result.error = QStringLiteral("cmd: a string is needed");
        } else {
            reply[u"cmd"] = cmd;
            // Done here and not in request, because it changes the client, which request is not
            // given.
            if (cmd.toString() == u"subscribe")
                client->subscribed = true;
            else
                result = this->request(cmd.toString(), request);
        }
    }
    // Null, not empty, means success; request puts words into a handler's error that is empty but
    // not null.
    reply[u"ok"] = result.error.isNull();
    if (!result.error.isNull())
        reply[u"error"] = result.error;
    // Whatever is in the reply by now stays: a handler's field named id or ok does not replace it.
    for (auto i = result.fields.begin(); i != result.fields.end(); ++i)
        if (!reply.contains(i.key()))
            reply[i.key()] = i.value();
    QByteArray out = replyLine(reply);
    // The row goes in as text because a QJsonObject would sort its keys. The reply loses its brace
    // and line end, the row loses its line end, and both are put back: {"cmd":"get","ok":true}
    // becomes {"cmd":"get","ok":true,"row":{...}}. m_last holds a row here, since request gives an
    // error otherwise.
    if (reply[u"cmd"].toString() == u"get" && result.error.isNull()) {
        out.chop(2); // "}\n"
        out += ",\"row\":" + rowLine(*m_last, m_startNs).chopped(1) + "}\n";
    }
    send(client, out);
}

ControlServer::Reply ControlServer::request(const QString &cmd, const QJsonObject &request)
{
    // In the order of Command: the position found here is the index into m_handlers, where
    // setHandler stored by the enum's number. "identity" is at 2, as Command::Identity is.
    static const QString names[] = {QStringLiteral("channel"), QStringLiteral("open"),
                                    QStringLiteral("identity"), QStringLiteral("stats")};
    if (cmd == u"get") // the row is added to the reply's text, in the log's order
        return {m_last ? QString() : QStringLiteral("no row yet"), {}};
    const auto known = std::find(std::begin(names), std::end(names), cmd);
    if (known == std::end(names))
        return {QStringLiteral("unknown command: ") + cmd, {}};
    if (*known == u"channel") {
        const QJsonValue value = request[u"value"];
        if (!value.isDouble())
            return {QStringLiteral("value: a number is needed"), {}};
        const double v = value.toDouble();
        // 3.0 passes as 3; 3.5, -1 and 256 are refused.
        if (v != std::floor(v) || v < 0 || v > kMaxChannel)
            return {QStringLiteral("value: a whole number from 0 to %1 is needed").arg(kMaxChannel),
                    {}};
    }
    const Handler &handler = m_handlers[known - std::begin(names)];
    if (!handler)
        return {cmd + QStringLiteral(": not available here"), {}};
    // No exception leaves the request: it becomes the reply's error.
    try {
        Reply reply = handler(request);
        if (!reply.error.isNull() && reply.error.isEmpty())
            reply.error = cmd + QStringLiteral(": failed");
        return reply;
    } catch (const common::Failure &e) {
        return {e.cause(), {}};
    } catch (const std::exception &e) {
        return {cmd + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()), {}};
    }
}

void ControlServer::send(Client *client, const QByteArray &line)
{
    if (client->dropped)
        return;
    // What waits and the new line count together: with 262000 bytes waiting, a line of 144 still
    // goes and one of 145 drops the client.
    if (client->socket->bytesToWrite() + line.size() > kMaxQueued) {
        drop(client,
             QStringLiteral("over %1 bytes waiting for this client to read").arg(kMaxQueued));
        return;
    }
    client->socket->write(line);
}

void ControlServer::drop(Client *client, const QString &why)
{
    // Written past the bound: the reason comes after what waits, for a client that reads again.
    client->dropped = true;
    QLocalSocket *socket = client->socket;
    socket->write(replyLine({{QStringLiteral("ok"), false},
                             {QStringLiteral("error"), why + QStringLiteral(": closing")},
                             {QStringLiteral("closing"), true}}));
    // Without this cut, a client that never reads would keep the connection open for good. The
    // socket is the timer's context, so if it is deleted sooner the call falls away.
    QTimer::singleShot(kDropGraceMs, socket, &QLocalSocket::abort);
    socket->disconnectFromServer(); // once what waits is written
}

static void appendString(QByteArray &line, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    line += '"';
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (uchar(c) < 0x20) {
            line += "\\u00";
            line += hex[uchar(c) >> 4];
            line += hex[uchar(c) & 15];
        } else {
            line += c;
        }
    }
    line += '"';
}

QByteArray ControlServer::rowLine(const ReadingsLog::Row &row, qint64 startNs)
{
    // Indexed by the event's number, so the order must follow ReadingsLog::Event, and an event
    // added there needs its name here.
    static const char *const events[] = {"open", "read", "close", "reopen"};
    // The log's fields in the log's order; where the log's field is empty, null.
    QByteArray line;
    line.reserve(256);
    // The key brings its own punctuation, the opening brace included, so the field written first
    // must stay first.
    const auto text = [&line](const char *key, const QString &field) {
        line += key;
        if (field.isEmpty())
            line += "null";
        else
            appendString(line, ReadingsLog::oneLine(field));
    };
    const auto number = [&line](const char *key, qint64 n) {
        line += key;
        line += n >= 0 ? QByteArray::number(n) : QByteArray("null");
    };
    // A number where the field holds one (a reading, a channel that converted); else the text,
    // or null where the field may hold only a number.
    const auto numeric = [&](const char *key, const QString &field, bool orText) {
        // A channel of 7 is written as 7, one of abc as "abc" and an empty one as null; a reading
        // that is no number is null.
        bool isNumber = false;
        const int n = field.toInt(&isNumber);
        if (isNumber || !orText) {
            line += key;
            line += isNumber ? QByteArray::number(n) : QByteArray("null");
        } else {
            text(key, field);
        }
    };
    text("{\"time\":", ReadingsLog::localTime(row.wallMs));
    // Whole milliseconds, cut toward zero: 1999999 ns after the start gives 1. A row stamped a
    // millisecond or more before the start comes out negative and is written as null.
    number(",\"elapsed_ms\":", (row.steadyNs - startNs) / 1000000);
    line += ",\"event\":\"";
    line += events[int(row.event)];
    line += '"';
    text(",\"port\":", row.port);
    numeric(",\"channel\":", row.channel, true);
    numeric(",\"reading\":", row.reading, false);
    text(",\"cause\":", row.cause);
    number(",\"output_line\":", row.line);
    number(",\"output_level\":", row.level);
    if (!row.limit.isEmpty()) // a panel with limits: the log's last column
        text(",\"limit\":", row.limit);
    line += "}\n";
    return line;
}

void ControlServer::publish(const ReadingsLog::Row &row)
{
    // Kept even when nobody subscribed, since get answers from it.
    m_last = row;
    if (subscribers() == 0)
        return;
    const QByteArray line = rowLine(row, m_startNs);
    // send may drop a client here, but erasing it waits for a queued forget, so the loop's
    // iterators stay good.
    for (const auto &client : m_clients)
        if (client->subscribed)
            send(client.get(), line);
}

} // namespace panel
