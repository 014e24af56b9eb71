#pragma once

#include "platform/Beeper.h"

// A beeper that makes no sound, for a copy of the monitor that runs without a sound card.
class SilentBeeper final : public Beeper {
public:
    void beep(int, int) override {}
};
