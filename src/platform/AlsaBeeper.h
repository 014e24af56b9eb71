#pragma once

#include "platform/Beeper.h"

#include <memory>

// Plays beeps through ALSA's default device on a thread of its own, one after another. Requests
// beyond about two seconds of queued tone are dropped, so the sound never lags behind the grid.
// Without a sound device beeps are skipped silently. Destroying the beeper cuts off the tone that
// plays and never waits for the sound thread or the device.
class AlsaBeeper final : public Beeper {
public:
    AlsaBeeper();
    ~AlsaBeeper() override;
    void beep(int frequencyHz, int durationMs) override;

private:
    struct Device;
    std::unique_ptr<class ToneQueue> m_queue;
};
