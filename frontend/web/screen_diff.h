// The screen as a browser is told it: a first full screen, then what
// changed since the last message (runs of changed cells, the cursor), so
// that a frame costs the cells it changed and an idle screen costs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/console.h"

namespace frontend::web {

// What the viewers were last told of the screen.
struct SentScreen {
    int rows = 0;
    bool mono = false;
    std::vector<uint16_t> cells;  // ch | attr << 8, row by row
    int cursorX = 0, cursorY = 0;
    bool cursorVisible = false;
};

// The messages are JSON text.
// The whole screen: {"t":"screen","rows":R,"mono":B,"cells":[ch,attr,...],
// "cursor":[x,y,visible]}; sent becomes it.
std::string FullScreen(const pc::VideoBuffer& video, SentScreen& sent);

// What changed since sent, and sent brought up to date: {"t":"diff",
// "runs":[[first,[ch,attr,...]],...],"cursor":[x,y,visible]}, the cursor
// only when it moved or showed or hid. Cells a few apart go in one run.
// A full screen when the number of rows or the adapter changed; empty when
// nothing changed.
std::string ScreenChanges(const pc::VideoBuffer& video, SentScreen& sent);

// Changed cells closer than this are sent in one run.
constexpr int kRunGap = 4;

}  // namespace frontend::web
