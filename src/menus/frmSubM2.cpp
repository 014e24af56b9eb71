/*
 * A bare QWidget that passes its parent on and ignores the App.
 */
#include "frmSubM2.h"

frmSubM2::frmSubM2(App&, QWidget* parent) : QWidget(parent) {}
