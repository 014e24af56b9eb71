#include "platform/AlsaBeeper.h"

#include "platform/ToneQueue.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {
constexpr unsigned kRate = 48000;
constexpr int kMaxQueuedMs = 2000;
constexpr int kGapMs = 20; // silence after each tone, so that beeps in a row stay apart
constexpr auto kRetryOpen = std::chrono::seconds(30);
constexpr size_t kPieceFrames = kRate / 100; // 10 ms

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
} // namespace

// The PCM device, used by the queue's thread only (its player owns it).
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

    // Writes the tone in short pieces and leaves as soon as `stopping` reads true, so a stop
    // waits for one piece at most. No drain: the tone plays out of the device's buffer while the
    // next one is written, and an exit cuts it off.
    void play(const ToneQueue::Tone& tone, const std::atomic<bool>& stopping) {
        if (stopping || !open()) return;
        const size_t frames = size_t(kRate) * unsigned(tone.ms) / 1000;
        const size_t gap = size_t(kRate) * kGapMs / 1000;
        std::vector<int16_t> samples(frames + gap, 0);
        for (size_t i = 0; i < frames; ++i)
            samples[i] = int16_t(12000 * std::sin(2 * M_PI * tone.hz * double(i) / kRate));
        size_t done = 0;
        while (done < samples.size()) {
            if (stopping) {
                snd_pcm_drop(pcm);
                return;
            }
            const size_t piece = std::min(kPieceFrames, samples.size() - done);
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, piece);
            if (n < 0) n = snd_pcm_recover(pcm, int(n), 1);
            if (n < 0) {
                close();
                return;
            }
            done += size_t(n);
        }
        // A tone shorter than the start threshold would wait for the next one.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
    }
};

AlsaBeeper::AlsaBeeper()
    : m_queue(std::make_unique<ToneQueue>(
          [device = std::make_shared<Device>()](const ToneQueue::Tone& t,
                                                const std::atomic<bool>& stopping) {
              device->play(t, stopping);
          },
          kMaxQueuedMs)) {}

// The queue's thread closes the device when it ends; nothing here waits for it.
AlsaBeeper::~AlsaBeeper() = default;

void AlsaBeeper::beep(int frequencyHz, int durationMs) {
    if (frequencyHz <= 0 || durationMs <= 0) return;
    m_queue->add({frequencyHz, durationMs});
}
