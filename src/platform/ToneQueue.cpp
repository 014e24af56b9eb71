#include "ToneQueue.h"

ToneQueue::ToneQueue(Player player, int maxQueuedMs)
    : m_player(std::move(player)), m_maxQueuedMs(maxQueuedMs), m_thread([this] { run(); }) {}

ToneQueue::~ToneQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

bool ToneQueue::add(const Tone& tone) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_queuedMs + tone.ms > m_maxQueuedMs) return false;
        m_queue.push_back(tone);
        m_queuedMs += tone.ms;
    }
    m_wake.notify_one();
    return true;
}

void ToneQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        const Tone tone = m_queue.front();
        lock.unlock();
        m_player(tone);
        lock.lock();
        // The tone stays counted until it has played.
        if (!m_queue.empty()) m_queue.pop_front();
        m_queuedMs -= tone.ms;
    }
}
