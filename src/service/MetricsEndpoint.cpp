#include "service/MetricsEndpoint.h"

#include "core/settings/Settings.h"
#include "platform/FreeMemory.h"
#include "platform/Gzip.h"
#include "platform/PasswordHash.h"
#include "service/BuildInfo.h"
#include "service/MetricsText.h"
#include "service/WebConfig.h"

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cctype>
#include <functional>
#include <unordered_map>

// Between the threads: the snapshot of the last finished pass, handed over by the monitor's
// thread, and the bodies made of it for the scrapes. A body is made only when a scrape asks for
// it, once per snapshot: the plain text for any scrape, its gzip form only for one that takes
// gzip. Scrapes that come before the next snapshot share them.
struct MetricsShared {
    QMutex mutex;
    std::shared_ptr<const MetricsSnapshot> latest = std::make_shared<const MetricsSnapshot>();
    quint64 latestId = 1; // counts the snapshots published
    QByteArray body;      // the plain text of bodyId's snapshot
    quint64 bodyId = 0;
    QByteArray gzipped; // the gzip form of gzippedId's body (empty when it could not be made)
    quint64 gzippedId = 0;
    quint64 generation = 0; // counts the bodies made
    quint64 renders = 0;    // plain bodies made
    quint64 compressions = 0;
    bool gzipWanted = false; // a waiting scrape takes gzip
    bool renderQueued = false;
    QObject* renderer = nullptr; // lives on the render thread
    std::function<void()> made;  // tells the endpoint's thread that a body is made

    // Under the mutex: a render of what the waiting scrapes need, unless one is queued.
    void queueRender() {
        if (renderQueued) return;
        renderQueued = true;
        QMetaObject::invokeMethod(renderer, [this] { render(); });
    }

    // On the render thread: the bodies that waiting scrapes asked for, of the newest snapshot.
    void render() {
        std::shared_ptr<const MetricsSnapshot> snapshot;
        quint64 id = 0;
        bool text = false;
        bool gzip = false;
        QByteArray plain;
        std::function<void()> tell;
        {
            QMutexLocker lock(&mutex);
            tell = made;
            renderQueued = false;
            snapshot = latest;
            id = latestId;
            text = bodyId != id;
            gzip = gzipWanted && gzippedId != id;
            gzipWanted = false;
            if (!text) plain = body;
        }
        if (text) {
            plain = metricsText(*snapshot);
            snapshot.reset();
            QMutexLocker lock(&mutex);
            // Kept even when a newer snapshot came meanwhile: the scrapes that asked for it wait.
            if (id > bodyId) {
                body = plain;
                bodyId = id;
                ++generation;
            }
            ++renders;
        }
        if (gzip) {
            QByteArray compressed = gzipCompress(plain);
            QMutexLocker lock(&mutex);
            if (id > gzippedId) {
                gzipped = std::move(compressed);
                gzippedId = id;
            }
            ++compressions;
        }
        if (tell) tell();
    }
};

bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* error) {
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon < 0 ? QString() : text.left(colon);
    const QString portText = colon < 0 ? QString() : text.mid(colon + 1);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = portText.toUInt(&ok, 10);
    if (colon < 0 || !ok || number > 65535 || portText.startsWith(u'+')) {
        *error = QStringLiteral("\"%1\" is not ADDRESS:PORT (a port from 0 to 65535)").arg(text);
        return false;
    }
    QHostAddress parsed;
    if (colon == 0) {
        // ":PORT", as Prometheus's exporters take it: every address, IPv4 and IPv6.
        parsed = QHostAddress(QHostAddress::Any);
    } else if (!parsed.setAddress(host)) {
        *error = QStringLiteral("\"%1\" is not an IP address").arg(host);
        return false;
    }
    *address = parsed;
    *port = quint16(number);
    return true;
}

namespace {

// A request's head as far as the endpoint needs it.
struct Request {
    QByteArray method;
    QByteArray target;
    int major = 1;
    int minor = 1;
    QByteArray connection;
    QByteArray acceptEncoding;
    QByteArray authorization;
    bool hasBody = false;
};

enum class Parse { More, Done, Bad, TooLarge };

constexpr qsizetype kMaxHead = 16 * 1024;

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (!isTokenChar(c)) return false;
    return true;
}

// The head at the start of input (blank lines before it skipped); *consumed: its length.
Parse parseRequest(const QByteArray& input, Request* request, qsizetype* consumed) {
    qsizetype start = 0;
    while (start < input.size() && (input[start] == '\r' || input[start] == '\n'))
        ++start;
    QList<QByteArrayView> lines;
    qsizetype at = start;
    for (;;) {
        const qsizetype newline = input.indexOf('\n', at);
        if (newline < 0 || newline - start > kMaxHead)
            return input.size() - start > kMaxHead ? Parse::TooLarge : Parse::More;
        QByteArrayView line(input.constData() + at, newline - at);
        if (line.endsWith('\r')) line.chop(1);
        at = newline + 1;
        if (line.isEmpty()) break;
        lines.append(line);
    }
    *consumed = at;
    if (lines.isEmpty()) return Parse::Bad;
    Request r;
    const QList<QByteArray> parts = lines[0].toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) return Parse::Bad;
    const QByteArray& version = parts[2];
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return Parse::Bad;
    r.method = parts[0];
    r.target = parts[1];
    r.major = version[5] - '0';
    r.minor = version[7] - '0';
    const auto add = [](QByteArray& to, QByteArrayView value) {
        if (!to.isEmpty()) to += ", ";
        to += value.toByteArray();
    };
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A folded line or a blank before the colon: refused, as RFC 9112 asks.
        if (colon <= 0 || !isToken(line.first(colon))) return Parse::Bad;
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name == "connection") {
            add(r.connection, value);
        } else if (name == "accept-encoding") {
            add(r.acceptEncoding, value);
        } else if (name == "authorization") {
            if (!r.authorization.isEmpty()) return Parse::Bad;
            r.authorization = value.toByteArray();
        } else if (name == "content-length") {
            bool ok = false;
            const qulonglong length = value.toULongLong(&ok);
            if (!ok || value.startsWith('+')) return Parse::Bad;
            r.hasBody = r.hasBody || length > 0;
        } else if (name == "transfer-encoding") {
            r.hasBody = true;
        }
    }
    *request = std::move(r);
    return Parse::Done;
}

// Whether a comma-separated header holds the token (case-insensitive).
bool hasToken(const QByteArray& header, QByteArrayView token) {
    for (const QByteArray& item : header.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Whether an Accept-Encoding header takes gzip (not refused with q=0).
bool acceptsGzip(const QByteArray& header) {
    for (const QByteArray& item : header.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        const QByteArray coding = parts[0].trimmed().toLower();
        if (coding != "gzip" && coding != "x-gzip") continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            if (p.startsWith("q=") && p.mid(2).toDouble() <= 0) return false;
        }
        return true;
    }
    return false;
}

// The user and password of an "Authorization: Basic ..." header.
bool basicCredentials(const QByteArray& header, QByteArray* user, QByteArray* password) {
    const qsizetype space = header.indexOf(' ');
    if (space < 0 || header.left(space).compare("basic", Qt::CaseInsensitive) != 0) return false;
    const auto decoded = QByteArray::fromBase64Encoding(header.mid(space + 1).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0) return false;
    *user = decoded.decoded.left(colon);
    *password = decoded.decoded.mid(colon + 1);
    return true;
}

// Accepts connections, a few at a time: the sockets wait in the pending list until the endpoint
// takes them on its next turn, so that a flood of connections cannot keep the thread in accept
// while the requests of those already taken wait.
class Listener : public QTcpServer {
public:
    static constexpr int kAcceptBatch = 16;

    Listener(bool tls, QObject* parent) : QTcpServer(parent), m_tls(tls) {
        setListenBacklogSize(MetricsEndpoint::kListenBacklog);
        setMaxPendingConnections(kAcceptBatch);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }

private:
    bool m_tls;
};

// Checks basic credentials against the bcrypt hashes on a thread of its own, one at a time, so
// that a flood of wrong passwords costs one core at most and never holds the endpoint's thread.
// Answers, right or wrong, are remembered for a while (by a keyed digest of user and password),
// so a scraper's repeated credentials cost one bcrypt a minute.
class PasswordChecker : public QObject {
public:
    using Done = std::function<void(bool)>;
    static constexpr qint64 kRememberMs = 60000;
    static constexpr qsizetype kRememberAtMost = 1024;

    PasswordChecker(QHash<QString, QByteArray> users, QObject* parent)
        : QObject(parent), m_users(std::move(users)) {
        m_key.resize(32);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(m_key.data()), 8);
        m_clock.start();
        m_thread.setObjectName(QStringLiteral("metrics auth"));
        m_worker.moveToThread(&m_thread);
        m_thread.start();
    }
    ~PasswordChecker() override {
        m_thread.quit();
        m_thread.wait();
    }

    bool enabled() const { return !m_users.isEmpty(); }

    // done(true) when the user may in; called at once when the answer is remembered, else
    // later on this object's thread. wanted() tells, when its turn comes, whether the asker
    // still waits: credentials nobody waits for any more (their connection closed or evicted)
    // are not checked, so a crowd of connections that leave cannot queue bcrypt work without
    // bound ahead of the scrapes that stay.
    void check(const QByteArray& user, const QByteArray& password, std::function<bool()> wanted,
               Done done) {
        const QByteArray digest = QMessageAuthenticationCode::hash(user + '\0' + password, m_key,
                                                                   QCryptographicHash::Sha256);
        const qint64 now = m_clock.elapsed();
        if (const auto it = m_answers.constFind(digest); it != m_answers.cend()) {
            if (now - it->at < kRememberMs) return done(it->ok);
            m_answers.erase(it);
        }
        auto& waiting = m_waiting[digest];
        waiting.append({std::move(wanted), std::move(done)});
        if (waiting.size() > 1) return; // the same credentials wait or are being checked
        const auto hash = m_users.constFind(QString::fromUtf8(user));
        // An unknown user costs a bcrypt too, so the time does not tell which users exist.
        const QByteArray against = hash != m_users.cend() ? *hash : m_users.cbegin().value();
        const bool known = hash != m_users.cend();
        m_queue.append({digest, password, against, known});
        // Entries nobody waits for are dropped at their turn; many of them are dropped now.
        if (m_queue.size() > kQueuePurgeAt) {
            QList<Job> live;
            for (Job& job : m_queue) {
                if (stillWanted(job.digest))
                    live.append(std::move(job));
                else
                    m_waiting.remove(job.digest);
            }
            m_queue.swap(live);
        }
        next();
    }

private:
    static constexpr qsizetype kQueuePurgeAt = 256;
    struct Answer {
        bool ok;
        qint64 at;
    };
    struct Waiter {
        std::function<bool()> wanted;
        Done done;
    };
    struct Job {
        QByteArray digest;
        QByteArray password;
        QByteArray against;
        bool known;
    };
    bool stillWanted(const QByteArray& digest) const {
        for (const Waiter& w : m_waiting.value(digest))
            if (w.wanted()) return true;
        return false;
    }
    // The next credentials that someone still waits for, on the worker (one at a time).
    void next() {
        while (!m_busy && !m_queue.isEmpty()) {
            Job job = m_queue.takeFirst();
            if (!stillWanted(job.digest)) {
                m_waiting.remove(job.digest);
                continue;
            }
            m_busy = true;
            QMetaObject::invokeMethod(&m_worker, [this, job = std::move(job)] {
                const bool ok = bcryptMatches(job.password, job.against) && job.known;
                QMetaObject::invokeMethod(
                    this, [this, digest = job.digest, ok] { answered(digest, ok); });
            });
        }
    }
    void answered(const QByteArray& digest, bool ok) {
        m_busy = false;
        if (m_answers.size() >= kRememberAtMost) m_answers.clear();
        m_answers.insert(digest, {ok, m_clock.elapsed()});
        const QList<Waiter> waiting = m_waiting.take(digest);
        for (const Waiter& w : waiting)
            w.done(ok);
        next();
    }

    QHash<QString, QByteArray> m_users;
    QByteArray m_key;
    QElapsedTimer m_clock;
    QHash<QByteArray, Answer> m_answers;
    QHash<QByteArray, QList<Waiter>> m_waiting;
    QList<Job> m_queue; // waiting for the worker, oldest first
    bool m_busy = false;
    QThread m_thread;
    QObject m_worker; // lives on m_thread
};

} // namespace

// The connections of every listener: their requests read, checked and answered, their count and
// idle time bounded.
class MetricsServer : public QObject {
public:
    MetricsServer(std::shared_ptr<MetricsShared> shared, int maxConnections, int idleMs)
        : m_shared(std::move(shared)), m_maxConnections(maxConnections), m_idleMs(idleMs),
          m_sweep(this) {
        m_sweep.setInterval(qBound(50, idleMs / 4, 1000));
        connect(&m_sweep, &QTimer::timeout, this, &MetricsServer::sweep);
        m_clock.start();
    }
    ~MetricsServer() override {
        for (auto& [socket, connection] : m_connections)
            socket->disconnect(this);
    }

    void secure(const WebSecurity& security) {
        m_tls = security.tls;
        delete m_checker;
        m_checker = security.users.isEmpty() ? nullptr : new PasswordChecker(security.users, this);
    }

    bool start(const QHostAddress& address, quint16 port, QString* error, quint16* bound) {
        auto* listener = new Listener(m_tls.has_value(), this);
        if (!listener->listen(address, port)) {
            *error = listener->errorString();
            delete listener;
            return false;
        }
        *bound = listener->serverPort();
        if (!m_sweep.isActive()) m_sweep.start();
        connect(listener, &QTcpServer::newConnection, this, [this, listener] {
            if (m_draining.contains(listener)) return;
            m_draining.insert(listener);
            // On the next turn of the loop: the requests waiting on open connections are read
            // before more connections are taken.
            QMetaObject::invokeMethod(
                this,
                [this, listener] {
                    m_draining.remove(listener);
                    while (QTcpSocket* socket = listener->nextPendingConnection())
                        adopt(socket);
                },
                Qt::QueuedConnection);
        });
        return true;
    }

private:
    // The body is written in pieces of kPiece while less than kWindow waits in the socket, so a
    // slow reader holds no copy of it, only its share of the one body.
    static constexpr qsizetype kPiece = 16 * 1024;
    static constexpr qint64 kWindow = 64 * 1024;
    // Request bytes that may wait unanswered (pipelined requests, a client that sends and never
    // reads): more closes the connection.
    static constexpr qsizetype kMaxUnanswered = 64 * 1024;
    // Bodies older than the newest that slow readers may still be sent; a reader further behind
    // is closed, so the bodies in memory stay bounded whatever the number of clients.
    static constexpr int kOldBodiesKept = 2;

    enum class State {
        Reading,  // waiting for (the rest of) a request
        Checking, // its credentials are being checked
        Waiting,  // its body is being made
        Writing,  // an answer is being written
        Closing,  // the last answer is written; closed once the socket has sent it
    };
    struct Connection {
        QTcpSocket* socket = nullptr;
        QSslSocket* tls = nullptr;
        State state = State::Reading;
        qint64 lastActive = 0; // when it was accepted or last took bytes of an answer
        QByteArray input;      // received and not yet taken as a request
        Request request;       // while Checking
        QByteArray body;       // the answer's body while Writing: shared, not copied
        qsizetype sent = 0;
        quint64 generation = 0;
        quint64 wantId = 0; // while Waiting: the snapshot it asked for, or a newer one
        bool wantGzip = false;
        bool headOnly = false;
        bool closeAfter = false;
        bool keepAlive10 = false; // an HTTP/1.0 client that asked to keep the connection
    };

    void adopt(QTcpSocket* socket) {
        if (int(m_connections.size()) >= m_maxConnections) closeOne();
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->socket = socket;
        c->lastActive = m_clock.elapsed();
        m_connections.emplace(socket, std::move(connection));
        connect(socket, &QIODevice::readyRead, this, [this, c] { readable(c); });
        connect(socket, &QIODevice::bytesWritten, this, [this, c] { written(c); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, c] { drop(c); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, c] { drop(c); });
        if (m_tls) {
            c->tls = static_cast<QSslSocket*>(socket);
            connect(c->tls, &QSslSocket::encryptedBytesWritten, this, [this, c] { written(c); });
            c->tls->setSslConfiguration(*m_tls);
            c->tls->startServerEncryption();
        }
    }

    void drop(Connection* c) {
        QTcpSocket* socket = c->socket;
        const auto it = m_connections.find(socket);
        if (it == m_connections.end()) return;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        m_connections.erase(it); // c is gone
        ++m_closedSinceTrim;
    }

    // Room for a new connection: the one waiting longest for a request goes first, then the
    // one sending a request longest, then the one being answered longest. A fresh client's
    // request is thus kept ahead of connections that only wait.
    void closeOne() {
        Connection* victim = nullptr;
        int victimRank = 0;
        for (auto& [socket, connection] : m_connections) {
            Connection* c = connection.get();
            const int rank = c->state != State::Reading ? 2 : c->input.isEmpty() ? 0 : 1;
            if (!victim || rank < victimRank ||
                (rank == victimRank && c->lastActive < victim->lastActive)) {
                victim = c;
                victimRank = rank;
            }
        }
        if (victim) drop(victim);
    }

    void readable(Connection* c) {
        if (c->state == State::Closing) {
            c->socket->readAll(); // nothing more is answered
            return;
        }
        c->input += c->socket->readAll();
        if (c->input.size() > kMaxUnanswered + kMaxHead) return drop(c);
        if (c->state == State::Reading) takeRequests(c);
    }

    void written(Connection* c) {
        c->lastActive = m_clock.elapsed();
        if (c->state == State::Writing) pump(c);
    }

    qint64 pendingBytes(const Connection* c) const {
        return c->socket->bytesToWrite() + (c->tls ? c->tls->encryptedBytesToWrite() : 0);
    }

    // The requests received, one after the other, while none is being answered.
    void takeRequests(Connection* c) {
        while (c->state == State::Reading && !c->input.isEmpty()) {
            Request request;
            qsizetype consumed = 0;
            const Parse parse = parseRequest(c->input, &request, &consumed);
            if (parse == Parse::More) return;
            if (parse == Parse::TooLarge)
                return respond(c, 431, "Request Header Fields Too Large", {},
                               "The request's head is too large.\n", true);
            if (parse == Parse::Bad)
                return respond(c, 400, "Bad Request", {}, "The request is not HTTP/1.1.\n", true);
            c->input.remove(0, consumed);
            QTcpSocket* socket = c->socket;
            handle(c, std::move(request));
            if (!m_connections.count(socket)) return; // closed while answering
        }
    }

    void handle(Connection* c, Request request) {
        if (request.major != 1)
            return respond(c, 505, "HTTP Version Not Supported", {},
                           "HTTP/1.1 and HTTP/1.0 are served here.\n", true);
        // HTTP/1.0 closes after each answer unless the client asks to keep the connection;
        // HTTP/1.1 keeps it unless told to close. A request with a body is answered and closed
        // (no request here needs one, and the body is not read).
        const bool close = hasToken(request.connection, "close");
        c->keepAlive10 = request.minor == 0 && !close && hasToken(request.connection, "keep-alive");
        c->closeAfter = close || request.hasBody || (request.minor == 0 && !c->keepAlive10);
        if (!m_checker) return serve(c, request);
        QByteArray user, password;
        if (!basicCredentials(request.authorization, &user, &password)) return unauthorized(c);
        c->state = State::Checking;
        c->request = std::move(request);
        QPointer<QTcpSocket> socket(c->socket);
        const auto wanted = [this, socket] {
            if (!socket) return false;
            const auto it = m_connections.find(socket.data());
            return it != m_connections.end() && it->second->state == State::Checking;
        };
        m_checker->check(user, password, wanted, [this, socket](bool ok) {
            if (!socket) return;
            const auto it = m_connections.find(socket.data());
            if (it == m_connections.end() || it->second->state != State::Checking) return;
            Connection* c = it->second.get();
            c->state = State::Reading;
            if (!ok) return unauthorized(c);
            serve(c, c->request);
            if (m_connections.count(socket.data()) && c->state == State::Reading) takeRequests(c);
        });
    }

    void unauthorized(Connection* c) {
        respond(c, 401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"korvane-monitor\""}},
                "Unauthorized: a user and password are needed.\n", c->closeAfter);
    }

    void serve(Connection* c, const Request& request) {
        const qsizetype query = request.target.indexOf('?');
        const QByteArray path = query < 0 ? request.target : request.target.left(query);
        if (path != "/metrics")
            return respond(c, 404, "Not Found", {}, "Not found: the metrics are at /metrics.\n",
                           c->closeAfter);
        const bool head = request.method == "HEAD";
        if (request.method != "GET" && !head)
            return respond(c, 405, "Method Not Allowed", {{"Allow", "GET, HEAD"}},
                           "Only GET and HEAD are served here.\n", c->closeAfter);
        c->wantGzip = acceptsGzip(request.acceptEncoding);
        c->headOnly = head;
        {
            QMutexLocker lock(&m_shared->mutex);
            c->wantId = m_shared->latestId;
        }
        answerWhenMade(c);
    }

    // The body of the snapshot the scrape asked for (or a newer one) when it is made; else the
    // scrape waits for the render thread to make it.
    void answerWhenMade(Connection* c) {
        bool gzip = false;
        QByteArray body;
        {
            QMutexLocker lock(&m_shared->mutex);
            const bool plainMade = m_shared->bodyId >= c->wantId;
            const bool gzipMade = m_shared->gzippedId >= c->wantId;
            if (!plainMade || (c->wantGzip && !gzipMade)) {
                c->state = State::Waiting;
                m_shared->gzipWanted = m_shared->gzipWanted || c->wantGzip;
                m_shared->queueRender();
                return;
            }
            gzip = c->wantGzip && !m_shared->gzipped.isEmpty();
            body = gzip ? m_shared->gzipped : m_shared->body; // shared, not copied
            c->generation = m_shared->generation;
        }
        c->state = State::Reading;
        QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", kMetricsContentType}};
        if (gzip) headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
        headers.append(std::pair<QByteArray, QByteArray>("Vary", "Accept-Encoding"));
        respond(c, 200, "OK", headers, std::move(body), c->closeAfter, c->headOnly);
    }

public:
    // The render thread made a body: the scrapes waiting for it are answered.
    void bodyMade() {
        QList<QPointer<QTcpSocket>> waiting;
        for (auto& [socket, connection] : m_connections)
            if (connection->state == State::Waiting) waiting.append(socket);
        for (const QPointer<QTcpSocket>& socket : waiting) {
            if (!socket) continue;
            const auto it = m_connections.find(socket.data());
            if (it != m_connections.end() && it->second->state == State::Waiting)
                answerWhenMade(it->second.get());
        }
    }

private:
    void respond(Connection* c, int status, QByteArrayView reason,
                 const QList<std::pair<QByteArray, QByteArray>>& headers, QByteArray body,
                 bool close, bool headOnly = false) {
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason.toByteArray() + "\r\n";
        if (status != 200) out += "Content-Type: text/plain; charset=utf-8\r\n";
        for (const auto& [name, value] : headers)
            out += name + ": " + value + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (close)
            out += "Connection: close\r\n";
        else if (c->keepAlive10)
            out += "Connection: keep-alive\r\n";
        out += "\r\n";
        c->socket->write(out);
        c->closeAfter = close;
        c->body = headOnly ? QByteArray() : std::move(body);
        c->sent = 0;
        c->state = State::Writing;
        pump(c);
    }

    // As much of the body as fits the window, then the end of the answer.
    void pump(Connection* c) {
        while (c->sent < c->body.size() && pendingBytes(c) < kWindow) {
            const qsizetype piece = qMin(kPiece, c->body.size() - c->sent);
            c->socket->write(c->body.constData() + c->sent, piece);
            c->sent += piece;
        }
        if (c->sent < c->body.size()) return;
        c->body = QByteArray();
        if (c->closeAfter) {
            c->state = State::Closing;
            c->input.clear();
            // Closed once the answer is sent; this may drop c at once.
            c->socket->disconnectFromHost();
            return;
        }
        c->state = State::Reading;
        // The next request may be waiting already (pipelined); taken after this call returns,
        // so an answer never starts inside the writing of another.
        QPointer<QTcpSocket> socket(c->socket);
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (!socket) return;
                const auto it = m_connections.find(socket.data());
                if (it != m_connections.end() && it->second->state == State::Reading)
                    takeRequests(it->second.get());
            },
            Qt::QueuedConnection);
    }

    void sweep() {
        const qint64 now = m_clock.elapsed();
        quint64 newest;
        {
            QMutexLocker lock(&m_shared->mutex);
            newest = m_shared->generation;
        }
        QList<Connection*> close;
        for (auto& [socket, connection] : m_connections) {
            Connection* c = connection.get();
            const bool behind = c->state == State::Writing && !c->body.isEmpty() &&
                                c->generation + kOldBodiesKept < newest;
            const bool servedHere = c->state == State::Checking || c->state == State::Waiting;
            if ((!servedHere && now - c->lastActive > m_idleMs) || behind) close.append(c);
        }
        for (Connection* c : close)
            drop(c);
        // The memory of closed connections, given back once they are many; at most once a
        // sweep.
        if (m_closedSinceTrim >= 16 && m_connections.size() < size_t(m_maxConnections) / 2) {
            m_closedSinceTrim = 0;
            returnFreeMemory();
        }
    }

    std::shared_ptr<MetricsShared> m_shared;
    int m_maxConnections;
    int m_idleMs;
    std::optional<QSslConfiguration> m_tls;
    PasswordChecker* m_checker = nullptr;
    std::unordered_map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;
    QSet<Listener*> m_draining;
    int m_closedSinceTrim = 0;
    QTimer m_sweep;
    QElapsedTimer m_clock;
};

MetricsEndpoint::MetricsEndpoint(int maxConnections, int idleMs)
    : m_shared(std::make_shared<MetricsShared>()), m_maxConnections(maxConnections),
      m_idleMs(idleMs) {
    m_thread.setObjectName(QStringLiteral("metrics"));
    m_thread.start();
    m_renderThread.setObjectName(QStringLiteral("metrics render"));
    m_renderer.moveToThread(&m_renderThread);
    m_shared->renderer = &m_renderer;
    m_renderThread.start();
}

MetricsEndpoint::~MetricsEndpoint() {
    // No render tells the server of a body once it is gone.
    m_renderThread.quit();
    m_renderThread.wait();
    if (m_server)
        QMetaObject::invokeMethod(
            m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void MetricsEndpoint::makeServer() {
    if (m_server) return;
    m_server = new MetricsServer(m_shared, m_maxConnections, m_idleMs);
    m_server->moveToThread(&m_thread);
    QMutexLocker lock(&m_shared->mutex);
    m_shared->made = [server = m_server] {
        QMetaObject::invokeMethod(server, [server] { server->bodyMade(); });
    };
}

void MetricsEndpoint::secure(const WebSecurity& security) {
    makeServer();
    QMetaObject::invokeMethod(
        m_server, [&] { m_server->secure(security); }, Qt::BlockingQueuedConnection);
}

bool MetricsEndpoint::listen(const QHostAddress& address, quint16 port, QString* error) {
    makeServer();
    bool ok = false;
    quint16 bound = 0;
    QMetaObject::invokeMethod(
        m_server, [&] { ok = m_server->start(address, port, error, &bound); },
        Qt::BlockingQueuedConnection);
    if (ok) m_port = bound;
    return ok;
}

void MetricsEndpoint::publish(const MetricsSnapshot& snapshot) {
    // A shallow copy: the host list is shared until the monitor's thread changes its own.
    std::shared_ptr<const MetricsSnapshot> previous =
        std::make_shared<const MetricsSnapshot>(snapshot);
    {
        QMutexLocker lock(&m_shared->mutex);
        std::swap(m_shared->latest, previous);
        ++m_shared->latestId;
    }
    // previous, if nothing else holds it, is freed here, outside the lock.
}

MetricsEndpoint::RenderCounts MetricsEndpoint::renderCounts() const {
    QMutexLocker lock(&m_shared->mutex);
    return {m_shared->renders, m_shared->compressions};
}

MetricsService::MetricsService(Monitor& monitor, const Settings& settings, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_settings(settings) {
    m_table.setSettings(settings.pings, settings.delay);
    m_table.setQualitySettings(settings.quality);
    m_table.setBuild(buildVersion(), buildRevision());
    publishWithSelf();
    m_clock.start();
    connect(&monitor, &Monitor::probing, this, [this] { m_probingAtMs = m_clock.elapsed(); });
    connect(&monitor, &Monitor::passApplied, this, &MetricsService::onPass);
    connect(&monitor, &Monitor::hostsRead, this, &MetricsService::onHostsRead);
}

MetricsService::~MetricsService() = default;

void MetricsService::secure(const WebSecurity& security) {
    m_endpoint.secure(security);
}

bool MetricsService::listen(const QString& addressPort, QString* error) {
    quint16 port = 0;
    QHostAddress address;
    if (!parseListenAddress(addressPort, &address, &port, error)) return false;
    if (!m_endpoint.listen(address, port, error)) return false;
    m_address = address;
    return true;
}

void MetricsService::onPass(const QDateTime& started, qint64 durationMs,
                            const QList<HostSample>& samples) {
    // When the pass began on this clock: its own time before now, or its probing if that was
    // earlier (listeners of the pass heard before this one took time too).
    const qint64 now = m_clock.elapsed();
    qint64 begun = now - durationMs;
    if (m_probingAtMs >= 0 && m_probingAtMs < begun) begun = m_probingAtMs;
    m_probingAtMs = -1;
    m_table.setSettings(m_settings.pings, m_settings.delay);
    m_table.setQualitySettings(m_settings.quality);
    m_table.applyPass(started, durationMs, samples);
    m_table.setIcmpAvailable(m_monitor.echoAvailable());
    // The pass ends once everything that hears of it has run: its duration is taken, and its
    // state shown, when the event loop has its next turn. Until then scrapes see the pass
    // before.
    if (m_passBegunMs >= 0) return; // a pass of the same turn: the earliest start counts
    m_passBegunMs = begun;
    QMetaObject::invokeMethod(this, &MetricsService::finishPass, Qt::QueuedConnection);
}

void MetricsService::finishPass() {
    if (m_passBegunMs < 0) return;
    m_table.setPassDuration(m_clock.elapsed() - m_passBegunMs);
    m_passBegunMs = -1;
    publishWithSelf();
}

void MetricsService::onHostsRead(int rows) {
    m_table.setSettings(m_settings.pings, m_settings.delay);
    m_table.setQualitySettings(m_settings.quality);
    m_table.setHostsRead(rows);
    publishWithSelf();
}

void MetricsService::publishWithSelf() {
    if (m_passBegunMs >= 0) return; // the end of the pass under way publishes
    m_table.setProcess(readProcessStats());
    if (const NameCache* names = m_monitor.nameCache()) m_table.setNameStats(names->stats());
    m_endpoint.publish(m_table.snapshot());
}

void MetricsService::hostFileReloaded(bool successful, const QDateTime& at) {
    m_table.setHostFileReload(successful, at);
    publishWithSelf();
}

void MetricsService::setRoundTripBuckets(const QList<double>& bounds) {
    m_table.setRoundTripBuckets(bounds);
    publish();
}

void MetricsService::settingsReloaded(bool successful, const QDateTime& at) {
    m_table.setSettings(m_settings.pings, m_settings.delay);
    m_table.setQualitySettings(m_settings.quality);
    m_table.setSettingsReload(successful, at);
    publish();
}

void MetricsService::continueStreaks(const QHash<HostId, HostOutage>& outages) {
    m_table.continueStreaks(outages);
    publish();
}

void MetricsService::publish() {
    if (m_passBegunMs < 0) m_endpoint.publish(m_table.snapshot());
}
