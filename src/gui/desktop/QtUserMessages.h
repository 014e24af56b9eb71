#pragma once

#include "platform/UserMessages.h"

#include <memory>

class QMessageBox;
class QWidget;

// A message box with the given caption and one OK button, over the active window.
class QtUserMessages final : public UserMessages {
public:
    void message(const QString& caption, const QString& text) override;

    // The box message() shows: no icon, one OK button, wide enough for its whole caption.
    static std::unique_ptr<QMessageBox> makeBox(const QString& caption, const QString& text,
                                                QWidget* parent);
};

// A message box sizes itself to its text, and a window manager cuts a caption that is wider
// than the title bar leaves room for beside its buttons ("Add Host" became "Ad… st" over
// "Invalid IP value...!" under openbox). This widens the box to the caption, as a title bar
// draws it, and room for the buttons.
void fitCaption(QMessageBox& box);
// The width that fitCaption gives a box at the least.
int captionWidth(const QString& caption);
