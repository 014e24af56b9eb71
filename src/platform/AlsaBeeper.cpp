#include "AlsaBeeper.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr unsigned kRate = 48000;
constexpr int kMaxQueuedMs = 2000;
constexpr int kGapMs = 20; // silence after each tone, so that beeps in a row stay apart
constexpr auto kRetryOpen = std::chrono::seconds(30);

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct Tone {
    int hz;
    int ms;
};
} // namespace

struct AlsaBeeper::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Tone> queue;
    int queuedMs = 0;
    bool stopping = false;
    std::thread thread;

    snd_pcm_t* pcm = nullptr;
    std::chrono::steady_clock::time_point nextOpenTry{};

    Worker() : thread([this] { run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        thread.join();
        if (pcm) snd_pcm_close(pcm);
    }

    bool openDevice() {
        if (pcm) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextOpenTry) return false;
        nextOpenTry = now + kRetryOpen;
        snd_lib_error_set_handler(quietAlsa);
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            pcm = nullptr;
            return false;
        }
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                               1, 100000) < 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
            return false;
        }
        return true;
    }

    void play(const Tone& tone) {
        if (!openDevice()) return;
        const size_t frames = size_t(kRate) * unsigned(tone.ms) / 1000;
        const size_t gap = size_t(kRate) * kGapMs / 1000;
        std::vector<int16_t> samples(frames + gap, 0);
        for (size_t i = 0; i < frames; ++i)
            samples[i] = int16_t(12000 * std::sin(2 * M_PI * tone.hz * double(i) / kRate));
        size_t done = 0;
        while (done < samples.size()) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
            if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                snd_pcm_close(pcm);
                pcm = nullptr;
                return;
            }
            done += size_t(n);
        }
        snd_pcm_drain(pcm);
        snd_pcm_prepare(pcm);
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            const Tone tone = queue.front();
            lock.unlock();
            play(tone);
            lock.lock();
            // The tone stays counted until it has played, so the queue bound covers what the
            // user will still hear.
            queue.pop_front();
            queuedMs -= tone.ms;
        }
    }

    void add(const Tone& tone) {
        {
            std::lock_guard lock(mutex);
            if (queuedMs + tone.ms > kMaxQueuedMs) return;
            queue.push_back(tone);
            queuedMs += tone.ms;
        }
        wake.notify_one();
    }
};

AlsaBeeper::AlsaBeeper() : m_worker(std::make_unique<Worker>()) {}

AlsaBeeper::~AlsaBeeper() = default;

void AlsaBeeper::beep(int frequencyHz, int durationMs) {
    if (frequencyHz <= 0 || durationMs <= 0) return;
    m_worker->add({frequencyHz, durationMs});
}
