// The screen as the control protocol reports it: "rows" (text, code page
// 437 as Unicode, one per row with the status line last), "attributes" and
// "protected" per cell, "cursor", "status", "view", "printer", "capture"
// and "lines" (DTR, RTS, carrier, the speed and format per wired port).
// Made from the PC's video buffer and what the program holds beside it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "frontend/control/program_snapshot.h"
#include "pc/console.h"

namespace control {

// A wired port's line as the report gives it.
struct LineState {
    bool dtr = false, rts = false, carrier = false;
    std::string format{};             // as the program set it: "9600 8N1"
    std::optional<bool> confirmed{};  // ... and whether the far side confirmed it, where it does
};
using LineStates = std::map<int, LineState>;  // by port number

std::string RowUtf8(const pc::VideoBuffer& video, int y, int x = 1);

nlohmann::json ScreenJson(const pc::VideoBuffer& video, const ProgramSnapshot& program, const LineStates& lines);

}  // namespace control
