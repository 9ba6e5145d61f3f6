// Key names and text to the PC's keys, for the control server: the names
// of frontend/key_names.h through the BIOS key mapping.
#pragma once

#include <string_view>
#include <vector>

#include "frontend/key_names.h"
#include "pc/keyboard.h"

namespace frontend {

// The BIOS key of a key name; false for a name the PC keyboard has no key
// for.
bool KeyForName(std::string_view name, pc::KeyCode& key);
// The typed keys of a UTF-8 text; false (and nothing given) when one of
// its characters has no key on the PC.
bool KeysForText(std::string_view text, std::vector<pc::KeyCode>& keys);

}  // namespace frontend
