// Key events to what the PC's keyboard gives: the BIOS key code (character,
// scan code) of a key with its modifiers, as INT 16h reports it. The
// terminal, the window and the key names all map keys through here.
#pragma once

#include "frontend/key_event.h"
#include "pc/keyboard.h"

namespace frontend {

// The BIOS key code (character, scan code) of a key with its modifiers, as
// INT 16h gives it; false when the PC keyboard makes none of it.
bool BiosKeyFor(const TermKeyEvent& event, pc::KeyCode& key);

}  // namespace frontend
