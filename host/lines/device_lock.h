// A serial device kept ours alone while a line has it open, as the serial
// tools keep theirs: an exclusive flock on the open descriptor, the
// terminal's exclusive mode (TIOCEXCL: no other open of it but root's), and
// a UUCP lock file (LCK..ttyS0 holding our pid) in the lock directory, so
// that a program that knows only one of these ways still sees the device
// taken.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace host::lines {

// Where UUCP lock files live on this machine: /var/lock and /run/lock,
// those that exist (one, when one is a link to the other).
std::vector<std::string> UucpLockDirs();

// Why the device at path is not to be opened: "the device is in use by
// process 1234 (picocom)" when a live process other than us has its lock
// file in one of lockDirs; else "". Asked before the open, which on a
// serial port raises DTR under the holder's feet.
std::string LockFileRefusal(const std::string& path, const std::vector<std::string>& lockDirs);
// Why a device that refused to be opened (EBUSY: in exclusive mode) is in
// use, naming the holder where a lock names it.
std::string ExclusiveRefusal(const std::string& path, const std::vector<std::string>& lockDirs);

class DeviceLock {
public:
    // Takes the device at path, open on fd, for this process alone; the
    // lock file goes in the first of lockDirs we may write to. A lock file
    // whose process has ended is taken over. Null, and a reason naming the
    // holder, when another program has the device.
    static std::unique_ptr<DeviceLock> Take(int fd, const std::string& path, const std::vector<std::string>& lockDirs,
                                            std::string& reason);
    // Ends the exclusive mode and removes the lock file; the flock ends with
    // the descriptor, which stays open.
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    DeviceLock(int fd, std::string lockFile) : fd_(fd), lockFile_(std::move(lockFile)) {}
    int fd_;
    std::string lockFile_;  // empty when no lock directory could be written
};

}  // namespace host::lines
