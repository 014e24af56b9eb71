#pragma once

#include <QRect>

// Where the About box's controls lie, in twips (1/1440 inch); the box converts them with the
// screen's real DPI. The controls of the tab pages are given in the tab control's coordinates,
// its tab strip included. The box's test reads the same table.
namespace AboutBoxLayout {
inline constexpr int clientWidth = 5565;
inline constexpr int clientHeight = 4110;
inline constexpr QRect tabs{120, 120, 5295, 3255};
inline constexpr QRect exitButton{4680, 3600, 735, 375};
// The "Thanks" page: two outlines (the second a little right of and below the first, over it,
// so that the pair looks etched) round three centred lines.
inline constexpr QRect outline{600, 720, 4095, 2055};
inline constexpr QRect outlineLight{628, 730, 4095, 2055};
inline constexpr QRect makerLabel{840, 1200, 3495, 495};
inline constexpr QRect linkIntroLabel{840, 1680, 3495, 255};
inline constexpr QRect webAddressLabel{840, 2040, 3495, 255};
// The "Disclaimer" page: the licence.
inline constexpr QRect licenceText{120, 480, 5055, 2655};
} // namespace AboutBoxLayout
