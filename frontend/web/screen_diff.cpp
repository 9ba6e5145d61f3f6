#include "frontend/web/screen_diff.h"

namespace frontend::web {

namespace {

uint16_t Packed(const pc::VideoCell& c) { return uint16_t(c.ch | c.attr << 8); }

nlohmann::json Cursor(const SentScreen& s) { return {s.cursorX, s.cursorY, s.cursorVisible}; }

// Takes the cursor from video; true when it differs from what was sent.
bool TakeCursor(const pc::VideoBuffer& video, SentScreen& sent) {
    const bool moved = sent.cursorX != video.cursorX || sent.cursorY != video.cursorY ||
                       sent.cursorVisible != video.cursorVisible;
    sent.cursorX = video.cursorX;
    sent.cursorY = video.cursorY;
    sent.cursorVisible = video.cursorVisible;
    return moved;
}

void AddCells(nlohmann::json& list, uint16_t cell) {
    list.push_back(cell & 0xFF);
    list.push_back(cell >> 8);
}

}  // namespace

nlohmann::json FullScreen(const pc::VideoBuffer& video, SentScreen& sent) {
    sent.rows = video.Rows();
    sent.mono = video.mono;
    sent.cells.resize(size_t(sent.rows) * pc::VideoBuffer::kColumns);
    nlohmann::json cells = nlohmann::json::array();
    for (int i = 0; i < int(sent.cells.size()); ++i) {
        sent.cells[size_t(i)] = Packed(video.At(i % pc::VideoBuffer::kColumns + 1, i / pc::VideoBuffer::kColumns + 1));
        AddCells(cells, sent.cells[size_t(i)]);
    }
    TakeCursor(video, sent);
    return {{"t", "screen"}, {"rows", sent.rows}, {"mono", sent.mono}, {"cells", std::move(cells)}, {"cursor", Cursor(sent)}};
}

nlohmann::json ScreenChanges(const pc::VideoBuffer& video, SentScreen& sent) {
    if (video.Rows() != sent.rows || video.mono != sent.mono) return FullScreen(video, sent);
    nlohmann::json runs = nlohmann::json::array();
    const int count = int(sent.cells.size());
    int i = 0;
    while (i < count) {
        const auto at = [&](int k) { return Packed(video.At(k % pc::VideoBuffer::kColumns + 1, k / pc::VideoBuffer::kColumns + 1)); };
        if (at(i) == sent.cells[size_t(i)]) {
            ++i;
            continue;
        }
        // A run from i to the last changed cell with no gap of kRunGap
        // unchanged cells in it.
        int last = i;
        for (int k = i + 1; k < count && k - last <= kRunGap; ++k)
            if (at(k) != sent.cells[size_t(k)]) last = k;
        nlohmann::json cells = nlohmann::json::array();
        for (int k = i; k <= last; ++k) {
            sent.cells[size_t(k)] = at(k);
            AddCells(cells, sent.cells[size_t(k)]);
        }
        runs.push_back({i, std::move(cells)});
        i = last + 1;
    }
    const bool moved = TakeCursor(video, sent);
    if (runs.empty() && !moved) return nullptr;
    nlohmann::json diff = {{"t", "diff"}, {"runs", std::move(runs)}};
    if (moved) diff["cursor"] = Cursor(sent);
    return diff;
}

}  // namespace frontend::web
