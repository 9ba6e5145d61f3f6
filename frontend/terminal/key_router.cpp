/*
 * Follows the modifier state of the user's terminal and passes strokes and shift flags on to a
 * pc::KeyboardInput. Handle updates held_, locks_, menu_ and pulseUntil_, Flags combines them, and
 * Sync sends the result only when it has changed. Sync runs before a stroke, so the receiver has
 * the flags first. The caller must call Expire when Deadline is reached, or the Alt of an
 * ESC-prefixed key stays down.
 */
#include "frontend/terminal/key_router.h"

#include "frontend/bios_key_map.h"
#include "pc/bios_keys.h"

namespace frontend {

uint8_t KeyRouter::Flags() const {
    uint8_t f = held_;
    // Alt may also be in held_, so the end of the menu or the pulse does not release it while
    // another source lasts.
    if (menu_ || pulseUntil_ >= 0) f |= pc::shift::kAlt;
    if (locks_ & termmod::kCapsLock) f |= pc::shift::kCapsLock;
    if (locks_ & termmod::kNumLock) f |= pc::shift::kNumLock;
    return f;
}

void KeyRouter::Sync(pc::KeyboardInput& sink) {
    uint8_t f = Flags();
    if (f != lastSent_) {
        lastSent_ = f;
        sink.SetShiftFlags(f);
    }
}

void KeyRouter::Reset() {
    // lastSent_ is left alone, as Sync needs the old value to see that the flags have changed.
    held_ = 0;
    menu_ = false;
    pulseUntil_ = -1;
}

void KeyRouter::Expire(int64_t nowMs, pc::KeyboardInput& sink) {
    if (pulseUntil_ >= 0 && nowMs >= pulseUntil_) {
        pulseUntil_ = -1;
        Sync(sink);
    }
}

void KeyRouter::Handle(const TermInput& input, int64_t nowMs, pc::KeyboardInput& sink) {
    switch (input.kind) {
        case TermInput::Key:
            HandleKey(input.key, nowMs, sink);
            break;
        case TermInput::FocusOut:
            // Keys released elsewhere are never reported.
            held_ = 0;
            Sync(sink);
            break;
        default:
            break;
    }
}

void KeyRouter::HandleKey(TermKeyEvent e, int64_t nowMs, pc::KeyboardInput& sink) {
    uint8_t bit = 0;
    switch (e.key) {
        case TermKey::LeftShift: bit = pc::shift::kLeftShift; break;
        case TermKey::RightShift: bit = pc::shift::kRightShift; break;
        case TermKey::LeftCtrl:
        case TermKey::RightCtrl: bit = pc::shift::kCtrl; break;
        case TermKey::LeftAlt:
        case TermKey::RightAlt: bit = pc::shift::kAlt; break;
        case TermKey::OtherModifier:
        case TermKey::CapsLock:
        case TermKey::NumLock:
        case TermKey::ScrollLock:
        case TermKey::None:
            // Only a kitty report shows the lock states; for other events locks_ keeps its value.
            if (e.kitty) locks_ = e.mods & (termmod::kCapsLock | termmod::kNumLock);
            Sync(sink);
            return;
        default: break;
    }
    if (bit) {
        if (e.type == TermKeyEvent::Release)
            held_ &= uint8_t(~bit);
        else
            held_ |= bit;
        Sync(sink);
        return;
    }
    if (e.kitty) {
        // Every report says which modifiers are down: a modifier it leaves
        // out was released unseen. (A press is only taken from the
        // modifier key's own report, so a terminal that sends none does
        // not leave a shift key held.)
        locks_ = e.mods & (termmod::kCapsLock | termmod::kNumLock);
        if (!(e.mods & termmod::kShift)) held_ &= uint8_t(~(pc::shift::kLeftShift | pc::shift::kRightShift));
        if (!(e.mods & termmod::kCtrl)) held_ &= uint8_t(~pc::shift::kCtrl);
        if (!(e.mods & termmod::kAlt)) held_ &= uint8_t(~pc::shift::kAlt);
    }
    // A release only updates the flags; strokes come from presses and repeats.
    if (e.type == TermKeyEvent::Release) {
        Sync(sink);
        return;
    }
    switch (e.key) {
        case TermKey::F12:
            // Repeats are ignored, or holding F12 would switch the menu on and off.
            if (e.type == TermKeyEvent::Press) menu_ = !menu_;
            Sync(sink);
            return;
        case TermKey::F11:
            menu_ = false;
            Sync(sink);
            if (e.mods & (termmod::kShift | termmod::kCtrl))
                sink.CtrlBreakKey();
            else
                sink.PrintScreenKey();
            return;
        case TermKey::PrintScreen:
            Sync(sink);
            if (!(e.mods & termmod::kAlt)) sink.PrintScreenKey();
            return;
        case TermKey::Pause:
            Sync(sink);
            if (e.mods & termmod::kCtrl) sink.CtrlBreakKey();
            return;
        default: break;
    }
    if (menu_ && e.key == TermKey::Escape && !(e.mods & termmod::kAlt)) {
        menu_ = false;  // Esc closes the menu and is not sent
        Sync(sink);
        return;
    }
    const bool fromMenu = menu_;
    if (menu_) e.mods |= termmod::kAlt;
    // A prefixed key at 1000 holds Alt until 1100, and another one before then moves the end
    // further on.
    if (e.escPrefix) pulseUntil_ = nowMs + kAltPulseMs;
    Sync(sink);  // Alt is down before the key arrives
    pc::KeyCode key;
    if (BiosKeyFor(e, key)) sink.KeyStroke(key);
    // Closed only after the stroke, so F12 and then x arrives as Alt-x with Alt still down. This
    // happens even when BiosKeyFor finds no key.
    if (fromMenu) {
        menu_ = false;
        Sync(sink);
    }
}

}  // namespace frontend
