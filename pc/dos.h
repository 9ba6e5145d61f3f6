// DOS services: text files on disk files and devices, the attribute query,
// the environment and running a child program. Printers are wired by
// BRANTEL_LPT1..3 (PRN is LPT1): "|COMMAND" pipes each open-to-close run of
// the file into a new COMMAND, another value is a file path, unset is a
// port with no printer answering (opens, but writes fail).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

class DosServices {
public:
    // env: the wiring and environment as read at start (BRANTEL_LPTn,
    // COMSPEC, SHELL, ...).
    explicit DosServices(std::map<std::string, std::string> env);
    ~DosServices();

    // Each gives the DOS error code, 0 for success.
    int Open(std::string_view name, bool append, int& handle);
    int Write(int handle, std::string_view bytes);
    int Close(int handle);
    bool GetFAttr(std::string_view name, uint16_t& attributes) const;

    // The DOS environment. COMSPEC is the command interpreter: COMSPEC when
    // set on this machine, else SHELL, else /bin/sh.
    std::string GetEnv(std::string_view name) const;

    // Runs path with a DOS command tail: "/c X" runs X with the shell's -c,
    // an empty tail runs the interpreter interactively. Waits for it.
    // handOver/takeBack give the user's terminal to the child and back.
    int Exec(std::string_view path, std::string_view tail);
    std::function<void()> handOver;
    std::function<void()> takeBack;
    // Called every few milliseconds while the child runs, so that the
    // machine keeps serving its serial lines (received data is kept).
    std::function<void()> whileWaiting;

    // A COM device opened as a file writes to the serial port of that
    // number (1..4); the machine provides the route. Unset: write fault.
    std::function<bool(int port, uint8_t byte)> writeComDevice;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Canonical device name ("LPT1", "NUL", "COM2", ...) for a DOS name, or ""
// when it names a disk file. PRN is LPT1 and AUX is COM1; either case, an
// optional trailing colon.
std::string DosDeviceName(std::string_view name);

}  // namespace pc
