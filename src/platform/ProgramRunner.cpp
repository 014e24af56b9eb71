#include "platform/ProgramRunner.h"

#include <QObject>
#include <QProcess>

// The programs still running; each is dropped when it ends.
struct ProcessRunner::Watched {
    QObject owner;
};

ProcessRunner::ProcessRunner() : m_watched(std::make_unique<Watched>()) {}

ProcessRunner::~ProcessRunner() {
    // Nobody is left to tell. A watched program still running is ended (an opener such as
    // xdg-open waits for the editor it started; that editor is not its to end and runs on).
    for (QProcess* process : m_watched->owner.findChildren<QProcess*>()) {
        process->disconnect();
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(1000);
    }
}

int ProcessRunner::watchedCount() const {
    return int(m_watched->owner.findChildren<QProcess*>().size());
}

bool ProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

void ProcessRunner::startWatched(const QString& program, const QStringList& arguments,
                                 FailureHandler onFailure) {
    auto* process = new QProcess(&m_watched->owner);
    process->setProgram(program);
    process->setArguments(arguments);
    // What the program says is not read; it goes where the program's own output goes.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, onFailure](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         if (onFailure)
                             onFailure(QStringLiteral("%1 could not be started: %2")
                                           .arg(program, process->errorString()));
                         process->deleteLater();
                     });
    QObject::connect(
        process, &QProcess::finished, process,
        [process, program, onFailure](int code, QProcess::ExitStatus status) {
            if (onFailure && status == QProcess::CrashExit)
                onFailure(QStringLiteral("%1 stopped unexpectedly").arg(program));
            else if (onFailure && code != 0)
                onFailure(QStringLiteral("%1 ended with exit status %2").arg(program).arg(code));
            process->deleteLater();
        });
    process->start();
}
