// Waiting for a path to be there again: the folder it is in is watched for
// the name being made, moved in or changed (inotify, where the system has
// it), so that a device that comes back (a USB adapter plugged in again, a
// /dev/serial/by-id link made anew) is opened at once. The folder may be
// gone too, and some systems have no such watch: a caller also retries on a
// timer of its own.
#pragma once

#include <string>

namespace host::lines {

class PathWatch {
public:
    explicit PathWatch(const std::string& path);
    ~PathWatch();
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    // Watches the path's folder, if it is not watched already and is there.
    void Start();
    void Stop();
    // The descriptor that becomes readable when something happened; -1
    // while nothing is watched.
    int Fd() const { return watch_ >= 0 ? fd_ : -1; }
    // Takes what the watch has seen: true when the name was made, moved in
    // or changed, or the folder itself went (its watch with it).
    bool Seen();

private:
    std::string folder_, name_;
    int fd_ = -1;
    int watch_ = -1;
};

}  // namespace host::lines
