#pragma once

#include <QString>
#include <QStringList>

// Starts a program without waiting for it. The arguments go to the program as they are, one by
// one: no shell sees them.
class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};

class ProcessRunner final : public ProgramRunner {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override;
};
