// The HTTP endpoint of the metrics on loopback: what it answers, where it listens, TLS and basic
// authentication, how it bounds the connections that send nothing, and that slow readers share
// the one body.
#include "core/pass/Monitor.h"
#include "core/settings/Settings.h"
#include "platform/PasswordHash.h"
#include "service/MetricsEndpoint.h"
#include "service/MetricsText.h"
#include "service/WebConfig.h"
#include "support/Fakes.h"
#include "support/ProbeNotation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
struct Reply {
    int status = 0; // 0: no answer
    QByteArray headers;
    QByteArray body;
};

// One request on a connection of its own; the answer read up to its Content-Length.
Reply request(const QHostAddress& address, quint16 port, const QByteArray& method,
              const QByteArray& path, const QByteArray& extraHeaders = {}) {
    // The waits below block this thread without running its event loop, so an answer can only come
    // if the endpoint works on another thread. The reply keeps status 0 when the connection fails
    // or no complete head arrives.
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (!socket.waitForConnected(5000)) return reply;
    socket.write(method + " " + path + " HTTP/1.1\r\nHost: test\r\n" + extraHeaders + "\r\n");
    QByteArray data;
    qsizetype headerEnd = -1;
    qsizetype length = -1;
    while (socket.waitForReadyRead(5000)) {
        data += socket.readAll();
        // The end of the head is searched for only until it is found; the length is then taken
        // from it once. Lines are split at the line feed, and trimmed() removes the carriage
        // return left on them.
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            reply.headers = data.left(headerEnd);
            for (const QByteArray& line : reply.headers.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line that ends the head. An answer without a Content-Length is read
        // until the connection closes or nothing comes for five seconds.
        if (headerEnd >= 0 && length >= 0 && data.size() >= headerEnd + 4 + length) break;
    }
    if (headerEnd < 0) return reply;
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9.
    reply.status = data.mid(9, 3).toInt();
    reply.body = data.mid(headerEnd + 4);
    return reply;
}

// A snapshot after one pass over a single host. Tests render this same snapshot with metricsText()
// for the body they expect, so the current time that goes into the pass does not disturb the
// comparison.
MetricsSnapshot snapshotWith(const QString& name, qint32 result) {
    HostMetricsTable table;
    table.setSettings(3, 1);
    HostSample s;
    s.name = name;
    s.address = QStringLiteral("10.0.0.1");
    s.result = resultMs(result);
    table.applyPass(QDateTime::currentDateTime(), 2, {s});
    return table.snapshot();
}

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

// Unpacks with the system's gzip program, so the endpoint's output is checked by another
// implementation. The write channel has to be closed, or gzip would wait for more input until the
// time runs out. If gzip cannot be started the result is empty and the caller's comparison fails.
QByteArray gunzip(const QByteArray& data) {
    QProcess process;
    process.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    process.write(data);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

// The value of a sample without labels in an exposition text ("" when it is not there).
QByteArray sampleValue(const QByteArray& text, const QByteArray& name) {
    // The blank after the name keeps out longer names and samples with labels:
    // "korvane_passes_total 1" gives "1" for korvane_passes_total. HELP and TYPE lines start with
    // a hash and so do not match.
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name + ' ')) return line.mid(name.size() + 1);
    return {};
}

// A connection that may carry several requests: each answer read up to its Content-Length (or
// its head alone, for HEAD).
struct Client {
    // Owned here. The constructor can also be given a socket that is already in use, as with a
    // stalled reader, or one for TLS.
    std::unique_ptr<QTcpSocket> socket;
    // Bytes received but not yet returned by read(). With several requests sent at once this holds
    // the start of the next answer, so it has to survive from one read() to the next.
    QByteArray data;

    explicit Client(std::unique_ptr<QTcpSocket> s = std::make_unique<QTcpSocket>())
        : socket(std::move(s)) {}
    bool connect(const QHostAddress& address, quint16 port) {
        socket->connectToHost(address, port);
        return socket->waitForConnected(5000);
    }
    // No event loop runs while a test blocks in read(), so flush() hands the bytes to the system
    // now.
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
    // Returns the next answer and leaves what follows it in data. The loop first looks at what is
    // already there, because a whole answer may have come along with the one before and no new
    // bytes would then arrive. While the connection is open it keeps waiting, without a time limit
    // of its own; when it closes without a complete head, the status stays 0.
    Reply read(bool headOnly = false) {
        Reply reply;
        qsizetype headerEnd = -1;
        qsizetype length = -1;
        for (;;) {
            if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
                reply.headers = data.left(headerEnd);
                for (const QByteArray& line : reply.headers.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                // The answer to HEAD states the length of a body that is not sent. Waiting for
                // that many bytes would hang, or swallow the next answer on the connection.
                if (headOnly) length = 0;
            }
            if (headerEnd >= 0 && length >= 0 && data.size() >= headerEnd + 4 + length) break;
            if (!socket->waitForReadyRead(10000)) {
                // The wait also fails when the other side has closed, and the last bytes may still
                // be in the socket's buffer then. They are taken before deciding whether the
                // answer is over.
                data += socket->readAll();
                if (socket->bytesAvailable() == 0 &&
                    socket->state() != QAbstractSocket::ConnectedState && data.isEmpty())
                    return reply;
                if (socket->state() != QAbstractSocket::ConnectedState) break;
                continue;
            }
            data += socket->readAll();
        }
        if (headerEnd < 0) return reply;
        reply.status = data.mid(9, 3).toInt();
        // Without a Content-Length the body is all that came before the close. Otherwise exactly
        // one answer is cut off the front, so that the next read() starts at its status line.
        const qsizetype end = length < 0 ? data.size() : headerEnd + 4 + length;
        reply.body = data.mid(headerEnd + 4, end - headerEnd - 4);
        data.remove(0, end);
        return reply;
    }
    // Whether the other side closes the connection (and sends nothing more).
    bool closedByServer() {
        // A connection that is already closed gives true at once. Newly arriving bytes start the
        // wait again; ten seconds in which nothing comes and the connection stays open give false.
        while (socket->state() == QAbstractSocket::ConnectedState)
            if (!socket->waitForReadyRead(10000) &&
                socket->state() == QAbstractSocket::ConnectedState)
                return false;
        return true;
    }
};

// The name is compared without regard to case and the first match counts. A missing header gives
// an empty value, which httpVersions() uses as the expected value where no Connection header may
// be sent.
QByteArray headerValue(const QByteArray& headers, const QByteArray& name) {
    for (const QByteArray& line : headers.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// A snapshot of many hosts: a body of several megabytes, far more than a socket's buffers.
MetricsSnapshot bigSnapshot(int hosts, const QString& prefix) {
    HostMetricsTable table;
    table.setSettings(3, 1);
    QList<HostSample> samples;
    for (int i = 0; i < hosts; ++i) {
        HostSample s;
        s.name = prefix + QString::number(i);
        // The index is spread over the last three bytes so that each host has its own address:
        // host 300 gets 10.0.1.44.
        s.address = QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        // Every seventh host, starting with the first, gets the failing result. The others get 1
        // to 150, host 8 for example 9, so the body holds both kinds and does not consist of equal
        // lines.
        s.result = resultMs(i % 7 == 0 ? -11010 : 1 + i % 150);
        samples.append(s);
    }
    table.applyPass(QDateTime::currentDateTime(), 2, samples);
    return table.snapshot();
}

// The memory of this process now in use, or -1 when it cannot be read. The endpoint runs inside
// the test process, so what it holds is part of the figure.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // The line gives kilobytes, as in "VmRSS: 2048 kB"; the shift by 10 makes 2,097,152 bytes of
    // that.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ')[0].toLongLong() << 10;
    return -1;
}

// A connection that asks for the body and then reads next to nothing of it: Qt's buffer on this
// side is kept small, and the kernel's stays at its first size while nothing is read, so what
// the endpoint keeps for it is what counts.
std::unique_ptr<QTcpSocket> stalledReader(quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    // Has to be set before the answer arrives: once 4,096 bytes are waiting, Qt stops taking more
    // from the system until somebody reads.
    socket->setReadBufferSize(4096);
    socket->connectToHost(kLoopback, port);
    if (!socket->waitForConnected(5000)) return nullptr;
    socket->write("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n");
    // Returning only after the first bytes makes sure that the answer is already being sent, which
    // the tests on slow readers and on the connection limit depend on. Nothing is taken out, so a
    // later read() still finds the head. The result is null when the connection or the answer
    // fails.
    if (!socket->waitForReadyRead(10000)) return nullptr;
    return socket;
}

// A stalled reader that reads on at full speed.
void readOn(QTcpSocket* socket) {
    // 0 means no limit to Qt, so the next wait takes in all that the system has ready.
    socket->setReadBufferSize(0);
}
} // namespace

// Tests that need an endpoint make their own and mostly listen on port 0, where the system picks a
// free port, so they do not get in each other's way. A slot whose name ends in _data supplies the
// rows for the slot of the same name without that ending; Qt matches them by name, so both have to
// be renamed together.
class TestMetricsEndpoint : public QObject {
    Q_OBJECT
private slots:
    void parseListenAddress_data();
    void parseListenAddress();
    void servesTheLatestSnapshot();
    void gzipWhenAsked_data();
    void gzipWhenAsked();
    void requests_data();
    void requests();
    void bindsOnlyWhereTold();
    void portInUseIsRefused();
    void connectionCountIsBounded();
    void silentConnectionsAreClosed();
    void endlessRequestsAreClosed_data();
    void endlessRequestsAreClosed();
    void httpVersions_data();
    void httpVersions();
    void headIsAnswered();
    void pipelinedRequestsInOrder();
    void listensOnEachAddress();
    void tlsAndBasicAuth_data();
    void tlsAndBasicAuth();
    void wrongPasswordsDoNotHoldScrapes();
    void credentialsOfClosedConnectionsAreNotChecked();
    void slowReadersShareTheBody();
    void answersInProgressOutlastNewcomers();
    void bodiesAreMadeForScrapesOnly_data();
    void bodiesAreMadeForScrapesOnly();
    void scrapeDuringAPassShowsTheLastFinishedPass();
};

void TestMetricsEndpoint::parseListenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // For a refused text the address and port are placeholders: the test returns before it looks
    // at them. "any" is a marker of this table, not an address, and stands for the value that
    // covers both families.
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("ipv4") << "127.0.0.1:9427" << true << "127.0.0.1" << 9427;
    QTest::newRow("any port") << "0.0.0.0:0" << true << "0.0.0.0" << 0;
    QTest::newRow("ipv6") << "[::1]:80" << true << "::1" << 80;
    QTest::newRow("name") << "localhost:80" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("port too big") << "127.0.0.1:65536" << false << "" << 0;
    QTest::newRow("signed port") << "127.0.0.1:+80" << false << "" << 0;
    // ":PORT" is every address of both families; "[::]" stays IPv6 alone.
    QTest::newRow("no address") << ":80" << true << "any" << 80;
    QTest::newRow("ipv6 any") << "[::]:80" << true << "::" << 80;
    QTest::newRow("colon alone") << ":" << false << "" << 0;
}

void TestMetricsEndpoint::parseListenAddress() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(int, port);
    QHostAddress parsed;
    quint16 parsedPort = 0;
    QString error;
    // The leading colons pick the free function; without them the name would mean this test slot.
    QCOMPARE(::parseListenAddress(text, &parsed, &parsedPort, &error), ok);
    // An error text is required with each refusal, and none may be set on success.
    QCOMPARE(error.isEmpty(), ok);
    if (!ok) return;
    QCOMPARE(parsed, address == "any" ? QHostAddress(QHostAddress::Any) : QHostAddress(address));
    QCOMPARE(int(parsedPort), port);
}

void TestMetricsEndpoint::servesTheLatestSnapshot() {
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    QVERIFY(endpoint.port() != 0);
    const MetricsSnapshot first = snapshotWith(QStringLiteral("first"), 4);
    endpoint.publish(first);
    // The body is made on a thread of its own: a scrape shows the snapshot soon after.
    Reply r;
    // The reply is assigned inside the macro because the expression is evaluated anew on each try.
    // After it, r holds the reply that matched, and the status and headers checked below belong to
    // that body.
    QTRY_COMPARE_WITH_TIMEOUT((r = request(kLoopback, endpoint.port(), "GET", "/metrics")).body,
                              metricsText(first), 10000);
    QCOMPARE(r.status, 200);
    QVERIFY2(r.headers.contains("Content-Type: text/plain; version=0.0.4"), r.headers);
    // The second snapshot differs in the host's name and in its result, so a body left over from
    // the first cannot match the expected text.
    const MetricsSnapshot second = snapshotWith(QStringLiteral("second"), -11010);
    endpoint.publish(second);
    QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body,
                              metricsText(second), 10000);
}

void TestMetricsEndpoint::gzipWhenAsked_data() {
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("as Prometheus asks") << QByteArray("gzip") << true;
    // A preference for another coding does not matter as long as gzip is accepted with a weight
    // above 0.
    QTest::newRow("in a list") << QByteArray("br;q=1.0, gzip;q=0.5, *;q=0.1") << true;
    // In HTTP a weight of 0 means that the coding is not acceptable, so finding the word gzip in
    // the header is not enough.
    QTest::newRow("refused") << QByteArray("gzip;q=0, identity") << false;
    QTest::newRow("other codings") << QByteArray("deflate, br") << false;
}

void TestMetricsEndpoint::gzipWhenAsked() {
    QFETCH(QByteArray, accept);
    QFETCH(bool, gzip);
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    const MetricsSnapshot snapshot = snapshotWith(QStringLiteral("zipped"), 3);
    endpoint.publish(snapshot);
    const QByteArray header =
        accept.isEmpty() ? QByteArray() : "Accept-Encoding: " + accept + "\r\n";
    const QByteArray plain = metricsText(snapshot);
    Reply r;
    // Brings both forms to plain text, so one comparison serves all rows. An empty result from a
    // failed gzip simply leads to another try until the time is up.
    const auto unpacked = [&] {
        if (!gzip) return r.body;
        QProcess gunzip;
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
        gunzip.write(r.body);
        gunzip.closeWriteChannel();
        gunzip.waitForFinished(10000);
        return gunzip.readAllStandardOutput();
    };
    // The comma operator makes the order certain: the request fills r first, and unpacked() then
    // reads it.
    QTRY_COMPARE_WITH_TIMEOUT(
        (r = request(kLoopback, endpoint.port(), "GET", "/metrics", header), unpacked()), plain,
        10000);
    QCOMPARE(r.headers.contains("Content-Encoding: gzip"), gzip);
    // A gzip stream starts with the bytes 1f 8b. Checking them as well as the header catches a
    // body that is labelled as packed but is not, and the other way round.
    QCOMPARE(r.body.startsWith("\x1f\x8b"), gzip);
}

void TestMetricsEndpoint::requests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 200;
    // The query is not part of the path that is compared, while the rows for a trailing slash and
    // a longer name show that the path itself has to match in full.
    QTest::newRow("with a query") << QByteArray("GET") << QByteArray("/metrics?x=1") << 200;
    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << 404;
    QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/metrics/") << 404;
    QTest::newRow("longer name") << QByteArray("GET") << QByteArray("/metricsx") << 404;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/etc/passwd") << 404;
    // The path is right here and only the method is refused, hence 405 and not 404.
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/metrics") << 405;
    QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/metrics") << 405;
}

void TestMetricsEndpoint::requests() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    endpoint.publish(snapshotWith(QStringLiteral("h"), 1));
    const Reply r = request(kLoopback, endpoint.port(), method, path);
    QCOMPARE(r.status, status);
    // Also makes sure that a refused request gets no metrics along with its error status.
    QCOMPARE(r.body.contains("korvane_host_up"), status == 200);
}

void TestMetricsEndpoint::bindsOnlyWhereTold() {
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(other, 0, &error), qPrintable(error));
    // Nothing has been published yet, and the endpoint still answers with 200. Several tests below
    // use this as a plain sign of life.
    QCOMPARE(request(other, endpoint.port(), "GET", "/metrics").status, 200);
    QTcpSocket elsewhere;
    elsewhere.connectToHost(kLoopback, endpoint.port());
    QVERIFY(!elsewhere.waitForConnected(5000));
    // A refusal, unlike a timeout, shows that nobody listens on that port at the other address.
    QCOMPARE(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestMetricsEndpoint::portInUseIsRefused() {
    MetricsEndpoint first, second;
    QString error;
    QVERIFY2(first.listen(kLoopback, 0, &error), qPrintable(error));
    // The port comes from the first endpoint, so it is certain to be taken. The failure has to
    // leave the second without a port and the first still serving.
    QVERIFY(!second.listen(kLoopback, first.port(), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(second.port(), quint16(0));
    QCOMPARE(request(kLoopback, first.port(), "GET", "/metrics").status, 200);
}

void TestMetricsEndpoint::connectionCountIsBounded() {
    constexpr int kMax = 8;
    // The second argument is the time limit for idle connections. It is set far beyond the length
    // of the test, so a connection that closes here was closed because of the count.
    MetricsEndpoint endpoint(kMax, 600000);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    // Connections that never send a request, and some that stop half way through one.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(kLoopback, endpoint.port());
        QVERIFY(flood.back()->waitForConnected(5000));
        // The odd ones send the start of a request line, so half of the 40 have an unfinished
        // request and half have sent nothing.
        if (i % 2) flood.back()->write("GET /metr");
    }
    // Counts from the client's side. The sockets notice that they were closed only while the event
    // loop runs, which the retrying macro below sees to.
    const auto open = [&] {
        int n = 0;
        for (const auto& s : flood)
            n += s->state() == QAbstractSocket::ConnectedState;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(open() <= kMax, 10000);
    // A scrape still gets its answer.
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics").status, 200);
}

void TestMetricsEndpoint::silentConnectionsAreClosed() {
    // The count limit of 64 is out of reach with two connections, so only the 300 ms limit can
    // close them.
    MetricsEndpoint endpoint(64, 300);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    QTcpSocket halfOpen, partial;
    halfOpen.connectToHost(kLoopback, endpoint.port());
    partial.connectToHost(kLoopback, endpoint.port());
    QVERIFY(halfOpen.waitForConnected(5000));
    QVERIFY(partial.waitForConnected(5000));
    // The blank line that ends the head is missing, so the request stays unfinished. Having sent
    // something must not keep the connection open.
    partial.write("GET /metrics HTTP/1.1\r\nHost: x\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(halfOpen.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(partial.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics").status, 200);
}

void TestMetricsEndpoint::endlessRequestsAreClosed_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::newRow("body") << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\n"
                                        "Content-Length: 100000000000\r\n\r\n");
    QTest::newRow("header line") << QByteArray("GET /metrics HTTP/1.1\r\nX-Long: ");
}

// A client that keeps sending one request (a body without end, a header line without end) is
// not answered until the request is over, so it never counts as idle while it sends: the
// endpoint must close it after a bounded amount rather than keep every byte in memory.
void TestMetricsEndpoint::endlessRequestsAreClosed() {
    QFETCH(QByteArray, start);
    // 64 MiB. It bounds the test, not the endpoint: the endpoint has to close the connection some
    // time before that much has been sent.
    constexpr qint64 kSentAtMost = qint64(64) << 20;
    MetricsEndpoint endpoint(64, 600000);
    // With the idle limit at ten minutes, a close during this test can only come from the amount
    // sent.
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    QTcpSocket client;
    client.connectToHost(kLoopback, endpoint.port());
    QVERIFY(client.waitForConnected(5000));
    client.write(start);
    const QByteArray chunk(1 << 20, 'a');
    qint64 sent = 0;
    while (sent < kSentAtMost && client.state() == QAbstractSocket::ConnectedState) {
        if (client.write(chunk) < 0) break;
        // Waits until the chunk has left Qt's buffer. Otherwise the client would pile up the data
        // on its own side, and sent would say nothing about what the endpoint took. The wait fails
        // once the connection is closed, which ends both loops.
        while (client.bytesToWrite() > 0 && client.waitForBytesWritten(5000)) {
        }
        sent += chunk.size();
    }
    QVERIFY2(client.state() != QAbstractSocket::ConnectedState,
             qPrintable(QStringLiteral("%1 MiB taken on one request").arg(sent >> 20)));
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics").status, 200);
}

void TestMetricsEndpoint::httpVersions_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keptOpen");
    // Empty where the answer must not carry the header: keeping the connection is the default in
    // HTTP/1.1 and is not stated. In 1.0 it is the other way round, so there the keep-alive has to
    // be confirmed.
    QTest::addColumn<QByteArray>("connection"); // the answer's Connection header
    const QByteArray get = "GET /metrics ";
    QTest::newRow("1.1") << get + "HTTP/1.1\r\nHost: t\r\n\r\n" << 200 << true << QByteArray();
    QTest::newRow("1.1, close") << get + "HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"
                                << 200 << false << QByteArray("close");
    QTest::newRow("1.0") << get + "HTTP/1.0\r\n\r\n" << 200 << false << QByteArray("close");
    QTest::newRow("1.0, keep-alive") << get + "HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
                                     << 200 << true << QByteArray("keep-alive");
    // A higher minor version is served like 1.1, but another major version, below or above, is
    // refused with 505.
    QTest::newRow("1.2, served as 1.1") << get + "HTTP/1.2\r\nHost: t\r\n\r\n"
                                        << 200 << true << QByteArray();
    QTest::newRow("2.0") << get + "HTTP/2.0\r\nHost: t\r\n\r\n"
                         << 505 << false << QByteArray("close");
    QTest::newRow("0.9") << get + "HTTP/0.9\r\n\r\n" << 505 << false << QByteArray("close");
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << 400 << false
                                << QByteArray("close");
    QTest::newRow("not HTTP") << get + "HTTX/1.1\r\n\r\n" << 400 << false << QByteArray("close");
    // The line that starts with a blank continues the header before it, an old form that is
    // refused here with 400.
    QTest::newRow("folded header") << get + "HTTP/1.1\r\nHost: t\r\nX-A: a\r\n b\r\n\r\n"
                                   << 400 << false << QByteArray("close");
    QTest::newRow("head too large")
        << get + "HTTP/1.1\r\nX-Long: " + QByteArray(20000, 'x') + "\r\n\r\n"
        << 431 << false << QByteArray("close");
    // The connection closes after the refusal, so the three bytes of the body cannot be taken for
    // the start of another request.
    QTest::newRow("a body") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc")
                            << 405 << false << QByteArray("close");
}

// Each version's answer, and whether the connection stays for another request.
void TestMetricsEndpoint::httpVersions() {
    // This variable hides the helper of the same name, so the test sends the raw bytes through a
    // Client.
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, keptOpen);
    QFETCH(QByteArray, connection);
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    endpoint.publish(snapshotWith(QStringLiteral("h"), 1));
    Client client;
    QVERIFY(client.connect(kLoopback, endpoint.port()));
    client.send(request);
    const Reply r = client.read();
    QCOMPARE(r.status, status);
    // The answer carries the server's own version, whatever version the request named, and does so
    // for the refusals too.
    QVERIFY2(r.headers.startsWith("HTTP/1.1 "), r.headers);
    QCOMPARE(headerValue(r.headers, "Connection"), connection);
    if (!keptOpen) {
        QVERIFY(client.closedByServer());
        return;
    }
    // An open socket alone would prove little; the second request shows that the endpoint still
    // reads from it.
    client.send("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n");
    QCOMPARE(client.read().status, 200);
}

// HEAD: the head of the GET answer, its length included, and no body, so the next answer on the
// connection starts right after it.
void TestMetricsEndpoint::headIsAnswered() {
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    const MetricsSnapshot snapshot = snapshotWith(QStringLiteral("head"), 2);
    endpoint.publish(snapshot);
    const QByteArray body = metricsText(snapshot);
    // Waits until a GET returns this snapshot. Without that, the HEAD could be answered from an
    // earlier state and its length would not fit the expected body.
    QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body, body,
                              10000);
    Client client;
    QVERIFY(client.connect(kLoopback, endpoint.port()));
    client.send("HEAD /metrics HTTP/1.1\r\nHost: t\r\n\r\n");
    const Reply head = client.read(true);
    QCOMPARE(head.status, 200);
    QCOMPARE(headerValue(head.headers, "Content-Length").toLongLong(), body.size());
    QVERIFY(headerValue(head.headers, "Content-Type").startsWith("text/plain; version=0.0.4"));
    client.send("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n");
    // A body wrongly sent after the HEAD answer would stand at the front here, and the status and
    // body would not match.
    const Reply get = client.read();
    QCOMPARE(get.status, 200);
    QCOMPARE(get.body, body);
    // Nothing may follow the last answer either.
    QCOMPARE(client.data, QByteArray());
}

void TestMetricsEndpoint::pipelinedRequestsInOrder() {
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    Client client;
    QVERIFY(client.connect(kLoopback, endpoint.port()));
    // Four requests in one write, with different outcomes, so a wrong order shows in the statuses:
    // 200, 404, 200, 405. The errors in between must not close the connection.
    client.send("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\nGET /nothing HTTP/1.1\r\nHost: t\r\n\r\n"
                "HEAD /metrics HTTP/1.1\r\nHost: t\r\n\r\nDELETE /metrics HTTP/1.1\r\n\r\n");
    const Reply first = client.read();
    QCOMPARE(first.status, 200);
    QVERIFY(first.body.contains("korvane_passes_total"));
    QCOMPARE(client.read().status, 404);
    // This is the answer to the HEAD request, so it is read without waiting for the stated length.
    QCOMPARE(client.read(true).status, 200);
    const Reply last = client.read();
    QCOMPARE(last.status, 405);
    // HTTP requires a 405 to name the methods that the resource does allow.
    QCOMPARE(headerValue(last.headers, "Allow"), QByteArray("GET, HEAD"));
}

// ":PORT" takes both families; each listen() adds an address; "[::]" is IPv6 alone.
void TestMetricsEndpoint::listensOnEachAddress() {
    QHostAddress any;
    quint16 port = 1;
    QString error;
    QVERIFY(::parseListenAddress(QStringLiteral(":0"), &any, &port, &error));
    MetricsEndpoint endpoint;
    QVERIFY2(endpoint.listen(any, 0, &error), qPrintable(error));
    // port() speaks for the latest listen(), so the first port has to be kept before the second
    // call.
    const quint16 both = endpoint.port();
    QVERIFY2(endpoint.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0, &error),
             qPrintable(error));
    const quint16 second = endpoint.port();
    QVERIFY(second != both);
    QCOMPARE(request(kLoopback, both, "GET", "/metrics").status, 200);
    // Needs a machine with IPv6 on its loopback interface, as does the second endpoint below.
    QCOMPARE(request(QHostAddress::LocalHostIPv6, both, "GET", "/metrics").status, 200);
    QCOMPARE(request(QHostAddress(QStringLiteral("127.0.0.2")), second, "GET", "/metrics").status,
             200);

    MetricsEndpoint ipv6;
    QVERIFY2(ipv6.listen(QHostAddress(QStringLiteral("::")), 0, &error), qPrintable(error));
    QCOMPARE(request(QHostAddress::LocalHostIPv6, ipv6.port(), "GET", "/metrics").status, 200);
    QTcpSocket v4;
    v4.connectToHost(kLoopback, ipv6.port());
    QVERIFY(!v4.waitForConnected(5000));
}

namespace {
// A CA-signed certificate for 127.0.0.1 made with openssl, and a web configuration file naming
// it (relative paths) with one user.
struct TlsFixture {
    // Holds the keys, certificates and configuration and is deleted together with the fixture, so
    // the fixture has to live until those files have been loaded.
    QTemporaryDir dir;
    QSslCertificate ca;
    QString error;
    // Runs three openssl steps that build on each other: the CA, the server's key and signing
    // request, and the certificate signed by that CA. The users are pasted in below their heading
    // as they are, so the caller supplies the indentation and the line feeds. False means that a
    // step failed; error then holds what openssl printed, if it ran.
    bool make(const QByteArray& users) {
        const auto run = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            p.start(QStringLiteral("openssl"), args);
            // Also fails when openssl is not installed, because a process that never started
            // cannot finish.
            if (!p.waitForFinished(60000) || p.exitCode() != 0) {
                error = QString::fromLocal8Bit(p.readAllStandardError());
                return false;
            }
            return true;
        };
        // The client connects by IP address and checks the certificate against it, which is why
        // the address goes in as an alternative name.
        QFile ext(dir.filePath(QStringLiteral("san.ext")));
        if (!ext.open(QIODevice::WriteOnly) || !ext.write("subjectAltName=IP:127.0.0.1\n"))
            return false;
        ext.close();
        if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out",
                  "ca.crt", "-days", "2", "-subj", "/CN=test CA"}) ||
            !run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                  "server.csr", "-subj", "/CN=127.0.0.1"}) ||
            !run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                  "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt"}))
            return false;
        ca = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.crt"))).value(0);
        QFile web(dir.filePath(QStringLiteral("web.yml")));
        return web.open(QIODevice::WriteOnly) &&
               web.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                         "basic_auth_users:\n" +
                         users) > 0;
    }
    std::unique_ptr<QSslSocket> socket() const {
        auto s = std::make_unique<QSslSocket>();
        QSslConfiguration config = s->sslConfiguration();
        // Replaces the system's list of authorities, so the handshake succeeds only with a
        // certificate signed by this test CA. That way the encrypted connection also shows that
        // the configured certificate is in use.
        config.setCaCertificates({ca});
        s->setSslConfiguration(config);
        return s;
    }
};

Reply tlsRequest(const TlsFixture& tls, quint16 port, const QByteArray& authorization) {
    Client client(tls.socket());
    // The fixture's socket() makes a QSslSocket, so the cast back from the base class holds.
    auto* ssl = static_cast<QSslSocket*>(client.socket.get());
    ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // A failed handshake gives status 0, which differs from each status that the rows expect.
    if (!ssl->waitForEncrypted(10000)) return {};
    client.send(
        "GET /metrics HTTP/1.1\r\nHost: t\r\n" +
        (authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n") +
        "\r\n");
    return client.read();
}
} // namespace

void TestMetricsEndpoint::tlsAndBasicAuth_data() {
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    const auto basic = [](const QByteArray& userPassword) {
        return "Basic " + userPassword.toBase64();
    };
    QTest::newRow("none") << QByteArray() << 401;
    QTest::newRow("right") << basic("prom:secret") << 200;
    // Names of authentication schemes are compared without regard to case in HTTP.
    QTest::newRow("scheme in lower case") << "basic " + QByteArray("prom:secret").toBase64() << 200;
    QTest::newRow("wrong password") << basic("prom:secreT") << 401;
    QTest::newRow("unknown user") << basic("other:secret") << 401;
    QTest::newRow("no colon") << basic("promsecret") << 401;
    // The asterisk is outside the base64 alphabet. The header has to be refused as a whole and not
    // decoded with that character passed over.
    QTest::newRow("not base64") << QByteArray("Basic cHJvbTpzZWNyZXQ*") << 401;
    QTest::newRow("another scheme") << QByteArray("Bearer cHJvbTpzZWNyZXQ=") << 401;
}

void TestMetricsEndpoint::tlsAndBasicAuth() {
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend for Qt");
    TlsFixture tls;
    QVERIFY2(tls.make("  prom: $2y$04$.i16Ow.4uFQ.X3.xxuYAPuliZROHWh8PMcDK2NYKmFCL/hAA//ngu\n"),
             qPrintable(tls.error));
    WebSecurity security;
    QString error;
    // The configuration names its files without a folder, and the test does not run in the
    // fixture's folder, so loading succeeds only if they are looked up beside web.yml.
    QVERIFY2(loadWebConfig(tls.dir.filePath(QStringLiteral("web.yml")), &security, &error),
             qPrintable(error));
    QVERIFY(security.tls.has_value());
    MetricsEndpoint endpoint;
    // Set before listen(), so there is no moment in which the port answers without TLS and a
    // password.
    endpoint.secure(security);
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    const Reply r = tlsRequest(tls, endpoint.port(), authorization);
    QCOMPARE(r.status, status);
    // A 401 must not carry the metrics in its body.
    QCOMPARE(r.body.contains("korvane_passes_total"), status == 200);
    if (status == 401)
        QVERIFY2(headerValue(r.headers, "WWW-Authenticate").startsWith("Basic"), r.headers);
    // Plain HTTP on the TLS port gets no HTTP answer.
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics").status, 0);
}

namespace {
// The endpoint on loopback with one user whose password has a bcrypt hash of that cost.
bool listenWithOneUser(MetricsEndpoint& endpoint, const QString& user, const QByteArray& password,
                       int cost, QString* error) {
    // The hash is made while the test runs, so each test can choose how slow a check is. An empty
    // hash means failure and must not become a user's entry.
    const QByteArray hash = bcryptHash(password, cost);
    if (hash.isEmpty()) {
        *error = QStringLiteral("no bcrypt hash could be made");
        return false;
    }
    WebSecurity security;
    security.users.insert(user, hash);
    endpoint.secure(security);
    return endpoint.listen(kLoopback, 0, error);
}
} // namespace

// bcrypt is slow by design: wrong passwords are checked off the endpoint's thread, one at a
// time, and credentials found right a moment ago are not checked again, so a scrape with them is
// answered while a crowd of wrong ones still waits.
void TestMetricsEndpoint::wrongPasswordsDoNotHoldScrapes() {
    MetricsEndpoint endpoint;
    QString error;
    // Each step in cost doubles the work of a check: 12 means 4,096 rounds, slow enough for a
    // queue of wrong passwords to build up.
    QVERIFY2(listenWithOneUser(endpoint, "prom", "right", 12, &error), qPrintable(error));
    const QByteArray right = "Authorization: Basic " + QByteArray("prom:right").toBase64() + "\r\n";
    // This first scrape has its password checked in full. Only because it succeeded can the later
    // one with the same credentials pass the queue.
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics", right).status, 200);

    std::vector<std::unique_ptr<Client>> wrong;
    for (int i = 0; i < 12; ++i) {
        wrong.push_back(std::make_unique<Client>());
        QVERIFY(wrong.back()->connect(kLoopback, endpoint.port()));
        // Each client sends another password, so no result can serve for two of them.
        wrong.back()->send("GET /metrics HTTP/1.1\r\nAuthorization: Basic " +
                           ("prom:wrong" + QByteArray::number(i)).toBase64() + "\r\n\r\n");
    }
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics", right).status, 200);
    int answered = 0;
    for (const auto& c : wrong) {
        c->socket->waitForReadyRead(0);
        answered += !c->socket->readAll().isEmpty();
    }
    QVERIFY2(answered < int(wrong.size()),
             "every wrong password was checked before the right one was answered");
    for (const auto& c : wrong)
        QCOMPARE(c->read().status, 401);
}

// Credentials whose connection has closed before their turn are not checked: a crowd that sends
// wrong passwords and leaves queues no bcrypt work ahead of the scrapes that stay.
void TestMetricsEndpoint::credentialsOfClosedConnectionsAreNotChecked() {
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(listenWithOneUser(endpoint, "prom", "right", 11, &error), qPrintable(error));
    // Read after the user's hash has been made and compared as a difference, so work done by
    // earlier tests does not count.
    const quint64 before = bcryptChecksMade();
    const auto ask = [](Client& c, const QByteArray& userPassword) {
        c.send("GET /metrics HTTP/1.1\r\nAuthorization: Basic " + userPassword.toBase64() +
               "\r\n\r\n");
    };
    // Answered at once, without a check: once it is, the requests sent before it have been read.
    const auto barrier = [&] {
        return request(kLoopback, endpoint.port(), "GET", "/metrics").status == 401;
    };
    // Keeps the checker busy while the others come and go.
    Client first;
    QVERIFY(first.connect(kLoopback, endpoint.port()));
    ask(first, "prom:first");
    constexpr int kLeaving = 12;
    std::vector<std::unique_ptr<Client>> leaving;
    for (int i = 0; i < kLeaving; ++i) {
        leaving.push_back(std::make_unique<Client>());
        QVERIFY(leaving.back()->connect(kLoopback, endpoint.port()));
        ask(*leaving.back(), "prom:wrong" + QByteArray::number(i));
    }
    // The requests must have been read before the clients leave; otherwise the endpoint might
    // never see their credentials, and the test would pass without showing anything.
    QVERIFY(barrier());
    // abort() drops the connection at once instead of closing it in an orderly way.
    for (const auto& c : leaving)
        c->socket->abort();
    // Gives the endpoint time to notice the lost connections before the right password joins the
    // queue.
    QVERIFY(barrier());
    Client right;
    QVERIFY(right.connect(kLoopback, endpoint.port()));
    ask(right, "prom:right");
    QCOMPARE(right.read().status, 200);
    QCOMPARE(first.read().status, 401);
    // The first and the right one, and those that left may have had their turn before they
    // left (one, unless the machine is very slow): most of them were never checked.
    const quint64 checks = bcryptChecksMade() - before;
    // 2 + 12 / 4 allows 5 checks: the two that have to happen and up to three of those that left.
    QVERIFY2(checks <= 2 + kLeaving / 4, qPrintable(QStringLiteral("%1 checks made").arg(checks)));
}

// Slow readers are sent the one body in pieces: what the endpoint holds for them does not grow
// with their number, each still gets the body whole, and a reader that lags three bodies behind
// is let go so that old bodies do not pile up.
void TestMetricsEndpoint::slowReadersShareTheBody() {
    MetricsEndpoint endpoint(64, 600000);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    const MetricsSnapshot snapshot = bigSnapshot(10000, QStringLiteral("slow-"));
    const QByteArray body = metricsText(snapshot);
    endpoint.publish(snapshot);
    // Only the sizes are compared while waiting. The scrape also makes the body, so the memory
    // measured next already includes it and what is added later belongs to the readers.
    QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body.size(),
                              body.size(), 30000);
    const qint64 before = residentBytes();
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    for (int i = 0; i < 16; ++i) {
        readers.push_back(stalledReader(endpoint.port()));
        QVERIFY(readers.back());
    }
    const qint64 grown = residentBytes() - before;
    // A copy for each reader would add up to 16 bodies, and the limit is less than one.
    QVERIFY2(grown < body.size(), qPrintable(QStringLiteral("%1 MB more for 16 readers of %2 MB")
                                                 .arg(grown >> 20)
                                                 .arg(body.size() >> 20)));
    // One of them reads on to the end.
    Client whole(std::move(readers.back()));
    // The pointer at the end was moved from and is null now. It has to go, because the last loop
    // of this test uses every reader in the list.
    readers.pop_back();
    readOn(whole.socket.get());
    const Reply r = whole.read();
    QCOMPARE(r.status, 200);
    QVERIFY(r.body == body);

    // Each snapshot is scraped before the next is published. Without a scrape no body would be
    // made of it, and the readers would not fall behind by three.
    for (int n = 1; n <= 3; ++n) {
        const MetricsSnapshot next = snapshotWith(QStringLiteral("next%1").arg(n), n);
        endpoint.publish(next);
        QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body,
                                  metricsText(next), 10000);
    }
    // Each has been closed: a byte it sends now meets a closed socket, which resets it.
    for (const auto& reader : readers)
        QTRY_VERIFY_WITH_TIMEOUT((reader->write("\r\n"), reader->flush(),
                                  reader->state() != QAbstractSocket::ConnectedState),
                                 10000);
}

// At the connection limit, newcomers that only wait push out each other, never an answer being
// sent.
void TestMetricsEndpoint::answersInProgressOutlastNewcomers() {
    constexpr int kMax = 4;
    MetricsEndpoint endpoint(kMax, 600000);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    const MetricsSnapshot snapshot = bigSnapshot(5000, QStringLiteral("kept-"));
    const QByteArray body = metricsText(snapshot);
    endpoint.publish(snapshot);
    QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body.size(),
                              body.size(), 30000);
    // Takes one of the four places with an answer that is far from finished.
    Client reader(stalledReader(endpoint.port()));
    QVERIFY(reader.socket);
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    // Far more than the places left, so the endpoint has to close connections again and again,
    // with the reader as a candidate each time.
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(std::make_unique<QTcpSocket>());
        waiting.back()->connectToHost(kLoopback, endpoint.port());
        QVERIFY(waiting.back()->waitForConnected(5000));
    }
    const auto open = [&] {
        int n = 0;
        for (const auto& s : waiting)
            n += s->state() == QAbstractSocket::ConnectedState;
        return n;
    };
    // The reader keeps its place, so at most three of the newcomers can remain.
    QTRY_VERIFY_WITH_TIMEOUT(open() <= kMax - 1, 10000);
    QCOMPARE(reader.socket->state(), QAbstractSocket::ConnectedState);
    readOn(reader.socket.get());
    // The state alone would not show that the answer is undamaged, so the rest of it is read and
    // compared.
    const Reply r = reader.read();
    QCOMPARE(r.status, 200);
    QVERIFY(r.body == body);
}

// Nothing is made of a snapshot until a scrape asks; the scrapes of one snapshot share one plain
// text, and one gzip form made only for those that take gzip.
void TestMetricsEndpoint::bodiesAreMadeForScrapesOnly_data() {
    QTest::addColumn<QList<QByteArray>>("scrapes"); // the method and Accept-Encoding of each
    // How many plain texts and gzip forms one snapshot may cost. The gzip rows expect a text as
    // well, since the packed form is made from it.
    QTest::addColumn<int>("texts");
    QTest::addColumn<int>("gzips");
    using L = QList<QByteArray>;
    QTest::newRow("one plain") << L{"GET"} << 1 << 0;
    QTest::newRow("plain ones share") << L{"GET", "GET", "GET"} << 1 << 0;
    QTest::newRow("gzip ones share") << L{"GET gzip", "GET gzip", "GET gzip"} << 1 << 1;
    QTest::newRow("plain, then gzip") << L{"GET", "GET gzip", "GET"} << 1 << 1;
    QTest::newRow("gzip, then plain") << L{"GET gzip", "GET"} << 1 << 1;
    // HEAD sends no body, but its head states the length, which is known only once the body in
    // that coding has been made.
    QTest::newRow("HEAD") << L{"HEAD", "HEAD gzip"} << 1 << 1;
}

void TestMetricsEndpoint::bodiesAreMadeForScrapesOnly() {
    QFETCH(QList<QByteArray>, scrapes);
    QFETCH(int, texts);
    QFETCH(int, gzips);
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    // Snapshots published and replaced with nobody scraping are never made into a body.
    for (int n = 0; n < 5; ++n)
        endpoint.publish(bigSnapshot(200, QStringLiteral("unseen%1-").arg(n)));
    QCOMPARE(endpoint.renderCounts().texts, quint64(0));
    QCOMPARE(endpoint.renderCounts().gzips, quint64(0));
    // The second round shows that a new snapshot does not get the bodies of the old one. The
    // counts run on: a row that expects one text ends with two.
    for (int round = 1; round <= 2; ++round) {
        const MetricsSnapshot snapshot = bigSnapshot(200, QStringLiteral("seen%1-").arg(round));
        const QByteArray expected = metricsText(snapshot);
        endpoint.publish(snapshot);
        for (const QByteArray& scrape : scrapes) {
            const bool head = scrape.startsWith("HEAD");
            const bool gzip = scrape.endsWith("gzip");
            Client client;
            QVERIFY(client.connect(kLoopback, endpoint.port()));
            client.send((head ? "HEAD" : "GET") + QByteArray(" /metrics HTTP/1.1\r\nHost: t\r\n") +
                        (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n");
            const Reply r = client.read(head);
            QCOMPARE(r.status, 200);
            QCOMPARE(headerValue(r.headers, "Content-Encoding") == "gzip", gzip);
            // The answer to HEAD has no body to compare; its status and coding were checked above.
            if (!head) QCOMPARE(gzip ? gunzip(r.body) : r.body, expected);
        }
        // Each snapshot scraped adds its own bodies, however many scrapes share them.
        QCOMPARE(endpoint.renderCounts().texts, quint64(texts * round));
        QCOMPARE(endpoint.renderCounts().gzips, quint64(gzips * round));
    }
}

// A scrape while a pass is applied on the monitor's thread shows the pass before, whole; the
// pass shows once everything that hears of it has run, with that work in its duration.
void TestMetricsEndpoint::scrapeDuringAPassShowsTheLastFinishedPass() {
    // The pass runs on fakes, so the test decides how the hosts answer.
    FakePlatform fake;
    Settings settings;
    settings.beep = false;
    fake.write("machines.dat", "a,127.0.0.2,0\r\nb,127.0.0.3,0\r\n");
    Monitor monitor(fake.platform, settings);
    MetricsService service(monitor, settings);
    QString error;
    QVERIFY2(service.listen(QStringLiteral("127.0.0.1:0"), &error), qPrintable(error));
    // A listener of the pass heard after the metrics, which takes its time.
    constexpr qint64 kListenerMs = 300;
    bool slow = false;
    // Qt calls the slots of a signal in the order they were connected, so this has to stay after
    // the service has been made.
    QObject::connect(&monitor, &Monitor::passApplied, &monitor, [&] {
        if (!slow) return;
        QElapsedTimer t;
        t.start();
        // Spinning holds the monitor's thread without returning to the event loop, so the pass
        // cannot be finished in the meantime.
        while (t.elapsed() < kListenerMs) {
        }
    });
    const auto scrape = [&] { return request(kLoopback, service.port(), "GET", "/metrics").body; };
    monitor.load();
    monitor.reloadAndRunPass();
    // Here the scrapes are repeated with the event loop running in between, which lets the first
    // pass come to its end. The listener is not slow yet.
    QTRY_COMPARE_WITH_TIMEOUT(sampleValue(scrape(), "korvane_passes_total"), QByteArray("1"),
                              10000);

    slow = true;
    // From here both hosts fail, so a scrape that mixed the two passes would show in the count of
    // failing hosts or in the state of host a.
    fake.echo->defaultResult = -11010;
    monitor.runPass();
    // The pass is applied, but the event loop has not had its turn: it is not over yet.
    QByteArray text = scrape();
    QCOMPARE(sampleValue(text, "korvane_passes_total"), QByteArray("1"));
    QCOMPARE(sampleValue(text, "korvane_pass_hosts_failing"), QByteArray("0"));
    QVERIFY(text.contains("korvane_host_up{name=\"a\",address=\"127.0.0.2\"} 1"));
    // Keeps the text of the last scrape, so the checks below look at the same answer that showed
    // the second pass.
    QTRY_COMPARE_WITH_TIMEOUT(sampleValue(text = scrape(), "korvane_passes_total"), QByteArray("2"),
                              10000);
    QCOMPARE(sampleValue(text, "korvane_pass_hosts_failing"), QByteArray("2"));
    QVERIFY(text.contains("korvane_host_up{name=\"a\",address=\"127.0.0.2\"} 0"));
    // The listener alone takes 300 ms, so a duration of less than 0.3 seconds would mean that its
    // work was left out.
    const double seconds = sampleValue(text, "korvane_pass_duration_seconds").toDouble();
    QVERIFY2(seconds >= kListenerMs / 1000.0, qPrintable(QString::number(seconds)));
}

// Sockets, processes and the retrying checks need an event loop but no display, so the tests run
// on a core application.
QTEST_GUILESS_MAIN(TestMetricsEndpoint)
#include "tst_metricsendpoint.moc"
