// DOS services in memory for runs of the program that must leave no trace:
// no file is written, no program is run. A printer can be made to refuse
// opening or writing, every file name to exist, a program start to fail.
#pragma once

#include <map>
#include <string>

#include "pc/dos.h"

namespace fuzz {

struct DosBehaviour {
    bool printerOpenFails = false;
    bool printerWriteFails = false;
    bool filesExist = false;
    bool execFails = false;
};

class MemoryDos final : public pc::DosServices {
public:
    explicit MemoryDos(DosBehaviour behaviour = {}) : behaviour_(behaviour) {}
    int Open(std::string_view name, bool append, int& handle) override;
    int Write(int handle, std::string_view bytes) override;
    int Close(int handle) override;
    bool GetFAttr(std::string_view name, uint16_t& attributes) const override;
    std::string GetEnv(std::string_view name) const override;
    int Exec(std::string_view path, std::string_view tail) override;
    size_t OpenFiles() const { return open_.size(); }

private:
    DosBehaviour behaviour_;
    int next_ = 5;
    std::map<int, std::string> open_;  // handle: device name, "" for a file
};

}  // namespace fuzz
