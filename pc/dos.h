// DOS services as the PC's programs see them: text files on disk files and
// devices, the attribute query, the environment and running a child
// program. The machine this PC runs on provides them (host/dos_posix.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

class DosServices {
public:
    virtual ~DosServices() = default;

    // Each gives the DOS error code, 0 for success.
    virtual int Open(std::string_view name, bool append, int& handle) = 0;
    virtual int Write(int handle, std::string_view bytes) = 0;
    virtual int Close(int handle) = 0;
    virtual bool GetFAttr(std::string_view name, uint16_t& attributes) const = 0;

    // The DOS environment. COMSPEC is the command interpreter.
    virtual std::string GetEnv(std::string_view name) const = 0;

    // Runs path with a DOS command tail: "/c X" runs X with the shell's -c,
    // an empty tail runs the interpreter interactively. Waits for it.
    virtual int Exec(std::string_view path, std::string_view tail) = 0;

    // Set by the machine. handOver/takeBack give the user's terminal to a
    // child and back; whileWaiting is called every few milliseconds while
    // the child runs, so that the serial lines are still served.
    std::function<void()> handOver;
    std::function<void()> takeBack;
    std::function<void()> whileWaiting;
    // A COM device opened as a file writes to the serial port of that
    // number (1..4). Unset: write fault.
    std::function<bool(int port, uint8_t byte)> writeComDevice;
};

// Canonical device name ("LPT1", "NUL", "COM2", ...) for a DOS name, or ""
// when it names a disk file. PRN is LPT1 and AUX is COM1; either case, an
// optional trailing colon.
std::string DosDeviceName(std::string_view name);

}  // namespace pc
