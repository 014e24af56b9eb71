#include "BuildInfo.h"

// Both come from the build: only this file is compiled again when the revision changes.
QString BuildVersion() {
    return QStringLiteral(KORVANE_VERSION);
}

QString BuildRevision() {
    return QStringLiteral(KORVANE_REVISION);
}
