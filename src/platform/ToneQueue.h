#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Plays tones one after another on a thread of its own. add() returns at once; a tone that would
// bring the queued time (the one playing included) above maxQueuedMs is dropped, so the sound
// never lags far behind what caused it.
class ToneQueue {
public:
    struct Tone {
        int hz;
        int ms;
    };
    using Player = std::function<void(const Tone&)>;

    ToneQueue(Player player, int maxQueuedMs);
    ~ToneQueue();
    ToneQueue(const ToneQueue&) = delete;
    ToneQueue& operator=(const ToneQueue&) = delete;

    // false when the tone was dropped.
    bool add(const Tone& tone);

private:
    void run();

    Player m_player;
    const int m_maxQueuedMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Tone> m_queue;
    int m_queuedMs = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
