#include "frontend/window/speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace frontend::window {

namespace {

// The sound libraries under SDL (ALSA above all) write their complaints on
// standard error when there is no device to open, eight lines and more in
// the terminal BRANTEL was started from, where SDL's error says it in one.
// Their handlers are theirs to set, not ours (SDL loads them itself), so
// standard error goes to /dev/null, strictly while SDL looks for a device.
// Nothing of the program's own is lost: its messages are all written by
// this thread, which is inside SDL meanwhile, and nothing starts a child
// then. Should the descriptors not be had, the noise stays and so does
// every message.
class LibraryNoiseMuted {
public:
    LibraryNoiseMuted() {
        fflush(stderr);
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = saved_ >= 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
        if (null < 0 || dup2(null, STDERR_FILENO) < 0) Restore();
        if (null >= 0) close(null);
    }
    ~LibraryNoiseMuted() { Restore(); }
    LibraryNoiseMuted(const LibraryNoiseMuted&) = delete;
    LibraryNoiseMuted& operator=(const LibraryNoiseMuted&) = delete;

private:
    void Restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
};

}  // namespace

bool Speaker::Open() {
    if (device_) return true;
    const LibraryNoiseMuted muted;
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{}, have{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kBufferFrames;
    want.callback = Callback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void Speaker::Close() {
    if (!device_) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
}

void Speaker::Fill(int16_t* out, int frames, unsigned hz, double& phase) {
    if (hz == 0) {
        for (int i = 0; i < frames; ++i) out[i] = 0;
        phase = 0;
        return;
    }
    // The phase carries over between buffers so the wave joins without a click: 1000 Hz steps 1/48
    // cycle, 24 samples high, 24 low.
    const double step = double(hz) / kRate;
    for (int i = 0; i < frames; ++i) {
        out[i] = phase < 0.5 ? kAmplitude : int16_t(-kAmplitude);
        phase += step;
        if (phase >= 1) phase -= 1;
    }
}

void Speaker::Callback(void* self, Uint8* stream, int bytes) {
    auto* s = static_cast<Speaker*>(self);
    Fill(reinterpret_cast<int16_t*>(stream), bytes / int(sizeof(int16_t)), s->hz_.load(), s->phase_);
}

}  // namespace frontend::window
