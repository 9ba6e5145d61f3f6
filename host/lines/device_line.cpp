// A real serial device through termios, waited for when it goes away.

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "host/lines/back_ends.h"
#include "host/lines/device_lock.h"
#include "host/lines/fd_io.h"
#include "host/lines/path_watch.h"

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

// Picks the table entry with the smallest distance to bps. The comparison is strict, so a tie
// keeps the earlier, slower entry: 7200 is 2400 away from both 4800 and 9600 and gives B4800.
speed_t NearestSpeed(uint32_t bps) {
    const SpeedCode* best = &kSpeeds[0];
    for (const SpeedCode& s : kSpeeds) {
        uint32_t d = s.bps > bps ? s.bps - bps : bps - s.bps;
        uint32_t bestD = best->bps > bps ? best->bps - bps : bps - best->bps;
        if (d < bestD) best = &s;
    }
    return best->code;
}

// A device opened and taken for this process alone; fd is -1 and reason
// says why when it cannot be. absent: there is no such device (now).
struct OpenedDevice {
    int fd = -1;
    std::unique_ptr<DeviceLock> lock;
    std::string reason;
    bool absent = false;
};

OpenedDevice OpenDevice(const std::string& path) {
    OpenedDevice d;
    const std::vector<std::string> lockDirs = UucpLockDirs();
    d.reason = LockFileRefusal(path, lockDirs);
    if (!d.reason.empty()) return d;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EBUSY) {  // in exclusive mode
        d.reason = ExclusiveRefusal(path, lockDirs);
        return d;
    }
    if (fd < 0) {
        d.absent = errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == EIO;
        d.reason = std::string("cannot open the device: ") + std::strerror(errno);
        return d;
    }
    termios tio;
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        d.reason = "not a serial device (no terminal settings)";
        return d;
    }
    SetCloseOnExec(fd);
    d.lock = DeviceLock::Take(fd, path, lockDirs, d.reason);
    if (!d.lock) {
        ::close(fd);
        return d;
    }
    d.fd = fd;
    return d;
}

// How often a device that has gone is looked for, besides when its folder
// says something happened to its name.
constexpr pc::Micros kReopenInterval = 1'000'000;

// A device that goes away (unplugged, its far side closed: a hang-up, EIO)
// leaves the line waiting for it, with CTS, DSR and carrier down as a
// pulled cable leaves them. When it is there again it is opened as it was
// and given the speed, format, DTR, RTS and break the UART last set.
// What the UART sends meanwhile goes nowhere, as on the port whose cable
// was pulled; the count of it is told when the device is back.
class DeviceLine final : public pc::LineBackEnd {
public:
    DeviceLine(std::string path, OpenedDevice device)
        : path_(std::move(path)), fd_(device.fd), lock_(std::move(device.lock)), watch_(path_) {
        Prepare();
        SetFormat(pc::LineFormat{9600, 8, 'N', 1});  // the UART's state at reset
        SetControlLines(false, false);
    }
    ~DeviceLine() override { Close(); }

    void Transmit(uint8_t byte) override {
        if (fd_ < 0) {
            ++lost_;
            return;
        }
        toDevice_.Push(byte);
        if (!WritePending(fd_, toDevice_, false)) Lose();
    }
    bool Receive(uint8_t& byte) override {
        if (fromDevice_.Empty()) Fill();  // at the UART's pace, not the machine's
        return fromDevice_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        if (fd_ < 0) return;
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on) ::ioctl(fd_, TIOCMBIS, &on);
        if (off) ::ioctl(fd_, TIOCMBIC, &off);
    }
    void SetBreak(bool on) override {
        break_ = on;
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
    int WatchFd() const override {
        if (fd_ < 0) return watch_.Fd();
        return fromDevice_.Size() < ReadAhead(paced_) ? fd_ : -1;
    }
    void Service() override {
        lastService_ = NowOf(clock_);
        if (fd_ < 0) {
            const bool seen = watch_.Seen();
            if (seen || lastService_ >= retryAt_) Reopen();
            return;
        }
        Fill();
        if (fd_ >= 0 && !WritePending(fd_, toDevice_, false)) Lose();
    }
    pc::Micros NextDue() const override {
        if (fd_ < 0) return retryAt_;
        return !toDevice_.Empty() ? lastService_ + kRetryInterval : pc::kNever;
    }
    pc::LineStatus Status() const override {
        if (fd_ < 0) return {"waiting for " + path_ + (waitingWhy_.empty() ? "" : " (" + waitingWhy_ + ")"), true};
        if (!returned_) return {};
        if (!lost_) return {"connected again", false};
        return {"connected again; lost " + std::to_string(lost_) + (lost_ == 1 ? " character" : " characters") +
                    " sent meanwhile",
                false};
    }

private:
    // Raw, and the modem lines left to the UART.
    void Prepare() {
        termios tio;
        if (::tcgetattr(fd_, &tio) != 0) return;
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
    void Fill() {
        if (fd_ >= 0 && !ReadAvailable(fd_, fromDevice_, ReadAhead(paced_))) Lose();
    }
    // The device has gone away: what was on its way to it is lost, and the
    // line waits for it to come back. What was read from it is still
    // received.
    void Lose() {
        Close();
        lost_ = toDevice_.Size();
        toDevice_.Clear();
        returned_ = false;
        waitingWhy_.clear();
        watch_.Start();
        retryAt_ = NowOf(clock_) + kReopenInterval;
    }
    void Reopen() {
        retryAt_ = lastService_ + kReopenInterval;
        OpenedDevice device = OpenDevice(path_);
        if (device.fd < 0) {
            waitingWhy_ = device.absent ? "" : device.reason;
            watch_.Start();  // its folder may be new
            return;
        }
        watch_.Stop();
        fd_ = device.fd;
        lock_ = std::move(device.lock);
        returned_ = true;
        Prepare();
        SetFormat(format_);
        SetControlLines(dtr_, rts_);
        if (break_) SetBreak(true);
    }
    void Close() {
        lock_.reset();
        CloseFd(fd_);
    }

    const std::string path_;
    int fd_;
    std::unique_ptr<DeviceLock> lock_;
    PathWatch watch_;
    ByteQueue fromDevice_, toDevice_;
    pc::Micros lastService_ = 0;
    // What the UART last set, for a device opened again.
    pc::LineFormat format_;
    bool dtr_ = false, rts_ = false, break_ = false;
    // While the device is away: when to look for it, why it could not be
    // opened when that was more than its absence. Since: what was lost.
    pc::Micros retryAt_ = pc::kNever;
    std::string waitingWhy_;
    bool returned_ = false;
    uint64_t lost_ = 0;
};

void DeviceLine::SetFormat(const pc::LineFormat& format) {
    format_ = format;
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
    OpenedDevice device = OpenDevice(path);
    reason = device.reason;
    if (device.fd < 0) return nullptr;
    return std::make_unique<DeviceLine>(path, std::move(device));
}

}  // namespace host::lines
