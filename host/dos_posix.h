// DOS services on POSIX. Printers are wired by BRANTEL_LPT1..3 (PRN is
// LPT1): "|COMMAND" pipes each open-to-close run of the file into a new
// COMMAND, another value is a file path, unset is a port with no printer
// answering (opens, but writes fail). COMSPEC is COMSPEC when set on this
// machine, else SHELL, else /bin/sh. The PC's disk file names and command
// tails are in its code page (437) and reach this machine as UTF-8.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"

namespace host {

class PosixDos final : public pc::DosServices {
public:
    // env: the wiring and environment as read at start (BRANTEL_LPTn,
    // COMSPEC, SHELL, ...).
    explicit PosixDos(std::map<std::string, std::string> env);
    ~PosixDos() override;

    int Open(std::string_view name, bool append, int& handle) override;
    int Write(int handle, std::string_view bytes) override;
    int Close(int handle) override;
    bool GetFAttr(std::string_view name, uint16_t& attributes) const override;
    std::string GetEnv(std::string_view name) const override;
    int Exec(std::string_view path, std::string_view tail) override;

    // Why printer commands' runs failed ("BRANTEL_LPT1=|lp: sh: 1: lp: not
    // found"), each once, in order: the program itself knows only that a
    // write failed, and its screen is no place for them; they are told when
    // the user has the terminal back.
    std::vector<std::string> PrinterTroubles() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace host
