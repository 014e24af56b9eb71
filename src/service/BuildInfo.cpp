#include "service/BuildInfo.h"

// Both come from the build: only this file is compiled again when the revision changes.
QString buildVersion() {
    return QStringLiteral(KORVANE_VERSION);
}

QString buildRevision() {
    return QStringLiteral(KORVANE_REVISION);
}
