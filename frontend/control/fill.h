// Filling a field as a careful user does: on this terminal the host moves
// the cursor, so the navigation key (Tab unless the request names another)
// is pressed and the host given time to move the cursor and settle, once
// for each field the cursor comes to, until it is in the field asked for;
// then the text is typed, and the reply says where the cursor ended. Only
// keys go to the PC.
//
//   {"request":"fill","label":"Name","text":"ACME LTD"}
//   {"request":"fill","field":3,"text":"X1","key":"Enter","quiet":100,"timeout":10000}
//
// "quiet" (ms, default 100) is how long the screen and the line stay still
// before the cursor's place counts; "timeout" bounds the whole fill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frontend/control/fields.h"
#include "frontend/control/protocol.h"
#include "frontend/control/waits.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/keyboard.h"

namespace control {

constexpr int64_t kDefaultFillQuietMs = 100;

struct Fill {
    Field target;
    int targetIndex = 0;
    std::vector<pc::KeyCode> text;
    pc::KeyCode key;
    std::string keyName;
    pc::Micros quiet = 0, deadline = 0;
    enum class Stage { Settling, Moving, Typing };
    Stage stage = Stage::Settling;
    int fromRow = 0, fromCol = 0;  // the cursor when the key was pressed
    uint64_t typedAt = 0;          // the generation when the text was typed
    std::vector<int> visited;      // where the cursor has been: cells
    int presses = 0;
};

// A fill request on the screen's fields, read at now. Throws
// std::invalid_argument that says why it is refused: no such field, a text
// that does not fit it or that the PC keyboard cannot type, an unknown key.
Fill StartFill(const Request& request, const std::vector<Field>& fields, pc::Micros now);

// What a fill does next.
struct FillStep {
    enum class Kind { Wait, Press, Type, Done, Failed };
    Kind kind = Kind::Wait;
    std::string error;  // why it failed
};
FillStep StepFill(Fill& fill, const pc::VideoBuffer& video, const std::vector<Field>& fields, pc::Micros now,
                  const Activity& activity);
// When the fill is to be looked at again although nothing else happens.
pc::Micros FillDue(const Fill& fill, const pc::VideoBuffer& video, const Activity& activity);

// The reply's report of a fill that is done: the field as it reads now, how
// often the key was pressed, and where the cursor ended.
void FillReport(const Fill& fill, const pc::VideoBuffer& video, const std::vector<Field>& fields,
                nlohmann::json& reply);

}  // namespace control
