#pragma once

#include <QRect>

// Where the Configuration dialog's controls lie, in twips (1/1440 inch) from the client area's
// top left corner; the dialog converts them with the screen's real DPI. Its test reads the same
// table.
namespace SettingsDialogLayout {
inline constexpr int clientWidth = 3060;
inline constexpr int clientHeight = 4260;
// The box round the two rows.
inline constexpr QRect box{120, 120, 2775, 1305};
// Each row: a caption, the number field beside it, its up-down arrows right of the field (the
// dialog widens the field to its largest number and moves the arrows along).
inline constexpr QRect pingsCaption{375, 450, 1965, 270};
inline constexpr QRect pingsField{2055, 450, 375, 285};
inline constexpr QRect pingsArrows{2400, 450, 240, 285};
inline constexpr QRect delayCaption{375, 840, 1725, 270};
inline constexpr QRect delayField{2055, 840, 375, 285};
inline constexpr QRect delayArrows{2430, 840, 240, 285};
// The box of the slow and lossy hosts below it: its title, then a row each for SlowMode,
// SlowMs, SlowPings, LossPct and LossWindow (a caption and its field).
inline constexpr QRect qualityBox{120, 1545, 2775, 2100};
inline constexpr QRect qualityTitle{240, 1600, 2535, 270};
inline constexpr int qualityRowsTop = 1950;
inline constexpr int qualityRowStep = 330;
inline constexpr QRect qualityCaption{375, 0, 1095, 270}; // top: the row's
inline constexpr QRect qualityField{1500, 0, 1275, 285};
inline constexpr int qualityRows = 5;
inline constexpr QRect okButton{600, 3780, 1035, 390};
inline constexpr QRect cancelButton{1800, 3780, 1035, 390};
} // namespace SettingsDialogLayout
