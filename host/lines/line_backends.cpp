// The far sides a COM port can be wired to (BRANTEL_COMn): nothing, a
// loopback plug, a program on a pseudo-terminal, a TCP connection, a real
// serial device, or the built-in modem (line_modem.cpp).

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#elif __has_include(<libutil.h>)
#include <libutil.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/lines/line_factory.h"
#include "pc/line.h"
#include "host/lines/line_io.h"
#include "host/lines/modem/hayes_modem.h"

namespace pc {
namespace line {

// ---- descriptors ------------------------------------------------------------------------

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    // F_SETFL replaces all the status flags, so the present ones are read and kept.
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetCloseOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting the caller's variable makes a second call do nothing, which HangUp and Close rely
    // on.
    fd = -1;
}

size_t ReadSome(int fd, uint8_t* buf, size_t max, bool& closed) {
    closed = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, max);
        if (n > 0) return size_t(n);
        if (n == 0) {
            closed = true;
            return 0;
        }
        if (errno == EINTR) continue;
        // On Linux a pseudo-terminal's master reads EIO, not end of file, once the last holder of
        // the slave has closed it; that ends the stream here as well.
        if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        return 0;
    }
}

bool ReadAvailable(int fd, ByteQueue& q, size_t limit) {
    uint8_t buf[4096];
    while (q.Size() < limit) {
        bool closed;
        // Asks for no more than the room left under the limit, so q can reach it but not pass it.
        // Bytes queued before the stream ended stay in q even when the result is false.
        size_t n = ReadSome(fd, buf, std::min(sizeof buf, limit - q.Size()), closed);
        if (closed) return false;
        if (n == 0) break;
        q.Push(buf, n);
    }
    return true;
}

bool WritePending(int fd, ByteQueue& q, bool socket) {
    while (!q.Empty()) {
        ssize_t n;
#ifdef MSG_NOSIGNAL
        n = socket ? ::send(fd, q.Front(), q.Size(), MSG_NOSIGNAL) : ::write(fd, q.Front(), q.Size());
#else
        n = socket ? ::send(fd, q.Front(), q.Size(), 0) : ::write(fd, q.Front(), q.Size());
#endif
        if (n > 0) {
            // A write may take only part of the queue; the rest moves to the front and is tried
            // again until the descriptor would block.
            q.Drop(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Would block is not a failure: the caller keeps the queue and tries again when serviced.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

// Five characters at most keep the value within 99999, so strtol can't overflow, and the digit
// test shuts out the signs and spaces it would accept. "00023" passes as 23, while "70000" fails
// the range.
bool ValidPort(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// ---- TCP dialer ----------------------------------------------------------------------------

// The addresses of host and port; flags as for getaddrinfo.
static std::vector<TcpDialer::Address> Resolve(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    // Either address family will do. Naming the socket type keeps getaddrinfo from listing the
    // same address once per type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    std::vector<TcpDialer::Address> found;
    // A failed lookup and an empty list look the same to the caller: no addresses.
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return found;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TcpDialer::Address a{};
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = socklen_t(ai->ai_addrlen);
        found.push_back(a);
    }
    ::freeaddrinfo(list);
    return found;
}

// Shared between the dialer and its lookup thread, which may outlive it.
struct TcpDialer::Lookup {
    // Guards done, found and addresses, which the lookup thread writes and Service reads.
    std::mutex mutex;
    bool done = false;
    bool found = false;
    std::vector<Address> addresses;
    int wake[2] = {-1, -1};  // the thread writes a byte when it is done

    // Runs when the last shared_ptr goes, be it the dialer's or the thread's, so the pipe can't be
    // closed while the thread may still write to it.
    ~Lookup() {
        CloseFd(wake[0]);
        CloseFd(wake[1]);
    }

    void Run(const std::string& host, const std::string& port) {
        // Done before taking the lock, because a lookup can block for seconds and Service takes
        // the same mutex on the caller's thread.
        std::vector<Address> result = Resolve(host, port, 0);
        std::lock_guard<std::mutex> lock(mutex);
        addresses = std::move(result);
        found = !addresses.empty();
        done = true;
        // Results are stored before the wake-up, so whoever is woken finds done set once it gets
        // the lock.
        if (wake[1] >= 0) {
            char b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake[1], &b, 1);
        }
    }
};

TcpDialer::~TcpDialer() { Close(); }

// Gives up any earlier call, then either starts connecting (numeric address) or leaves the name to
// a detached thread. It does not wait for the thread: the caller goes on with Service until the
// state settles.
void TcpDialer::Dial(const std::string& host, const std::string& port) {
    Close();
    failure_ = Failure::None;
    refused_ = false;
    // A numeric address needs no lookup: connect at once.
    addresses_ = Resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!addresses_.empty()) {
        next_ = 0;
        TryNextAddress();
        return;
    }
    auto lookup = std::make_shared<Lookup>();
    // Without a pipe there is nothing to watch, but each Service call still looks at done.
    if (::pipe(lookup->wake) == 0) {
        for (int fd : lookup->wake) {
            SetNonBlocking(fd);
            SetCloseOnExec(fd);
        }
    }
    lookup_ = lookup;
    state_ = State::Resolving;
    try {
        // Captured by value: the thread has its own strings and its own share of the Lookup, so
        // the dialer may be closed or destroyed while it runs.
        std::thread([lookup, host, port] { lookup->Run(host, port); }).detach();
    } catch (const std::system_error&) {
        lookup->Run(host, port);  // no thread to be had: look it up here
    }
    // Picks up a result that is already there, as it is when the lookup had to run on this thread.
    Service();
}

void TcpDialer::Close() {
    CloseFd(fd_);
    // Drops only the dialer's share. A lookup still running finishes on its own and its result is
    // never seen, so an old name can't disturb a new call.
    lookup_.reset();
    addresses_.clear();
    next_ = 0;
    state_ = State::Idle;
}

int TcpDialer::WatchFd() const {
    // The descriptor to watch changes with the state: the lookup's pipe first, then the socket.
    // Callers must ask again after each Service rather than keep the number.
    if (state_ == State::Resolving) return lookup_ ? lookup_->wake[0] : -1;
    if (state_ == State::Connecting || state_ == State::Connected) return fd_;
    return -1;
}

void TcpDialer::Fail(Failure f) {
    // Close sets the state to Idle, so Failed must be set after it. It leaves failure_ and
    // refused_ alone.
    Close();
    state_ = State::Failed;
    failure_ = f;
}

// Starts a connect to the first address from next_ on that accepts one, and fails when none is
// left. next_ moves on before the attempt, so no address is tried twice in one call.
void TcpDialer::TryNextAddress() {
    CloseFd(fd_);
    while (next_ < addresses_.size()) {
        const Address& a = addresses_[next_++];
        int fd = ::socket(a.storage.ss_family, SOCK_STREAM, 0);
        if (fd < 0) continue;
        SetNonBlocking(fd);
        SetCloseOnExec(fd);
#ifdef SO_NOSIGPIPE
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        // On a non-blocking socket EINPROGRESS is the usual answer; Service finds out later how it
        // went.
        if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {  // EINTR: it goes on in the background
            fd_ = fd;
            state_ = rc == 0 ? State::Connected : State::Connecting;
            if (rc == 0) {
                int on = 1;
                // Sends small writes at once instead of gathering them, as a terminal line passes
                // single typed characters.
                setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            return;
        }
        if (errno == ECONNREFUSED) refused_ = true;
        ::close(fd);
    }
    // One refusal outweighs other errors: if the first address refuses and the second can't be
    // reached, the result is Refused.
    Fail(refused_ ? Failure::Refused : Failure::Unreachable);
}

void TcpDialer::Service() {
    if (state_ == State::Resolving) {
        bool done, found;
        {
            // Held only while copying, and released before lookup_ is reset, since the mutex lives
            // inside the Lookup.
            std::lock_guard<std::mutex> lock(lookup_->mutex);
            done = lookup_->done;
            found = lookup_->found;
            if (done) addresses_ = lookup_->addresses;
        }
        if (!done) return;
        lookup_.reset();
        if (!found) {
            Fail(Failure::NotFound);
            return;
        }
        next_ = 0;
        TryNextAddress();
    }
    // A failed connect moves on to the next address and looks at that one in the same call. The
    // loop ends when a connect is still pending, succeeds, or the addresses run out.
    while (state_ == State::Connecting) {
        pollfd p{fd_, POLLOUT, 0};
        // A zero timeout only looks: nothing ready means the connect is still under way.
        if (::poll(&p, 1, 0) <= 0) return;
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the connect has finished. Whether it worked is in SO_ERROR,
        // where 0 is success.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        if (err == 0) {
            state_ = State::Connected;
            int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        if (err == ECONNREFUSED) refused_ = true;
        TryNextAddress();
    }
}

Micros NowOf(const Clock* clock) {
    // One clock for all callers without their own, so that their times can be compared with each
    // other.
    static RealClock fallback;
    return clock ? clock->Now() : fallback.Now();
}

namespace {

// ---- loopback ------------------------------------------------------------------------------

// A loopback plug: TX to RX, DTR to DSR and DCD, RTS to CTS.
class LoopbackLine final : public LineBackEnd {
public:
    void Transmit(uint8_t byte) override {
        // Once the queue is full, further bytes are dropped, as on a line whose receiver does not
        // keep up.
        if (looped_.Size() < kReceiveLimit) looped_.Push(byte);
    }
    bool Receive(uint8_t& byte) override { return looped_.Pop(byte); }
    void SetControlLines(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    // The order is CTS, DSR, DCD, ring.
    LineSignals Signals() override { return {rts_, dtr_, dtr_, false}; }

private:
    ByteQueue looped_;
    bool dtr_ = false, rts_ = false;
};

// ---- exec: a program on a pseudo-terminal ------------------------------------------------------

// A host on a direct line: the command is started when DTR rises, as a new
// login would be, and hung up when DTR drops.
class ExecLine final : public LineBackEnd {
public:
    explicit ExecLine(std::string command) : command_(std::move(command)) {}
    ~ExecLine() override;

    void Transmit(uint8_t byte) override {
        if (master_ < 0 || !running_) return;  // nobody is listening
        toChild_.Push(byte);
        Flush();
    }
    bool Receive(uint8_t& byte) override { return fromChild_.Pop(byte); }
    void SetControlLines(bool dtr, bool rts) override;
    LineSignals Signals() override {
        // The signals follow the process, not the terminal: carrier stays up until the program has
        // been reaped.
        if (!running_) return {};
        return {true, true, true, false};
    }
    // With the queue full there is no descriptor to watch, and the program's output waits in the
    // pseudo-terminal until Receive makes room.
    int WatchFd() const override { return fromChild_.Size() < kReceiveLimit ? master_ : -1; }
    void Service() override;
    // A retry is due an interval after the last service, not after the
    // moment of asking: a time that keeps moving away is never reached.
    Micros NextDue() const override {
        // Work that no readable descriptor announces: a process to reap, a running program that
        // has closed its terminal, or bytes it has not yet taken.
        bool pending = !hungUp_.empty() || (running_ && master_ < 0) || !toChild_.Empty();
        return pending ? lastService_ + kRetryInterval : kNever;
    }

private:
    struct HungUp {
        pid_t pid;
        std::chrono::steady_clock::time_point killAt;
    };
    void Start();
    void HangUp();
    void Flush();
    void Reap();

    std::string command_;
    bool dtr_ = false;
    int master_ = -1;
    // Also the number of the process group, since the child calls setsid.
    pid_t pid_ = -1;
    bool running_ = false;  // started and not yet reaped
    ByteQueue fromChild_, toChild_;
    std::vector<HungUp> hungUp_;  // sent SIGHUP, not yet reaped
    Micros lastService_ = 0;
};

// A child that ignores the hang-up is killed after this long.
constexpr auto kHangUpGrace = std::chrono::seconds(3);

ExecLine::~ExecLine() {
    // Moves a running program to hungUp_, so the steps below have a single list to deal with.
    HangUp();
    // Give the hung-up processes a moment to go, then make sure they do.
    for (int i = 0; i < 20 && !hungUp_.empty(); ++i) {
        // At most 20 rounds of 10 ms, about 0.2 s in all, rather than the full grace period.
        Reap();
        if (!hungUp_.empty()) ::usleep(10'000);
    }
    for (auto& h : hungUp_) {
        ::kill(-h.pid, SIGKILL);
        ::kill(h.pid, SIGKILL);
        // After SIGKILL a blocking wait is short and leaves no zombie. A signal may interrupt it,
        // hence the loop.
        while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void ExecLine::SetControlLines(bool dtr, bool rts) {
    (void)rts;
    // Only the edges act: repeating the same DTR state, or changing RTS alone, neither starts nor
    // stops anything.
    bool rose = dtr && !dtr_;
    bool fell = !dtr && dtr_;
    dtr_ = dtr;
    if (fell) HangUp();
    if (rose) {
        HangUp();  // what is left of a program that ended by itself
        Start();
    }
}

// Opens a terminal of 24 by 80, forks, and runs the command through the shell on the slave side;
// the parent keeps the master. On failure running_ stays false, so Signals shows no carrier.
void ExecLine::Start() {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) return;
    // Raw, so that every byte passes unchanged; the program sets its own modes.
    termios tio;
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    // A copy of the master inherited by some other program would keep this terminal alive after
    // HangUp closes ours. The child's dup2 copies do not carry the flag.
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    // Fetched before the fork, so that the child has only a ready pointer to use.
    const char* command = command_.c_str();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(master);
        ::close(slave);
        return;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        // Ignored signals stay ignored across exec, so a program could otherwise start deaf to the
        // SIGHUP that HangUp sends.
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            ::signal(sig, SIG_DFL);
        // The signal mask is inherited through fork and exec as well, so it is emptied.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    // Affects the master only; the program's own side keeps blocking as programs expect.
    SetNonBlocking(master);
    master_ = master;
    pid_ = pid;
    running_ = true;
    toChild_.Clear();
}

// Closes the terminal, signals the program and returns without waiting: the process goes to
// hungUp_, where Reap collects it, while a new one may already be starting. Harmless when nothing
// runs.
void ExecLine::HangUp() {
    CloseFd(master_);
    toChild_.Clear();
    if (pid_ > 0) {
        // A program that ended by itself has already been reaped and its number may belong to
        // another process, so it gets no signal. The negative pid reaches the whole group, and
        // SIGCONT lets a stopped process act on the hang-up.
        if (running_) {
            ::kill(-pid_, SIGHUP);
            ::kill(-pid_, SIGCONT);
            hungUp_.push_back({pid_, std::chrono::steady_clock::now() + kHangUpGrace});
        }
        pid_ = -1;
    }
    running_ = false;
    Reap();
}

void ExecLine::Reap() {
    if (running_ && pid_ > 0) {
        int status;
        // WNOHANG gives 0 while the program is alive, so only a real end clears running_.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) running_ = false;  // carrier drops
    }
    auto now = std::chrono::steady_clock::now();
    std::erase_if(hungUp_, [&](HungUp& h) {
        int status;
        pid_t r = ::waitpid(h.pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so the entry would otherwise stay
        // for ever.
        if (r == h.pid || (r < 0 && errno == ECHILD)) return true;
        if (now >= h.killAt) {
            ::kill(-h.pid, SIGKILL);
            ::kill(h.pid, SIGKILL);
        }
        // The entry stays after SIGKILL too; a later call collects the process, and until then the
        // signal is sent again.
        return false;
    });
}

void ExecLine::Flush() {
    if (master_ < 0) return;
    // A false result means the terminal is gone, so the queued bytes have no reader. The master
    // itself is closed by Service or HangUp.
    if (!WritePending(master_, toChild_, false)) toChild_.Clear();
}

void ExecLine::Service() {
    lastService_ = NowOf(clock_);
    if (master_ >= 0) {
        // Read before reaping, so that the last words of a program that has
        // just ended are not lost.
        if (!ReadAvailable(master_, fromChild_)) {
            CloseFd(master_);  // every holder of the slave has closed it
            toChild_.Clear();
        } else {
            Flush();
        }
    }
    Reap();
    // Once reaped, the number may be given to another process, so it is forgotten.
    if (!running_ && pid_ > 0) pid_ = -1;
}

// ---- tcp: a connection that follows DTR ------------------------------------------------------

class TcpLine final : public LineBackEnd {
public:
    TcpLine(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

    void Transmit(uint8_t byte) override {
        if (!dialer_.Busy() && dialer_.GetState() != TcpDialer::State::Connected) return;
        toFar_.Push(byte);  // held while the connect is in progress
        Flush();
    }
    bool Receive(uint8_t& byte) override { return fromFar_.Pop(byte); }
    void SetControlLines(bool dtr, bool rts) override {
        (void)rts;
        // Compared with the old dtr_, which is updated last: only a rise dials and only a drop
        // ends the call.
        if (dtr && !dtr_) dialer_.Dial(host_, port_);
        if (!dtr && dtr_) EndCall();
        dtr_ = dtr;
    }
    LineSignals Signals() override {
        if (dialer_.GetState() != TcpDialer::State::Connected) return {};
        return {true, true, true, false};
    }
    int WatchFd() const override {
        // A full queue stops the watching, so unread data stays in the socket and TCP's own flow
        // control slows the far side.
        if (dialer_.GetState() == TcpDialer::State::Connected && fromFar_.Size() >= kReceiveLimit) return -1;
        return dialer_.WatchFd();
    }
    void Service() override {
        lastService_ = NowOf(clock_);
        dialer_.Service();
        // Bytes typed during a connect that failed have nowhere to go and must not turn up in the
        // next call.
        if (dialer_.GetState() == TcpDialer::State::Failed) toFar_.Clear();
        int fd = dialer_.Socket();
        if (fd < 0) return;
        // Reading comes first, so bytes that arrived just before the close are still queued for
        // Receive.
        bool open = ReadAvailable(fd, fromFar_);
        if (open) Flush();
        if (!open) EndCall();  // the far side closed: carrier drops
    }
    Micros NextDue() const override {
        bool connecting = dialer_.GetState() == TcpDialer::State::Connecting;
        // A queue that is not empty while connected is what a write could not place, and Service
        // has to try it again.
        bool writing = dialer_.GetState() == TcpDialer::State::Connected && !toFar_.Empty();
        return connecting || writing ? lastService_ + kRetryInterval : kNever;
    }

private:
    void Flush() {
        int fd = dialer_.Socket();
        if (fd >= 0 && !WritePending(fd, toFar_, true)) EndCall();
    }
    // fromFar_ is kept, so the PC can still read what came before the end.
    void EndCall() {
        dialer_.Close();
        toFar_.Clear();
    }

    std::string host_, port_;
    TcpDialer dialer_;
    bool dtr_ = false;
    Micros lastService_ = 0;
    ByteQueue fromFar_, toFar_;
};

// ---- a real serial device through termios --------------------------------------------------------

struct SpeedCode {
    uint32_t bps;
    speed_t code;
};

// termios takes codes, not numbers. The rates ascend, which NearestSpeed relies on for ties, and
// the fastest ones exist only where the platform defines them.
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
        // The smaller is taken from the larger because unsigned subtraction would wrap.
        uint32_t d = s.bps > bps ? s.bps - bps : bps - s.bps;
        uint32_t bestD = best->bps > bps ? best->bps - bps : bps - best->bps;
        // Strictly less, so a tie keeps the slower rate: 14400 is 4800 away from both 9600 and
        // 19200 and gives 9600.
        if (d < bestD) best = &s;
    }
    return best->code;
}

class DeviceLine final : public LineBackEnd {
public:
    // Takes ownership of fd, which must be an open, non-blocking terminal as MakeDevice provides.
    explicit DeviceLine(int fd) : fd_(fd) {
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
        SetFormat(LineFormat{9600, 8, 'N', 1});  // the UART's state at reset
        // Opening a serial device commonly raises DTR and RTS; they are put down until the PC
        // raises them.
        SetControlLines(false, false);
    }
    ~DeviceLine() override { CloseFd(fd_); }

    void Transmit(uint8_t byte) override {
        if (fd_ < 0) return;
        toDevice_.Push(byte);
        if (!WritePending(fd_, toDevice_, false)) toDevice_.Clear();
    }
    bool Receive(uint8_t& byte) override { return fromDevice_.Pop(byte); }
    void SetControlLines(bool dtr, bool rts) override {
        if (fd_ < 0) return;
        // Two calls, as one only sets bits and the other only clears them. With DTR up and RTS
        // down, on holds DTR and off holds RTS, and no other modem line is touched.
        int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
        int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
        if (on) ::ioctl(fd_, TIOCMBIS, &on);
        if (off) ::ioctl(fd_, TIOCMBIC, &off);
    }
    void SetBreak(bool on) override {
        if (fd_ >= 0) ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
    }
    void SetFormat(const LineFormat& format) override;
    LineSignals Signals() override {
        // A device that has gone away shows every signal down.
        if (fd_ < 0) return {};
        int bits = 0;
        // A pseudo-terminal has no modem lines: it counts as a live line.
        if (::ioctl(fd_, TIOCMGET, &bits) < 0) return {true, true, true, false};
        return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CAR) != 0,
                (bits & TIOCM_RNG) != 0};
    }
    int WatchFd() const override { return fromDevice_.Size() < kReceiveLimit ? fd_ : -1; }
    void Service() override {
        lastService_ = NowOf(clock_);
        if (fd_ < 0) return;
        if (!ReadAvailable(fd_, fromDevice_)) {
            CloseFd(fd_);  // the device has gone away
            toDevice_.Clear();
            // fd_ is now -1, so every later call turns into a no-op; bytes already read can still
            // be received.
            return;
        }
        if (!WritePending(fd_, toDevice_, false)) toDevice_.Clear();
    }
    Micros NextDue() const override {
        return fd_ >= 0 && !toDevice_.Empty() ? lastService_ + kRetryInterval : kNever;
    }

private:
    int fd_;
    ByteQueue fromDevice_, toDevice_;
    Micros lastService_ = 0;
};

// Changes only speed, character size, parity and stop bits in the settings read back from the
// device, so the raw mode set by the constructor stays.
void DeviceLine::SetFormat(const LineFormat& format) {
    termios tio;
    if (fd_ < 0 || ::tcgetattr(fd_, &tio) != 0) return;
    speed_t speed = NearestSpeed(format.bitsPerSecond);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // The size is a field of several bits, so the old value must be cleared before a new one is
    // or-ed in.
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
        // With CMSPAR the parity bit is constant: PARODD makes it mark (1), its absence space (0).
        case 'M': tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
#endif
        default: break;
    }
    if (format.stopBits >= 2) tio.c_cflag |= CSTOPB;
    ::tcsetattr(fd_, TCSANOW, &tio);
}

// ---- parsing BRANTEL_COMn ------------------------------------------------------------------------

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool EqualsNoCase(const std::string& s, std::string_view word) {
    return s.size() == word.size() && StartsWithNoCase(s, word);
}

std::unique_ptr<LineBackEnd> MakeTcp(const std::string& rest, std::string& reason) {
    // The last colon is the separator, so a host may hold colons itself: "[a:b]:23" splits into
    // "[a:b]" and "23".
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        reason = "expected tcp:HOST:PORT";
        return nullptr;
    }
    std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
    // Brackets only mark where the host ends; the lookup wants the bare text, here "a:b".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        reason = "no host name in tcp:HOST:PORT";
        return nullptr;
    }
    if (!ValidPort(port)) {
        reason = "the port must be a number from 1 to 65535";
        return nullptr;
    }
    return std::make_unique<TcpLine>(host, port);
}

std::unique_ptr<LineBackEnd> MakeDevice(const std::string& path, std::string& reason) {
    int fd;
    do {
        // O_NOCTTY keeps the device from becoming our controlling terminal, and O_NONBLOCK keeps
        // open from waiting for carrier.
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = std::string("cannot open the device: ") + std::strerror(errno);
        return nullptr;
    }
    termios tio;
    // Only a terminal has these settings, so plain files and other devices are turned away here.
    if (::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        reason = "not a serial device (no terminal settings)";
        return nullptr;
    }
    SetCloseOnExec(fd);
    return std::make_unique<DeviceLine>(fd);
}

}  // namespace
}  // namespace line

// Null has two meanings, told apart by reason: empty for "none", filled in when the value can't be
// used. Keywords match in any case, but what follows the prefix is passed on as written.
std::unique_ptr<LineBackEnd> MakeLineBackEnd(const std::string& value, std::string& reason) {
    using namespace line;
    reason.clear();
    if (EqualsNoCase(value, "none")) return nullptr;
    if (EqualsNoCase(value, "loopback")) return std::make_unique<LoopbackLine>();
    if (EqualsNoCase(value, "modem")) return MakeModemLine();
    if (StartsWithNoCase(value, "exec:")) {
        std::string command = value.substr(5);
        // A command of blanks alone would give a shell that ends at once, so it is rejected like
        // an empty one.
        if (command.find_first_not_of(" \t") == std::string::npos) {
            reason = "no command after exec:";
            return nullptr;
        }
        return std::make_unique<ExecLine>(command);
    }
    if (StartsWithNoCase(value, "tcp:")) return MakeTcp(value.substr(4), reason);
    if (!value.empty() && value[0] == '/') return MakeDevice(value, reason);
    // An empty value ends up here too, as it matches no keyword and is tested before its first
    // character is read.
    reason = "not a known line; use modem, tcp:HOST:PORT, exec:COMMAND, a device path starting with /, "
             "loopback or none";
    return nullptr;
}

}  // namespace pc
