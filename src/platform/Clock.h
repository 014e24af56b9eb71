#pragma once

#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // The whole seconds of now() since 1970-01-01 UTC, which can cost less than now() itself.
    virtual qint64 secondsSinceEpoch() const { return now().toSecsSinceEpoch(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // Without the conversion to local time, which asks the system for its time zone each time.
    qint64 secondsSinceEpoch() const override { return QDateTime::currentSecsSinceEpoch(); }
};
