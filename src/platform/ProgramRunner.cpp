#include "ProgramRunner.h"

#include <QProcess>

bool ProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}
