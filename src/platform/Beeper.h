#pragma once

// The failure beep. beep() returns at once; the tone plays on its own.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep(int frequencyHz, int durationMs) = 0;
};
