#pragma once

#include "platform/UserMessages.h"

// A message box with the given caption and one OK button, over the active window.
class QtUserMessages final : public UserMessages {
public:
    void message(const QString& caption, const QString& text) override;
};
