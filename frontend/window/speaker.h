// The PC speaker through SDL audio: a square wave at the tone's frequency
// while a tone sounds, silence otherwise.
#pragma once

#include <SDL.h>

#include <atomic>

namespace frontend::window {

class Speaker {
public:
    static constexpr int kRate = 48000;
    static constexpr int kBufferFrames = 512;  // about 11 ms: a tone starts and ends that closely
    static constexpr int16_t kAmplitude = 6000;

    // Opens the audio device; false when there is none (the PC stays
    // silent, SDL_GetError says why). The sound libraries say nothing.
    bool Open();
    void Close();
    void Tone(unsigned hz) { hz_.store(hz); }
    void Off() { hz_.store(0); }
    ~Speaker() { Close(); }

    // One square wave in samples of the device's rate, from phase (in
    // cycles, kept between calls).
    static void Fill(int16_t* out, int frames, unsigned hz, double& phase);

private:
    static void Callback(void* self, Uint8* stream, int bytes);
    SDL_AudioDeviceID device_ = 0;
    std::atomic<unsigned> hz_{0};
    double phase_ = 0;
};

}  // namespace frontend::window
