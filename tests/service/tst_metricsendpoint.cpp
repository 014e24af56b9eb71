// The HTTP endpoint of the metrics on loopback: what it answers, where it listens, and how it
// bounds the connections that send nothing.
#include "service/MetricsEndpoint.h"
#include "service/MetricsText.h"

#include <QProcess>
#include <QTcpSocket>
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
        if (headerEnd < 0 && (headerEnd = data.indexOf("\r\n\r\n")) >= 0) {
            reply.headers = data.left(headerEnd);
            for (const QByteArray& line : reply.headers.split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        if (headerEnd >= 0 && length >= 0 && data.size() >= headerEnd + 4 + length) break;
    }
    if (headerEnd < 0) return reply;
    reply.status = data.mid(9, 3).toInt();
    reply.body = data.mid(headerEnd + 4);
    return reply;
}

MetricsSnapshot snapshotWith(const QString& name, qint32 result) {
    HostMetricsTable table;
    table.setSettings(3, 1);
    HostSample s;
    s.name = name;
    s.address = QStringLiteral("10.0.0.1");
    s.result = result;
    table.applyPass(QDateTime::currentDateTime(), 2, {s});
    return table.snapshot();
}

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));
} // namespace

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
};

void TestMetricsEndpoint::parseListenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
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
    QCOMPARE(ParseListenAddress(text, &parsed, &parsedPort, &error), ok);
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
    QTRY_COMPARE_WITH_TIMEOUT((r = request(kLoopback, endpoint.port(), "GET", "/metrics")).body,
                              MetricsText(first), 10000);
    QCOMPARE(r.status, 200);
    QVERIFY2(r.headers.contains("Content-Type: text/plain; version=0.0.4"), r.headers);
    const MetricsSnapshot second = snapshotWith(QStringLiteral("second"), -11010);
    endpoint.publish(second);
    QTRY_COMPARE_WITH_TIMEOUT(request(kLoopback, endpoint.port(), "GET", "/metrics").body,
                              MetricsText(second), 10000);
}

void TestMetricsEndpoint::gzipWhenAsked_data() {
    QTest::addColumn<QByteArray>("accept");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("as Prometheus asks") << QByteArray("gzip") << true;
    QTest::newRow("in a list") << QByteArray("br;q=1.0, gzip;q=0.5, *;q=0.1") << true;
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
    const QByteArray plain = MetricsText(snapshot);
    Reply r;
    const auto unpacked = [&] {
        if (!gzip) return r.body;
        QProcess gunzip;
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
        gunzip.write(r.body);
        gunzip.closeWriteChannel();
        gunzip.waitForFinished(10000);
        return gunzip.readAllStandardOutput();
    };
    QTRY_COMPARE_WITH_TIMEOUT(
        (r = request(kLoopback, endpoint.port(), "GET", "/metrics", header), unpacked()), plain,
        10000);
    QCOMPARE(r.headers.contains("Content-Encoding: gzip"), gzip);
    QCOMPARE(r.body.startsWith("\x1f\x8b"), gzip);
}

void TestMetricsEndpoint::requests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("metrics") << QByteArray("GET") << QByteArray("/metrics") << 200;
    QTest::newRow("with a query") << QByteArray("GET") << QByteArray("/metrics?x=1") << 200;
    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << 404;
    QTest::newRow("trailing slash") << QByteArray("GET") << QByteArray("/metrics/") << 404;
    QTest::newRow("longer name") << QByteArray("GET") << QByteArray("/metricsx") << 404;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/etc/passwd") << 404;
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
    QCOMPARE(r.body.contains("korvane_host_up"), status == 200);
}

void TestMetricsEndpoint::bindsOnlyWhereTold() {
    const QHostAddress other(QStringLiteral("127.0.0.2"));
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(other, 0, &error), qPrintable(error));
    QCOMPARE(request(other, endpoint.port(), "GET", "/metrics").status, 200);
    QTcpSocket elsewhere;
    elsewhere.connectToHost(kLoopback, endpoint.port());
    QVERIFY(!elsewhere.waitForConnected(5000));
    QCOMPARE(elsewhere.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestMetricsEndpoint::portInUseIsRefused() {
    MetricsEndpoint first, second;
    QString error;
    QVERIFY2(first.listen(kLoopback, 0, &error), qPrintable(error));
    QVERIFY(!second.listen(kLoopback, first.port(), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(second.port(), quint16(0));
    QCOMPARE(request(kLoopback, first.port(), "GET", "/metrics").status, 200);
}

void TestMetricsEndpoint::connectionCountIsBounded() {
    constexpr int kMax = 8;
    MetricsEndpoint endpoint(kMax, 600000);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    // Connections that never send a request, and some that stop half way through one.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        flood.back()->connectToHost(kLoopback, endpoint.port());
        QVERIFY(flood.back()->waitForConnected(5000));
        if (i % 2) flood.back()->write("GET /metr");
    }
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
    MetricsEndpoint endpoint(64, 300);
    QString error;
    QVERIFY2(endpoint.listen(kLoopback, 0, &error), qPrintable(error));
    QTcpSocket halfOpen, partial;
    halfOpen.connectToHost(kLoopback, endpoint.port());
    partial.connectToHost(kLoopback, endpoint.port());
    QVERIFY(halfOpen.waitForConnected(5000));
    QVERIFY(partial.waitForConnected(5000));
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
    constexpr qint64 kSentAtMost = qint64(64) << 20;
    MetricsEndpoint endpoint(64, 600000);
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
        while (client.bytesToWrite() > 0 && client.waitForBytesWritten(5000)) {
        }
        sent += chunk.size();
    }
    QVERIFY2(client.state() != QAbstractSocket::ConnectedState,
             qPrintable(QStringLiteral("%1 MiB taken on one request").arg(sent >> 20)));
    QCOMPARE(request(kLoopback, endpoint.port(), "GET", "/metrics").status, 200);
}

QTEST_GUILESS_MAIN(TestMetricsEndpoint)
#include "tst_metricsendpoint.moc"
