#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// Where a window of the given outer size stands when it is centred on a screen of the given
// size: half of each difference, a half pixel going to the even neighbour. A window larger than
// the screen gets a negative position.
QPoint centeredPosition(QSize screen, QSize window);

// Centres the window (its frame included) on its screen and puts it into the topmost band when
// onTop is true, or back among the ordinary windows when it is false; a hidden window is shown,
// without taking the focus.
void centreWindow(QWidget& window, bool onTop);

// Centres a window's outer frame on its whole screen, on the area that the desktop's panels leave
// free, or on its owner window's outer frame (the available area when it has none). A window
// manager frames a window only after it is shown, so until then the outer size is the client's
// own: the window is placed now and once more when it is first exposed, when its frame is known.
// Without a window manager the second placement changes nothing.
enum class CentreArea { Screen, Available, Owner };
void centreFrame(QWidget& window, CentreArea area);
// Ends a wait for the frame that centreFrame left behind: a window that leaves the screen before
// its frame came (to the tray, say) is put back where it was, and must not then be centred.
void stopCentring(QWidget& window);

// centreFrame on the available area. Dialogs call it when first shown: only then are their final
// size and frame known.
void centreOnScreen(QWidget& window);
