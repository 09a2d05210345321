#include "tools/kxvedra/alsa_capture.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace kxvedra {
namespace {

constexpr size_t kBlockSamples = 160;             // one engine block, 10 ms
constexpr unsigned kBufferMicroseconds = 200000;  // room for a slow moment before an overrun

class AlsaCapture : public AudioInput {
public:
    AlsaCapture(const std::string& device, snd_pcm_t* pcm, const volatile std::sig_atomic_t* stop)
        : pcm_(pcm), stop_(stop) {
        name_ = device;
    }
    ~AlsaCapture() override { snd_pcm_close(pcm_); }

    size_t Read(int16_t* samples, size_t capacity) override {
        while (*stop_ == 0) {
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, samples, static_cast<snd_pcm_uframes_t>(capacity));
            // What a read interrupted by the stop signal returns is left out:
            // some plugins hand over a block they could not fill.
            if (*stop_ != 0) break;
            if (got > 0) return static_cast<size_t>(got);
            // A signal interrupts the wait; some plugins report it as -1
            // with errno EINTR rather than -EINTR.
            if (got == -EINTR || (got == -1 && errno == EINTR) || got == 0) continue;
            if (got == -EPIPE) {
                // An overrun: the samples that did not fit are lost; capture goes on.
                ++overruns_;
                note_ = std::to_string(overruns_) + " overrun" + (overruns_ == 1 ? "" : "s") +
                        ": the detector fell behind and audio was lost";
            }
            if (const int recovered = snd_pcm_recover(pcm_, static_cast<int>(got), 1); recovered < 0) {
                error_ = name_ + ": capture failed: " + snd_strerror(recovered);
                return 0;
            }
        }
        return 0;
    }
    size_t PreferredBlock() const override { return kBlockSamples; }

private:
    snd_pcm_t* pcm_;
    const volatile std::sig_atomic_t* stop_;
    unsigned overruns_ = 0;
};

// kxvedra words its own message from the status; libasound's lines on
// standard error (an interrupted read, an unknown name) would only repeat it.
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Each block is handed over as soon as its 160 samples have arrived, not
// when a larger period has filled.
int WakeForEachBlock(snd_pcm_t* pcm) {
    snd_pcm_sw_params_t* params = nullptr;
    snd_pcm_sw_params_alloca(&params);
    int status = snd_pcm_sw_params_current(pcm, params);
    if (status >= 0) status = snd_pcm_sw_params_set_avail_min(pcm, params, kBlockSamples);
    if (status >= 0) status = snd_pcm_sw_params(pcm, params);
    return status;
}

}  // namespace

std::unique_ptr<AudioInput> OpenAlsaCapture(const std::string& device, const volatile std::sig_atomic_t* stop,
                                            std::string* error) {
    snd_lib_error_set_handler(QuietAlsa);
    snd_pcm_t* pcm = nullptr;
    int status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (status < 0) {
        *error = device + ": cannot open the capture device: " + snd_strerror(status);
        return nullptr;
    }
    status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                static_cast<unsigned>(kInputRateHz), 1, kBufferMicroseconds);
    if (status < 0) {
        snd_pcm_close(pcm);
        *error = device + ": does not capture 16 kHz mono 16-bit: " + snd_strerror(status);
        return nullptr;
    }
    if ((status = WakeForEachBlock(pcm)) < 0 || (status = snd_pcm_start(pcm)) < 0) {
        snd_pcm_close(pcm);
        *error = device + ": cannot start the capture: " + snd_strerror(status);
        return nullptr;
    }
    return std::make_unique<AlsaCapture>(device, pcm, stop);
}

}  // namespace kxvedra
