/*
 * The constructor passes the parent on and leaves the App argument unused.
 */
#include "frmAbout.h"

frmAbout::frmAbout(App&, QWidget* parent) : QWidget(parent) {}
