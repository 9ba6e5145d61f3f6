#include "frontend/window/speaker.h"

namespace frontend::window {

bool Speaker::Open() {
    if (device_) return true;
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
