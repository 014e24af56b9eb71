#pragma once

#include <atomic>
#include <functional>
#include <memory>

// Plays tones one after another on a thread of its own. add() returns at once; a tone that would
// bring the queued time (the one playing included) above maxQueuedMs is dropped, so the sound
// never lags far behind what caused it.
//
// Destroying the queue never waits for the sound: it drops the tones still queued, tells the
// player to stop, and returns while the thread finishes on its own (the program's exit must not
// wait for a tone, nor for a sound device that hangs). The thread keeps the player alive until
// the player returns, so a player must own what it uses, not refer to its creator's state.
class ToneQueue {
public:
    struct Tone {
        int hz;
        int ms;
    };
    // Plays one tone and returns; returns early once `stopping` reads true.
    using Player = std::function<void(const Tone&, const std::atomic<bool>& stopping)>;

    ToneQueue(Player player, int maxQueuedMs);
    ~ToneQueue();
    ToneQueue(const ToneQueue&) = delete;
    ToneQueue& operator=(const ToneQueue&) = delete;

    // false when the tone was dropped.
    bool add(const Tone& tone);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
