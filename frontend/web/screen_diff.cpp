#include "frontend/web/screen_diff.h"

#include <charconv>

namespace frontend::web {

namespace {

uint16_t Packed(const pc::VideoCell& c) { return uint16_t(c.ch | c.attr << 8); }

// The messages are written straight into their text: a frame's diff is
// built on every frame of a flood, for every screen that has a viewer.
void Number(std::string& out, int n) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

void Cursor(std::string& out, const SentScreen& s) {
    out += "\"cursor\":[";
    Number(out, s.cursorX);
    out += ',';
    Number(out, s.cursorY);
    out += s.cursorVisible ? ",true]" : ",false]";
}

// ch,attr of each cell, comma-separated.
void Cells(std::string& out, const uint16_t* cells, int count) {
    for (int k = 0; k < count; ++k) {
        if (k) out += ',';
        Number(out, cells[k] & 0xFF);
        out += ',';
        Number(out, cells[k] >> 8);
    }
}

// Takes the cursor from video; true when it differs from what was sent.
bool TakeCursor(const pc::VideoBuffer& video, SentScreen& sent) {
    const bool moved = sent.cursorX != video.cursorX || sent.cursorY != video.cursorY ||
                       sent.cursorVisible != video.cursorVisible;
    sent.cursorX = video.cursorX;
    sent.cursorY = video.cursorY;
    sent.cursorVisible = video.cursorVisible;
    return moved;
}

}  // namespace

std::string FullScreen(const pc::VideoBuffer& video, SentScreen& sent) {
    sent.rows = video.Rows();
    sent.mono = video.mono;
    const int count = sent.rows * pc::VideoBuffer::kColumns;
    sent.cells.resize(size_t(count));
    const pc::VideoCell* cells = &video.At(1, 1);
    for (int i = 0; i < count; ++i) sent.cells[size_t(i)] = Packed(cells[i]);
    TakeCursor(video, sent);
    std::string out;
    out.reserve(size_t(count) * 7 + 64);
    out += "{\"t\":\"screen\",\"rows\":";
    Number(out, sent.rows);
    out += sent.mono ? ",\"mono\":true,\"cells\":[" : ",\"mono\":false,\"cells\":[";
    Cells(out, sent.cells.data(), count);
    out += "],";
    Cursor(out, sent);
    out += '}';
    return out;
}

std::string ScreenChanges(const pc::VideoBuffer& video, SentScreen& sent) {
    if (video.Rows() != sent.rows || video.mono != sent.mono) return FullScreen(video, sent);
    const pc::VideoCell* cells = &video.At(1, 1);
    uint16_t* was = sent.cells.data();
    const int count = int(sent.cells.size());
    std::string out = "{\"t\":\"diff\",\"runs\":[";
    bool any = false;
    int i = 0;
    while (i < count) {
        if (Packed(cells[i]) == was[i]) {
            ++i;
            continue;
        }
        // A run from i to the last changed cell with no gap of kRunGap
        // unchanged cells in it.
        int last = i;
        for (int k = i + 1; k < count && k - last <= kRunGap; ++k)
            if (Packed(cells[k]) != was[k]) last = k;
        for (int k = i; k <= last; ++k) was[k] = Packed(cells[k]);
        out += any ? ",[" : "[";
        any = true;
        Number(out, i);
        out += ",[";
        Cells(out, was + i, last - i + 1);
        out += "]]";
        i = last + 1;
    }
    const bool moved = TakeCursor(video, sent);
    if (!any && !moved) return {};
    out += ']';
    if (moved) {
        out += ',';
        Cursor(out, sent);
    }
    out += '}';
    return out;
}

}  // namespace frontend::web
