#include "frmLog.h"

frmLog::frmLog(App&, QWidget* parent) : QWidget(parent) {}
