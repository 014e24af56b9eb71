#pragma once

#include <QIcon>

// The pictures of the main window's toolbar buttons (drawn, so they scale with the screen).
enum class ToolPicture { Menu, Ping, Add, Delete, Minimize, Exit };
QIcon toolbarIcon(ToolPicture picture);
