/*
 * Keeps a table of open handles: Open files the device name under a new handle, Write looks it up
 * to decide where bytes go, and Close drops it. Only COM output is passed on, through
 * writeComDevice; text for printers and files is discarded.
 */
#include "tests/support/memory_dos.h"

#include "pc/pc.h"

namespace fuzz {
namespace {
bool IsPrinter(std::string_view device) { return device.substr(0, 3) == "LPT"; }
}  // namespace

int MemoryDos::Open(std::string_view name, bool, int& handle) {
    const std::string device = pc::DosDeviceName(name);
    if (IsPrinter(device) && behaviour_.printerOpenFails) return pc::kDosAccessDenied;
    // Numbers are never reused, so a closed handle stays invalid in Write and Close.
    handle = next_++;
    open_[handle] = device;
    return 0;
}

int MemoryDos::Write(int handle, std::string_view bytes) {
    auto it = open_.find(handle);
    if (it == open_.end()) return pc::kDosInvalidHandle;
    const std::string& device = it->second;
    if (IsPrinter(device) && behaviour_.printerWriteFails) return pc::kDosWriteFault;
    if (device.substr(0, 3) == "COM") {
        // "COM2" gives port 2; the first refused byte ends the write, though earlier ones have
        // already gone out.
        for (char c : bytes)
            if (!writeComDevice || !writeComDevice(device[3] - '0', uint8_t(c))) return pc::kDosWriteFault;
    }
    return 0;
}

int MemoryDos::Close(int handle) { return open_.erase(handle) ? 0 : pc::kDosInvalidHandle; }

bool MemoryDos::GetFAttr(std::string_view name, uint16_t& attributes) const {
    // Set even when the answer is false.
    attributes = 0x20;  // archive
    return behaviour_.filesExist && pc::DosDeviceName(name).empty();
}

std::string MemoryDos::GetEnv(std::string_view name) const { return name == "COMSPEC" ? "C:\\COMMAND.COM" : ""; }

int MemoryDos::Exec(std::string_view, std::string_view) { return behaviour_.execFails ? 8 : 0; }

}  // namespace fuzz
