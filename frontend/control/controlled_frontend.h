// The front end the machine sees while a control socket is open: the real
// one (the user's terminal, or headless) with the control server served
// beside it. The machine waits on one descriptor of the two: an epoll set
// of the server's descriptors, a timer for the server's next due time and
// the real front end's input, brought in step with the server after every
// call into it (so a client's descriptor leaves the set before its number
// can be given again).
#pragma once

#include <map>

#include "frontend/control/control_server.h"
#include "pc/clock.h"
#include "pc/frontend.h"

namespace control {

class ControlledFrontEnd final : public pc::FrontEnd {
public:
    ControlledFrontEnd(pc::FrontEnd& inner, ControlServer& server, const pc::Clock& clock);
    ~ControlledFrontEnd() override;
    ControlledFrontEnd(const ControlledFrontEnd&) = delete;
    ControlledFrontEnd& operator=(const ControlledFrontEnd&) = delete;

    void Activate() override { inner_.Activate(); }
    void Draw(const pc::VideoBuffer& video) override;
    void Poll(pc::FrontEndInput& input, bool inputWaiting) override;
    int InputFd() const override;
    void Bell() override { inner_.Bell(); }
    void Tone(unsigned hz) override { inner_.Tone(hz); }
    void ToneOff() override { inner_.ToneOff(); }
    void Suspend() override { inner_.Suspend(); }
    void Resume() override { inner_.Resume(); }
    void WhileSuspended() override { inner_.WhileSuspended(); }
    void Restore() override { inner_.Restore(); }
    void WriteStdout(std::string_view text) override { inner_.WriteStdout(text); }
    void LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) override {
        inner_.LineStatusChanged(port, wiring, status);
    }

private:
    // Watches fd for events in the set (none: leaves it).
    void Watch(int fd, uint32_t events) const;
    // The set and the timer as the server now asks.
    void FollowServer();

    pc::FrontEnd& inner_;
    ControlServer& server_;
    const pc::Clock& clock_;
    int epoll_ = -1, timer_ = -1;
    mutable std::map<int, uint32_t> watched_;  // what each descriptor in the set is watched for
    mutable int innerFd_ = -1;
};

}  // namespace control
