#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Starts a program without waiting for it. The arguments go to the program as they are, one by
// one: no shell sees them.
class ProgramRunner {
public:
    // Why a watched program failed, for the user: "xdg-open ended with exit status 3".
    using FailureHandler = std::function<void(const QString& reason)>;

    virtual ~ProgramRunner() = default;
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Starts the program and hears how it ends, without waiting for it: onFailure runs once,
    // from the event loop, when the program cannot be started, crashes or ends with a non-zero
    // exit status; a program still running when the runner goes is not waited for.
    virtual void startWatched(const QString& program, const QStringList& arguments,
                              FailureHandler onFailure) {
        if (!startDetached(program, arguments) && onFailure)
            onFailure(QStringLiteral("%1 could not be started").arg(program));
    }
};

class ProcessRunner final : public ProgramRunner {
public:
    ProcessRunner();
    ~ProcessRunner() override;

    bool startDetached(const QString& program, const QStringList& arguments) override;
    void startWatched(const QString& program, const QStringList& arguments,
                      FailureHandler onFailure) override;
    // The watched programs not yet ended.
    int watchedCount() const;

private:
    struct Watched;
    std::unique_ptr<Watched> m_watched;
};
