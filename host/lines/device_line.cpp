// A real serial device through termios.

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "host/lines/back_ends.h"
#include "host/lines/device_lock.h"
#include "host/lines/fd_io.h"

namespace host::lines {

namespace {

struct SpeedCode {
    uint32_t bps;
    speed_t code;
};

constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},   {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200}, {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
};

speed_t NearestSpeed(uint32_t bps) {
    const SpeedCode* best = &kSpeeds[0];
    for (const SpeedCode& s : kSpeeds) {
        uint32_t d = s.bps > bps ? s.bps - bps : bps - s.bps;
        uint32_t bestD = best->bps > bps ? best->bps - bps : bps - best->bps;
        if (d < bestD) best = &s;
    }
    return best->code;
}

class DeviceLine final : public pc::LineBackEnd {
public:
    DeviceLine(int fd, std::unique_ptr<DeviceLock> lock) : fd_(fd), lock_(std::move(lock)) {
        termios tio;
        if (::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;  // carrier is read through the modem lines
            tio.c_cflag &= ~HUPCL;          // DTR is the UART's to drop, not close()'s
#ifdef CRTSCTS
            tio.c_cflag &= ~CRTSCTS;  // the driver does its own handshaking
#endif
            tio.c_cc[VMIN] = 1;  // so that an empty read is EAGAIN and 0 is a hang-up
            tio.c_cc[VTIME] = 0;
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
        SetFormat(pc::LineFormat{9600, 8, 'N', 1});  // the UART's state at reset
        SetControlLines(false, false);
    }
    ~DeviceLine() override { Close(); }

    void Transmit(uint8_t byte) override {
        if (fd_ < 0) return;
        toDevice_.Push(byte);
        if (!WritePending(fd_, toDevice_, false)) toDevice_.Clear();
    }
    bool Receive(uint8_t& byte) override {
        if (fromDevice_.Empty()) Fill();  // at the UART's pace, not the machine's
        return fromDevice_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override {
        if (fd_ < 0) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on) ::ioctl(fd_, TIOCMBIS, &on);
        if (off) ::ioctl(fd_, TIOCMBIC, &off);
    }
    void SetBreak(bool on) override {
        if (fd_ >= 0) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }
    void SetFormat(const pc::LineFormat& format) override;
    pc::LineSignals Signals() override {
        if (fd_ < 0) return {};
        int bits = 0;
        // A pseudo-terminal has no modem lines: it counts as a live line.
        if (::ioctl(fd_, TIOCMGET, &bits) < 0) return {true, true, true, false};
        return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                (bits & TIOCM_RNG) != 0};
    }
    int WatchFd() const override { return fromDevice_.Size() < ReadAhead(paced_) ? fd_ : -1; }
    void Service() override {
        lastService_ = NowOf(clock_);
        Fill();
        if (fd_ >= 0 && !WritePending(fd_, toDevice_, false)) toDevice_.Clear();
    }
    pc::Micros NextDue() const override {
        return fd_ >= 0 && !toDevice_.Empty() ? lastService_ + kRetryInterval : pc::kNever;
    }

private:
    void Fill() {
        if (fd_ >= 0 && !ReadAvailable(fd_, fromDevice_, ReadAhead(paced_))) {
            Close();  // the device has gone away
            toDevice_.Clear();
        }
    }
    void Close() {
        lock_.reset();
        CloseFd(fd_);
    }

    int fd_;
    std::unique_ptr<DeviceLock> lock_;
    ByteQueue fromDevice_, toDevice_;
    pc::Micros lastService_ = 0;
};

void DeviceLine::SetFormat(const pc::LineFormat& format) {
    termios tio;
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return;
    speed_t speed = NearestSpeed(format.bitsPerSecond);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    tio.c_cflag &= ~CMSPAR;
#endif
    switch (format.dataBits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    switch (format.parity) {
        case 'E': tio.c_cflag |= PARENB; break;
        case 'O': tio.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
        case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
#endif
        default: break;
    }
    if (format.stopBits >= 2) tio.c_cflag |= CSTOPB;
    ::tcsetattr(fd_, TCSANOW, &tio);
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeDeviceLine(const std::string& path, std::string& reason) {
    const std::vector<std::string> lockDirs = UucpLockDirs();
    reason = LockFileRefusal(path, lockDirs);
    if (!reason.empty()) return nullptr;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EBUSY) {  // in exclusive mode
        reason = ExclusiveRefusal(path, lockDirs);
        return nullptr;
    }
    if (fd < 0) {
        reason = std::string("cannot open the device: ") + std::strerror(errno);
        return nullptr;
    }
    termios tio;
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        reason = "not a serial device (no terminal settings)";
        return nullptr;
    }
    SetCloseOnExec(fd);
    auto lock = DeviceLock::Take(fd, path, lockDirs, reason);
    if (!lock) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DeviceLine>(fd, std::move(lock));
}

}  // namespace host::lines
