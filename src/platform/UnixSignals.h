#pragma once

#include <QObject>

class QSocketNotifier;

// The process's SIGTERM, SIGINT and SIGHUP turned into Qt signals on the thread that made this
// object. At most one lives at a time; while it does, those signals no longer end the process.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

signals:
    // SIGTERM or SIGINT: end the program.
    void terminateRequested(int signalNumber);
    // SIGHUP: read the input files again.
    void reloadRequested();

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};
