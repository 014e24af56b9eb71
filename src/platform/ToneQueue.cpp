/*
 * Plays tones through a detached thread that takes them from a queue under one mutex. add() counts
 * a tone's length and wakes the thread, which plays the front tone with the mutex released and
 * then takes its length off the count. The destructor raises the stop flag and wakes the thread,
 * which leaves at its next check.
 */
#include "platform/ToneQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shared by the queue and its thread; the last of the two to let go frees it.
struct ToneQueue::State {
    State(Player p, int maxMs) : player(std::move(p)), maxQueuedMs(maxMs) {}

    Player player;
    const int maxQueuedMs;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Tone> queue;
    int queuedMs = 0;
    std::atomic<bool> stopping = false;

    static void run(const std::shared_ptr<State>& state);
};

void ToneQueue::State::run(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
        if (s.stopping) return;
        const Tone tone = s.queue.front();
        lock.unlock();
        s.player(tone, s.stopping);
        // The destructor may have emptied the queue during the tone, hence the check before the
        // pop.
        lock.lock();
        // The tone stays counted until it has played.
        if (!s.queue.empty()) s.queue.pop_front();
        s.queuedMs -= tone.ms;
    }
}

ToneQueue::ToneQueue(Player player, int maxQueuedMs)
    : m_state(std::make_shared<State>(std::move(player), maxQueuedMs)) {
    std::thread([state = m_state] { State::run(state); }).detach();
}

ToneQueue::~ToneQueue() {
    {
        // The flag changes under the mutex, so the thread cannot miss the wake between testing its
        // condition and falling asleep.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->queue.clear();
    }
    m_state->wake.notify_all();
}

bool ToneQueue::add(const Tone& tone) {
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        // With a limit of 500 and 400 ms counted, a tone of 100 ms is taken and one of 101 ms
        // dropped.
        if (s.stopping || s.queuedMs + tone.ms > s.maxQueuedMs) return false;
        s.queue.push_back(tone);
        s.queuedMs += tone.ms;
    }
    s.wake.notify_one();
    return true;
}
