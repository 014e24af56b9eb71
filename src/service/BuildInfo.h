#pragma once

#include <QString>

// The version of this build and the source revision it was built from: the commit's short hash,
// or "unknown" when it was not built from a git checkout.
QString buildVersion();
QString buildRevision();
