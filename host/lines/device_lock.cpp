// A serial device kept ours alone: flock, TIOCEXCL and the UUCP lock file.

#include "host/lines/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace host::lines {

namespace {

// LCK.. and the device's base name, the link it may be reached by followed:
// /dev/serial/by-id/usb-X and /dev/ttyUSB0 are both LCK..ttyUSB0.
std::string LockFileName(const std::string& path) {
    char real[PATH_MAX];
    std::string name = ::realpath(path.c_str(), real) ? real : path;
    return "LCK.." + name.substr(name.rfind('/') + 1);
}

// The pid a lock file holds: ten ASCII digits and a newline, or the four
// bytes of a binary int as old programs write it. 0 when there is none.
pid_t LockFilePid(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    bool ascii = end != text && pid > 0 && pid <= INT_MAX;
    // Four bytes are a binary int unless what follows the digits is blank
    // ("123\n"): a binary pid whose low byte is a digit ("9\b\0\0", 2105)
    // is no pid 9.
    if (ascii && n == sizeof(int))
        for (const char* p = end; p < text + n; ++p)
            if (!std::isspace(static_cast<unsigned char>(*p))) ascii = false;
    if (ascii) return pid_t(pid);
    if (n == sizeof(int)) {
        int binary;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return binary;
    }
    return 0;
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string Describe(pid_t pid) {
    std::string what = "process " + std::to_string(pid);
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
        char name[64];
        if (std::fgets(name, sizeof name, f)) {
            name[std::strcspn(name, "\n")] = 0;
            if (name[0]) what += std::string(" (") + name + ")";
        }
        std::fclose(f);
    }
    return what;
}

// The process holding a flock on the file with st's device and inode, as
// the kernel lists it in /proc/locks; 0 when it does not say.
pid_t FlockHolder(const struct stat& st) {
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f) return 0;
    pid_t holder = 0;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, f)) {
        char type[16];
        int pid;
        unsigned maj, min;
        unsigned long ino;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:3 0 EOF"; a waiter's line has
        // "->" after the number and does not match.
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", type, &pid, &maj, &min, &ino) == 5 &&
            std::strcmp(type, "FLOCK") == 0 && maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino)
            holder = pid;
    }
    std::fclose(f);
    return holder;
}

// A live process other than us named by a lock file for path in one of dirs.
pid_t LockFileHolder(const std::string& path, const std::vector<std::string>& dirs) {
    const std::string name = LockFileName(path);
    for (const std::string& dir : dirs) {
        pid_t pid = LockFilePid(dir + "/" + name);
        if (pid != ::getpid() && Alive(pid)) return pid;
    }
    return 0;
}

std::string InUse(pid_t holder) {
    return "the device is in use by " + (holder > 0 ? Describe(holder) : std::string("another program"));
}

// The device (st: its file, when known) is in use: by the holder of its
// flock, else of its lock file, else by a program no lock names.
std::string RefusalOf(const struct stat* st, const std::string& path, const std::vector<std::string>& lockDirs) {
    pid_t holder = st ? FlockHolder(*st) : 0;
    return InUse(holder ? holder : LockFileHolder(path, lockDirs));
}

// Makes our lock file in dir, a stale one (its process gone) replaced.
// Gives the file's path, "" when dir cannot be written; holder is set when a
// live process has one there.
std::string MakeLockFile(const std::string& dir, const std::string& name, pid_t& holder) {
    const std::string file = dir + "/" + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            char text[16];
            int n = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
            ::fchmod(fd, 0644);  // readable by every tool, whatever our umask
            bool written = ::write(fd, text, size_t(n)) == n;
            ::close(fd);
            if (written) return file;
            ::unlink(file.c_str());
            return "";
        }
        if (errno != EEXIST) return "";
        pid_t pid = LockFilePid(file);
        if (pid != ::getpid() && Alive(pid)) {
            holder = pid;
            return "";
        }
        ::unlink(file.c_str());  // stale: its process has ended
    }
    return "";
}

}  // namespace

std::vector<std::string> UucpLockDirs() {
    std::vector<std::string> dirs;
    std::vector<std::string> seen;
    for (const char* dir : {"/var/lock", "/run/lock"}) {
        char real[PATH_MAX];
        struct stat st;
        if (!::realpath(dir, real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        bool again = false;
        for (const std::string& s : seen) again = again || s == real;
        if (again) continue;
        seen.push_back(real);
        dirs.push_back(dir);
    }
    return dirs;
}

std::string LockFileRefusal(const std::string& path, const std::vector<std::string>& lockDirs) {
    pid_t holder = LockFileHolder(path, lockDirs);
    return holder ? InUse(holder) : "";
}

std::string ExclusiveRefusal(const std::string& path, const std::vector<std::string>& lockDirs) {
    struct stat st;
    return RefusalOf(::stat(path.c_str(), &st) == 0 ? &st : nullptr, path, lockDirs);
}

std::unique_ptr<DeviceLock> DeviceLock::Take(int fd, const std::string& path, const std::vector<std::string>& lockDirs,
                                             std::string& reason) {
    // Where flock is not to be had (some file systems) the other two still hold.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        struct stat st;
        reason = RefusalOf(::fstat(fd, &st) == 0 ? &st : nullptr, path, lockDirs);
        return nullptr;
    }
    // A program that keeps only a lock file has it in any of the directories.
    if (pid_t holder = LockFileHolder(path, lockDirs)) {
        ::flock(fd, LOCK_UN);
        reason = InUse(holder);
        return nullptr;
    }
    std::string lockFile;
    const std::string name = LockFileName(path);
    for (const std::string& dir : lockDirs) {
        if (::access(dir.c_str(), W_OK) != 0) continue;
        pid_t holder = 0;
        lockFile = MakeLockFile(dir, name, holder);
        if (holder) {
            ::flock(fd, LOCK_UN);
            reason = InUse(holder);
            return nullptr;
        }
        break;
    }
    ::ioctl(fd, TIOCEXCL);
    return std::unique_ptr<DeviceLock>(new DeviceLock(fd, lockFile));
}

DeviceLock::~DeviceLock() {
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    // Only while it is still ours: a program that found it stale (after a
    // pid reuse) may have put its own there.
    if (!lockFile_.empty() && LockFilePid(lockFile_) == ::getpid()) ::unlink(lockFile_.c_str());
}

}  // namespace host::lines
