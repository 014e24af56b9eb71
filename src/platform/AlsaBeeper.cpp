#include "AlsaBeeper.h"

#include "ToneQueue.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {
constexpr unsigned kRate = 48000;
constexpr int kMaxQueuedMs = 2000;
constexpr int kGapMs = 20; // silence after each tone, so that beeps in a row stay apart
constexpr auto kRetryOpen = std::chrono::seconds(30);

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
} // namespace

// The PCM device, used by the queue's thread only.
struct AlsaBeeper::Device {
    snd_pcm_t* pcm = nullptr;
    std::chrono::steady_clock::time_point nextOpenTry{};

    ~Device() {
        if (pcm) snd_pcm_close(pcm);
    }

    bool open() {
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
            close();
            return false;
        }
        return true;
    }

    void close() {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }

    void play(const ToneQueue::Tone& tone) {
        if (!open()) return;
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
                close();
                return;
            }
            done += size_t(n);
        }
        snd_pcm_drain(pcm);
        snd_pcm_prepare(pcm);
    }
};

AlsaBeeper::AlsaBeeper()
    : m_device(std::make_unique<Device>()),
      m_queue(std::make_unique<ToneQueue>(
          [device = m_device.get()](const ToneQueue::Tone& t) { device->play(t); }, kMaxQueuedMs)) {
}

AlsaBeeper::~AlsaBeeper() {
    m_queue.reset(); // stops the thread before the device goes
}

void AlsaBeeper::beep(int frequencyHz, int durationMs) {
    if (frequencyHz <= 0 || durationMs <= 0) return;
    m_queue->add({frequencyHz, durationMs});
}
