#pragma once

#include "service/HostMetrics.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>
#include <memory>

class MetricsServer;
struct MetricsShared;
struct Settings;
struct WebSecurity;

// An ADDRESS:PORT text ("127.0.0.1:9427", "[::1]:9427", "0.0.0.0:0"; ":9427" for every address
// of both families): false with the reason when it is not one.
bool parseListenAddress(const QString& text, QHostAddress* address, quint16* port, QString* error);

// The HTTP/1.1 endpoint that serves /metrics (GET and HEAD), on a thread of its own so that a
// scrape is answered while a pass runs on the caller's thread. A scrape is answered with the
// newest published snapshot: its body is made on a third thread when the first scrape asks for
// it, the plain text at most once per snapshot and its gzip form at most once and only for a
// scrape that takes gzip; while nobody scrapes, nothing is made. Every client is sent the one
// shared body in pieces as it reads, so slow readers cost no copies. Unknown paths get 404, other
// methods 405, other HTTP versions than 1.x 505. With TLS and users (secure()), a request without
// valid credentials gets 401.
//
// It keeps at most kMaxConnections open: a new one closes one that waits for a request (the one
// idle longest), before one that sends a request, before one being answered. A connection that
// has been sent nothing for kIdleMs is closed, so slow or half-open clients cannot hold it.
class MetricsEndpoint {
public:
    static constexpr int kMaxConnections = 64;
    static constexpr int kIdleMs = 10000;
    // Connections the kernel may hold for it before it accepts them (capped by somaxconn).
    static constexpr int kListenBacklog = 4096;

    explicit MetricsEndpoint(int maxConnections = kMaxConnections, int idleMs = kIdleMs);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // TLS and basic authentication for every connection accepted from now on.
    void secure(const WebSecurity& security);
    // Listens on address:port (port 0: any free port); false with the reason when it cannot.
    // Called again, it listens on each address given.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    // The port it listened on last (0 while it does not listen).
    quint16 port() const { return m_port; }
    // The state that the scrapes show from now on; any thread may call it. Cheap: nothing is
    // made of it until a scrape asks.
    void publish(const MetricsSnapshot& snapshot);
    // The bodies made since the start: plain texts and gzip forms.
    struct RenderCounts {
        quint64 texts = 0;
        quint64 gzips = 0;
    };
    RenderCounts renderCounts() const;

private:
    void makeServer();
    std::shared_ptr<MetricsShared> m_shared;
    QThread m_thread;
    QThread m_renderThread;
    QObject m_renderer; // lives on m_renderThread
    MetricsServer* m_server = nullptr;
    quint16 m_port = 0;
    int m_maxConnections;
    int m_idleMs;
};

// The monitor's passes turned into metrics: the per-host counters, fed by Monitor::passApplied,
// published to an endpoint at the end of each pass (once every listener of the pass has run, on
// the next turn of the event loop) with the settings of that moment. The pass's duration is
// taken then, so it holds the work of everything that hears of the pass.
class MetricsService : public QObject {
    Q_OBJECT
public:
    MetricsService(Monitor& monitor, const Settings& settings, QObject* parent = nullptr);
    ~MetricsService() override;

    // TLS and basic authentication for the endpoint; before listen().
    void secure(const WebSecurity& security);
    // Starts the endpoint on an ADDRESS:PORT text; false with the reason when it cannot. Called
    // again, it listens on each address given.
    bool listen(const QString& addressPort, QString* error);
    // Where it listened last (once listening).
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_endpoint.port(); }
    // Shows how the last reload of the host list went (only a program that keeps the hosts of
    // the last good read when one fails tells it).
    void hostFileReloaded(bool successful, const QDateTime& at);
    // What the scrapes show once its body is made.
    const MetricsSnapshot& snapshot() const { return m_table.snapshot(); }
    // The round-trip histogram's upper bounds in seconds (increasing; defaultRoundTripBuckets
    // until set).
    void setRoundTripBuckets(const QList<double>& bounds);
    // Shows how the last read of the settings went; the Pings and Delay shown are the ones in
    // use now.
    void settingsReloaded(bool successful, const QDateTime& at);
    // A restarted monitor's outages that go on, shown before its first pass (see
    // HostMetricsTable::continueStreaks).
    void continueStreaks(const QHash<HostId, HostOutage>& outages);

private:
    void onPass(const QDateTime& started, qint64 durationMs, const QList<HostSample>& samples);
    void onHostsRead(int rows);
    // The end of the pass under way: its duration taken, the table published.
    void finishPass();
    // Publishes the table with the process's own figures of this moment (at the end of a pass
    // under way, if there is one).
    void publishWithSelf();
    // Publishes the table (at the end of a pass under way, if there is one).
    void publish();
    Monitor& m_monitor;
    const Settings& m_settings;
    HostMetricsTable m_table;
    MetricsEndpoint m_endpoint;
    QHostAddress m_address;
    QElapsedTimer m_clock;
    qint64 m_probingAtMs = -1; // when the pass under way sent its probes, on m_clock
    qint64 m_passBegunMs = -1; // when the pass whose end is awaited began; -1: none
};
