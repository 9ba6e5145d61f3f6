// How a UART's receiver takes characters from its far side: one policy
// beside the data sheet's UART, chosen once for the machine (MachineConfig).
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

// How long a batch of a flowing line lasts (ReceivePacing::Batched): two
// frames of the screen, so that a flood is drawn at half the frame rate for
// half the work.
inline constexpr Micros kReceiveBatch = 2 * 16667;

// How far behind its slots a flowing line's receiver may fall when the far
// side keeps what it cannot hold: a machine that did not run for longer (the
// process stopped, the system busy) takes the line at its rate again from
// there, rather than everything that fell due at once, in a burst no
// program's ring could hold before its XOFF got out.
inline constexpr Micros kReceiveLagLimit = 2 * kReceiveBatch;

// Unpaced, how many characters the receiver takes in a row while the
// transmitter's interrupt waits, before it gives way to it.
inline constexpr int kUnpacedRun = 64;

struct ReceivePacing {
    enum Kind : uint8_t {
        // The data sheet: a character is clocked in at its slot, over one the
        // program has not read yet (an overrun). The virtual clock's choice.
        DataSheet,
        // At the line's rate, but the far side keeps a character while the
        // receiver holds an unread one (its own buffers and flow control
        // hold it): on a real clock the program runs only when the system
        // lets it.
        HeldWhileFull,
        // Held while full, and a flowing line reaches the receiver a batch
        // at a time: once the receiver has taken a character, the far side's
        // next ones come when the batch has run, all that fell due
        // meanwhile, one after another as RBR is read; a line found idle
        // gives its next character at once. An idle machine then sleeps a
        // batch while the line flows. The real clock's choice.
        Batched,
        // No bit times: a received character is clocked in as soon as the
        // last one has been read (held while full), and a sent one is on the
        // far side as soon as the shift register is next looked at. After
        // kUnpacedRun characters taken while a holding-register-empty
        // interrupt is pending, the receiver waits until it is taken or
        // disabled. For programs that drive BRANTEL at their own speed.
        Unpaced,
    };
    Kind kind = DataSheet;

    bool HoldsWhileFull() const { return kind != DataSheet; }
    // The length of a batch, 0 when characters come at their slots.
    Micros Batch() const { return kind == Batched ? kReceiveBatch : 0; }
    bool Paced() const { return kind != Unpaced; }
    // Whether an idle machine takes the flowing line a batch at a time.
    bool BatchesIdle() const { return kind == Batched || kind == Unpaced; }
};

}  // namespace pc
