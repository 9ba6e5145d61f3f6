// DOS services on POSIX: text files on disk files and on the PC's devices
// (NUL, the printers LPT1-3 as wired, the serial ports COM1-4), the attribute
// query, the environment and running a child program.
#include "host/dos_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/lines/fd_io.h"
#include "pc/cp437.h"
#include "pc/pc.h"

namespace host {

namespace {

constexpr int kDosTooManyOpenFiles = 4;
constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;
constexpr int kFirstHandle = 5;  // DOS handles 0 to 4 are the standard devices

int OpenError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return pc::kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return kDosTooManyOpenFiles;
        case ENOSPC:
        case EDQUOT:
            return pc::kDosDiskFull;
        default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY and the rest
            return pc::kDosAccessDenied;
    }
}

int WriteError(int err) { return err == ENOSPC || err == EDQUOT ? pc::kDosDiskFull : pc::kDosWriteFault; }

// How long a printer may keep us waiting: for one write to be taken, and for
// its command to end after the print run. Past that the write fails (the
// program asks whether to retry) and the command is left to finish alone.
constexpr int kWriteWaitMs = 1000;
constexpr int kCommandEndWaitMs = 3000;

// A file with no name, for what a printer command says on its standard
// error: it never fills as a pipe would, and it is gone once closed. -1 when
// none can be made.
int NamelessFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/brantel-printer-XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

// The last line with something on it of what fd holds (its last 4 KiB).
std::string LastLine(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return "";
    char tail[4096];
    const off_t from = std::max<off_t>(0, st.st_size - off_t(sizeof tail));
    ssize_t n = pread(fd, tail, sizeof tail, from);
    std::string text(tail, size_t(std::max<ssize_t>(n, 0)));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    text.erase(0, text.find_last_of("\r\n") + 1);
    return text.substr(0, 200);
}

// Why a print run of a printer command failed; "" when it did not. ended:
// the command has ended with status; writeError: the errno of the first
// write that failed, 0 for none.
std::string PrinterTrouble(bool ended, int status, int writeError, int errFd) {
    const bool failedEnd = ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!failedEnd && !writeError) return "";
    if (std::string said = LastLine(errFd); !said.empty()) return said;
    if (failedEnd && WIFEXITED(status)) return "the command ended with exit status " + std::to_string(WEXITSTATUS(status));
    if (failedEnd) return std::string("the command was ended by signal ") + strsignal(WTERMSIG(status));
    if (writeError == EPIPE) return "the command stopped reading what was printed";
    if (writeError == ETIMEDOUT)
        return "the command took nothing printed for " + std::to_string(kWriteWaitMs / 1000) + " s";
    return std::string("writing to the command: ") + std::strerror(writeError);
}

// Waits for a child; true with its wait status.
bool WaitChild(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Who a child answers to. A program the user runs (Exec) stays on the
// user's terminal with us; a printer command is in a session of its own, so
// that the terminal's hang-up, which ends us, leaves it alive to take what
// our shutdown flushes to it.
enum class Session { Ours, Own };

// Starts argv[0] (searched on PATH when it has no slash) with the given
// standard streams (-1: inherited). Gives 0, or the errno of a start that
// failed, reported by the child through a close-on-exec pipe.
int Spawn(const std::vector<std::string>& args, int in, int out, int err, Session session, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return errno;
    pid = fork();
    if (pid < 0) {
        int e = errno;
        close(report[0]);
        close(report[1]);
        return e;
    }
    if (pid == 0) {
        // The child gets the signal state of a freshly started program.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int s : {SIGINT, SIGQUIT, SIGPIPE}) sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (in >= 0) dup2(in, 0);
        if (out >= 0) dup2(out, 1);
        if (err >= 0) dup2(err, 2);
        // A terminal that is nobody's yet (the one a window front end gives
        // the child) becomes the child's controlling terminal, in a session
        // of its own: its shell has job control and Ctrl-C reaches what it
        // runs. A child on the user's own terminal stays in ours.
        if (session == Session::Own) setsid();
        else if (isatty(0) && tcgetsid(0) < 0 && setsid() >= 0) ioctl(0, TIOCSCTTY, 0);
        execvp(argv[0], argv.data());
        int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == ssize_t(sizeof e)) {
        int status;
        WaitChild(pid, status);
        pid = -1;
        return e ? e : ENOEXEC;
    }
    return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

struct PosixDos::Impl {
    enum class Kind { Disk, PrinterPipe, Null, NoPrinter, Com };
    struct File {
        Kind kind = Kind::Disk;
        int fd = -1;
        pid_t pid = -1;  // the printer command
        int port = 0;    // COM device number
        // A printer command's: its standard error, the first write that
        // failed (errno) and its wiring (BRANTEL_LPT1=|lp).
        int errFd = -1;
        int writeError = 0;
        std::string wiring = {};
    };
    std::map<std::string, std::string> env;
    std::map<int, File> files;
    int nextHandle = kFirstHandle;

    // Printer commands still running after their print run, reaped when
    // they end.
    std::vector<pid_t> unfinished;
    // Why print runs failed, each told once.
    std::vector<std::string> troubles;

    void Tell(const std::string& wiring, const std::string& why) {
        if (why.empty()) return;
        std::string trouble = wiring + ": " + why;
        if (std::find(troubles.begin(), troubles.end(), trouble) == troubles.end()) troubles.push_back(trouble);
    }

    int Add(const File& f, int& handle) {
        handle = nextHandle++;
        files[handle] = f;
        return 0;
    }

    void ReapUnfinished() {
        std::erase_if(unfinished, [](pid_t pid) {
            int status;
            pid_t r;
            while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            return r != 0;
        });
    }

    // Non-blocking, so that a FIFO nobody reads fails to open (ENXIO) and a
    // reader that stops reading fails the write instead of stopping us.
    int OpenDisk(const std::string& path, bool append, int& handle) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
        int fd;
        while ((fd = open(path.c_str(), flags, 0666)) < 0 && errno == EINTR) {
        }
        if (fd < 0) return OpenError(errno);
        return Add({Kind::Disk, fd, -1, 0}, handle);
    }

    // A new run of the printer command, reading what is printed on its stdin.
    int OpenPrinterPipe(const std::string& wiring, int& handle) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) < 0) return OpenError(errno);
        // The screen belongs to the PC's display: the command's own output is
        // dropped, and what it says on its standard error kept to tell why a
        // run failed once the screen is the user's again.
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int errFd = NamelessFile();
        pid_t pid = -1;
        int e = Spawn({"/bin/sh", "-c", wiring.substr(wiring.find('|') + 1)}, p[0], devnull,
                      errFd >= 0 ? errFd : devnull, Session::Own, pid);
        close(p[0]);
        if (devnull >= 0) close(devnull);
        if (e != 0) {
            close(p[1]);
            if (errFd >= 0) close(errFd);
            Tell(wiring, std::string("cannot start /bin/sh: ") + std::strerror(e));
            return pc::kDosWriteFault;
        }
        fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
        File f{Kind::PrinterPipe, p[1], pid, 0};
        f.errFd = errFd;
        f.wiring = wiring;
        return Add(f, handle);
    }

    // A printer command has kCommandEndWaitMs to end once its input is
    // closed. One that does not has taken every byte printed (or a write
    // would have failed): the run counts as done and the command is left
    // to finish on its own.
    int Close(File& f) {
        int result = 0;
        if (f.fd >= 0 && close(f.fd) < 0 && errno != EINTR) result = WriteError(errno);
        if (f.kind == Kind::PrinterPipe && f.pid > 0) {
            const pc::Micros deadline = host::lines::NowOf(nullptr) + pc::Micros(kCommandEndWaitMs) * 1000;
            int status = 0;
            pid_t r;
            while ((r = waitpid(f.pid, &status, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) {
                if (host::lines::NowOf(nullptr) >= deadline) break;
                timespec pause{0, 5'000'000};
                nanosleep(&pause, nullptr);
            }
            if (r == 0) unfinished.push_back(f.pid);
            else if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) result = pc::kDosWriteFault;
            Tell(f.wiring, PrinterTrouble(r == f.pid, status, f.writeError, f.errFd));
        }
        if (f.errFd >= 0) close(f.errFd);
        ReapUnfinished();
        return result;
    }
};

PosixDos::PosixDos(std::map<std::string, std::string> env) : impl_(std::make_unique<Impl>()) {
    impl_->env = std::move(env);
}

PosixDos::~PosixDos() {
    for (auto& [handle, file] : impl_->files) impl_->Close(file);
    impl_->ReapUnfinished();
}

int PosixDos::Open(std::string_view name, bool append, int& handle) {
    using Kind = Impl::Kind;
    std::string device = pc::DosDeviceName(name);
    // The PC's names are in its code page; this machine's are UTF-8.
    if (device.empty()) return impl_->OpenDisk(pc::Cp437ToUtf8(name), append, handle);
    if (device == "NUL") return impl_->Add({Kind::Null}, handle);
    if (device.compare(0, 3, "COM") == 0) return impl_->Add({Kind::Com, -1, -1, device[3] - '0'}, handle);
    auto it = impl_->env.find("BRANTEL_" + device);
    if (it == impl_->env.end() || it->second.empty()) return impl_->Add({Kind::NoPrinter}, handle);
    const std::string& wiring = it->second;
    if (wiring[0] == '|') return impl_->OpenPrinterPipe(it->first + "=" + wiring, handle);
    return impl_->OpenDisk(wiring, append, handle);
}

int PosixDos::Write(int handle, std::string_view bytes) {
    using Kind = Impl::Kind;
    auto it = impl_->files.find(handle);
    if (it == impl_->files.end()) return pc::kDosInvalidHandle;
    Impl::File& f = it->second;
    switch (f.kind) {
        case Kind::Null:
            return 0;
        case Kind::NoPrinter:
            return pc::kDosWriteFault;
        case Kind::Com:
            for (char c : bytes)
                if (!writeComDevice || !writeComDevice(f.port, uint8_t(c))) return pc::kDosWriteFault;
            return 0;
        case Kind::Disk:
        case Kind::PrinterPipe:
            break;
    }
    if (bytes.empty()) return 0;
    // All of it, waiting at most kWriteWaitMs in all for a reader that does
    // not take it.
    size_t done = 0;
    const int err = host::lines::WriteWithin(f.fd, bytes, kWriteWaitMs, done);
    if (err && !f.writeError) f.writeError = err;
    return err ? WriteError(err) : 0;
}

std::vector<std::string> PosixDos::PrinterTroubles() const { return impl_->troubles; }

int PosixDos::Close(int handle) {
    auto it = impl_->files.find(handle);
    if (it == impl_->files.end()) return pc::kDosInvalidHandle;
    int result = impl_->Close(it->second);
    impl_->files.erase(it);
    return result;
}

bool PosixDos::GetFAttr(std::string_view name, uint16_t& attributes) const {
    if (!pc::DosDeviceName(name).empty()) {
        attributes = 0;
        return true;
    }
    const std::string path = pc::Cp437ToUtf8(name);
    struct stat st;
    if (stat(path.c_str(), &st) < 0) return false;
    if (S_ISDIR(st.st_mode)) attributes = kAttrDirectory;
    else if (access(path.c_str(), W_OK) != 0) attributes = kAttrReadOnly;
    else attributes = kAttrArchive;
    return true;
}

std::string PosixDos::GetEnv(std::string_view name) const {
    auto get = [&](const std::string& key) -> std::string {
        auto it = impl_->env.find(key);
        return it != impl_->env.end() ? it->second : std::string();
    };
    std::string key(name);
    if (key == "COMSPEC") {
        for (const char* k : {"COMSPEC", "SHELL"})
            if (std::string v = get(k); !v.empty()) return v;
        return "/bin/sh";
    }
    return get(key);
}

int PosixDos::Exec(std::string_view path, std::string_view tail) {
    if (path.empty()) return pc::kDosFileNotFound;
    std::vector<std::string> args{std::string(path)};
    // The command typed on the PC names this machine's files: UTF-8.
    const std::string command = pc::Cp437ToUtf8(tail);
    std::string_view t = command;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    if (t.size() >= 2 && t[0] == '/' && (t[1] == 'c' || t[1] == 'C')) {
        t.remove_prefix(2);
        while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
        args.insert(args.end(), {"-c", std::string(t)});
    } else if (!t.empty()) {
        args.insert(args.end(), {"-c", command});
    }

    if (handOver) handOver();
    // A Ctrl-C typed to the child reaches us too; the front end's handler
    // leaves it to the child and takes one sent to us as a request to end.

    pid_t pid = -1;
    int e = Spawn(args, -1, -1, -1, Session::Ours, pid);
    if (e == 0) {
        for (;;) {
            int status;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) break;
            if (whileWaiting) whileWaiting();
            timespec pause{0, 2'000'000};
            nanosleep(&pause, nullptr);
        }
    }

    if (takeBack) takeBack();
    return e == 0 ? 0 : pc::kDosFileNotFound;
}

}  // namespace host
