/*
 * A bare QWidget that passes its parent on and ignores the App.
 */
#include "frmMenu1.h"

frmMenu1::frmMenu1(App&, QWidget* parent) : QWidget(parent) {}
