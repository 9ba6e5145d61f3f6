#include "frontend/terminal/screen_painter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "pc/pc.h"

namespace frontend {

namespace {

// Looks are compared as numbers: a pen's colours and renditions, or for a
// blank only what shows of it.
constexpr uint64_t kBlankTag = uint64_t(1) << 63;
constexpr uint64_t kDefaultForeground = uint64_t(1) << 26;

uint64_t BlankLook(const Pen& p) {
    const uint64_t shows = p.reverse ? (p.fg == Pen::kDefault ? kDefaultForeground : p.fg) : p.bg;
    return kBlankTag | shows | uint64_t(p.underline) << 27 | uint64_t(p.reverse && p.bold) << 28;
}

uint64_t PenLook(const Pen& p) {
    return uint64_t(p.fg) | uint64_t(p.bg) << 26 | uint64_t(p.bold) << 52 | uint64_t(p.underline) << 53 |
           uint64_t(p.blink) << 54 | uint64_t(p.reverse) << 55;
}

// A cursor move's bytes, built without the heap: a few dozen at most.
class Seq {
public:
    Seq& operator+=(char c) {
        if (size_ < kMax) bytes_[size_++] = c;
        return *this;
    }
    Seq& operator+=(std::string_view s) {
        for (char c : s) *this += c;
        return *this;
    }
    Seq& Number(int n) {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        return *this += std::string_view(digits, size_t(end - digits));
    }
    Seq& Repeat(char c, int n) {
        while (n-- > 0) *this += c;
        return *this;
    }
    // A control sequence with one count, left out when it is 1.
    Seq& Csi(int n, char final) {
        *this += "\x1b[";
        if (n != 1) Number(n);
        return *this += final;
    }
    size_t size() const { return size_; }
    std::string_view View() const { return {bytes_, size_}; }

private:
    static constexpr size_t kMax = 48;
    char bytes_[kMax];
    size_t size_ = 0;
};

// Equal rows hash alike; unequal ones that collide only cost a redraw.
template <typename C>
uint64_t RowHash(const C* cells, int n) {
    uint64_t h = 0;
    for (int i = 0; i < n; ++i) h = std::rotl(h, 7) ^ (cells[i].glyph * 0x9E3779B97F4A7C15ull + cells[i].look);
    return h;
}

// About what drawing a row over another costs: each cell that differs, and
// a cursor move for each run of them. With no row, over a row of filler.
template <typename C>
int DrawCost(const C* want, std::type_identity_t<const C*> over, int width, const C& filler) {
    int cost = 0;
    bool run = false;
    for (int c = 0; c < width; ++c) {
        const bool differs = !(want[c] == (over ? over[c] : filler));
        cost += differs ? (run ? 1 : 5) : 0;
        run = differs;
    }
    return cost;
}

// Moves the lines top to bottom of a store of width values a line by n
// lines, up or down; the lines that come in take blank.
template <typename T>
void ShiftLines(std::vector<T>& byLine, int width, int top, int bottom, int n, bool up, const T& blank) {
    auto line = [&](int l) { return byLine.begin() + ptrdiff_t(l) * width; };
    if (up) {
        std::copy(line(top + n), line(bottom + 1), line(top));
        std::fill(line(bottom + 1 - n), line(bottom + 1), blank);
    } else {
        std::copy_backward(line(top), line(bottom + 1 - n), line(bottom + 1));
        std::fill(line(top), line(top + n), blank);
    }
}

// The terminal keeps the cursor's place and pen meanwhile (DECSC, DECRC).
constexpr const char* kSaveCursor = "\x1b" "7";
constexpr const char* kRestoreCursor = "\x1b" "8";
// Drawing of at most this many bytes away from a cursor that then comes
// back is done within a save and restore of the cursor, which stays shown:
// a clock ticking on the title row costs a dozen bytes, not thirty.
constexpr size_t kSmallAway = 24;
// A move of this many lines or fewer keeps to the cursor's neighbourhood.
constexpr int kNearLines = 1;

}  // namespace

void ScreenPainter::SetDepth(ColourDepth depth) {
    if (depth != depth_) {
        depth_ = depth;
        pensFor_ = false;
        Invalidate();
    }
}

void ScreenPainter::SetBackColourErase(bool bce) {
    if (bce != bce_) {
        bce_ = bce;
        pensFor_ = false;
        Invalidate();
    }
}

void ScreenPainter::Resize(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns != columns_ || rows != rows_) {
        columns_ = columns;
        rows_ = rows;
        Invalidate();
    }
}

void ScreenPainter::Invalidate() {
    full_ = true;
    cursorShown_ = true;  // not known: hide it explicitly before drawing
}

// Video cells compare as bytes.
static_assert(sizeof(pc::VideoCell) == 2 && std::has_unique_object_representations_v<pc::VideoCell>);

void ScreenPainter::BuildWanted(const pc::VideoBuffer& video) {
    const int lines = std::min(rows_, pcRows_), cols = std::min(columns_, pc::VideoBuffer::kColumns);
    if (lines != lines_ || cols != cols_) {
        lines_ = lines;
        cols_ = cols;
        want_.assign(size_t(lines_) * size_t(cols_), Cell{});
        wantAttr_.assign(want_.size(), 0);
        from_.assign(want_.size(), pc::VideoCell{});
        built_.assign(size_t(lines_), false);
        wantId_.assign(size_t(lines_), 0);
        wantHash_.assign(size_t(lines_), 0);
        tally_.assign(size_t(lines_), Tally{});
        fillCost_.assign(size_t(lines_), 0);
        fillKnown_.assign(size_t(lines_), false);
    }
    dirty_.assign(size_t(lines_), false);
    rowsDiffer_ = 0;
    // The shift at which the line above found its cells.
    int shift = 1;
    for (int line = 0; line < lines_; ++line) {
        const pc::VideoCell* v = &video.At(1, line + 1);
        auto built = [&](int l) {
            const pc::VideoCell* from = &from_[size_t(l) * size_t(cols_)];
            return built_[size_t(l)] && std::memcmp(v, from, size_t(cols_) * sizeof *v) == 0;
        };
        // A line drawn from the same cells last time is still shown.
        if (built(line)) continue;
        // When the PC scrolls up, a line's cells were built last time for
        // a line below it: those are taken as they are.
        int source = -1;
        if (line + shift < lines_ && built(line + shift)) source = line + shift;
        for (int l = line + 1; source < 0 && l < lines_; ++l)
            if (built(l)) source = l, shift = l - line;
        if (source >= 0)
            CopyLine(source, line);
        else
            BuildLine(line, v);
        built_[size_t(line)] = true;
        Check(line);
    }
}

// The wanted cells of a line from the PC's.
void ScreenPainter::BuildLine(int line, const pc::VideoCell* v) {
    static const auto kGlyphs = [] {
        std::array<uint32_t, 256> g{};
        for (int c = 0; c < 256; ++c) g[size_t(c)] = pc::Cp437ToUnicode(uint8_t(c));
        return g;
    }();
    constexpr uint8_t kColours = pc::kAttrColourBits | pc::kAttrColourBits << 4;
    std::copy(v, v + cols_, &from_[size_t(line) * size_t(cols_)]);
    Cell* w = &want_[size_t(line) * size_t(cols_)];
    uint8_t* attrs = &wantAttr_[size_t(line) * size_t(cols_)];
    Tally& tally = tally_[size_t(line)];
    tally = Tally{};
    for (int col = 0; col < cols_; ++col) {
        // The monochrome adapter shows nothing of a black-on-black cell.
        const uint8_t attr = v[col].attr;
        const uint32_t glyph = mono_ && (attr & kColours) == 0 ? U' ' : kGlyphs[v[col].ch];
        w[col] = {glyph, glyph == U' ' ? blankLooks_[attr] : penLooks_[attr]};
        attrs[col] = attr;
        if (tally.over) continue;
        int i = 0;
        while (i < tally.n && tally.attr[size_t(i)] != attr) ++i;
        if (i == tally.n) {
            if (i == Tally::kMax) {
                tally.over = true;
                continue;
            }
            tally.attr[size_t(i)] = attr;
            ++tally.n;
        }
        ++tally.cells[size_t(i)];
        tally.blanks[size_t(i)] += glyph == U' ';
    }
    wantId_[size_t(line)] = ++nextId_;  // from 1: 0 is no id
    wantHash_[size_t(line)] = RowHash(w, cols_);
    fillKnown_[size_t(line)] = false;
}

void ScreenPainter::CopyLine(int from, int to) {
    const size_t f = size_t(from) * size_t(cols_), t = size_t(to) * size_t(cols_), n = size_t(cols_);
    std::copy_n(&want_[f], n, &want_[t]);
    std::copy_n(&wantAttr_[f], n, &wantAttr_[t]);
    std::copy_n(&from_[f], n, &from_[t]);
    wantId_[size_t(to)] = wantId_[size_t(from)];
    wantHash_[size_t(to)] = wantHash_[size_t(from)];
    tally_[size_t(to)] = tally_[size_t(from)];
    fillCost_[size_t(to)] = fillCost_[size_t(from)];
    fillKnown_[size_t(to)] = fillKnown_[size_t(from)];
}

// The terminal line shows what the line wants.
void ScreenPainter::Synced(int line) {
    shownId_[size_t(line)] = wantId_[size_t(line)];
    shownHash_[size_t(line)] = wantHash_[size_t(line)];
}

bool ScreenPainter::InSync(int line) const {
    return shownId_[size_t(line)] != 0 && shownId_[size_t(line)] == wantId_[size_t(line)];
}

// Which lines differ from what is shown, after the shown ones moved.
void ScreenPainter::Recount() {
    rowsDiffer_ = 0;
    for (int line = 0; line < lines_; ++line) Check(line);
}

// Marks whether the terminal line differs from what the line wants; one
// found the same is known to show it from then on.
void ScreenPainter::Check(int line) {
    const Cell* w = &want_[size_t(line) * size_t(cols_)];
    bool differs = !InSync(line);
    if (differs && std::equal(w, w + cols_, &shown_[size_t(line) * size_t(columns_)])) {
        Synced(line);
        differs = false;
    }
    dirty_[size_t(line)] = differs;
    rowsDiffer_ += differs;
}

// The commonest blank among the wanted cells, and an attribute whose pen
// leaves it when it erases.
void ScreenPainter::FindBlank() {
    SumCells();
    const std::array<int, 256>&blanks = blanks_, &cells = cells_;
    std::array<int, 256> present;
    int count = 0;
    for (int a = 0; a < 256; ++a)
        if (cells[size_t(a)]) present[size_t(count++)] = a;
    blankAttr_ = -1;
    int most = 0;
    for (int i = 0; i < count; ++i) {
        const int a = present[size_t(i)];
        if (!erasesOwn_[size_t(a)]) continue;
        int n = 0;  // over every attribute of the same look
        for (int j = 0; j < count; ++j) {
            const int b = present[size_t(j)];
            n += blankLooks_[size_t(b)] == blankLooks_[size_t(a)] ? blanks[size_t(b)] : 0;
        }
        // Of equal blanks, the pen that also draws the most text.
        const auto text = [&](int b) { return cells[size_t(b)] - blanks[size_t(b)]; };
        if (n > most || (n == most && n > 0 && text(a) > text(blankAttr_))) most = n, blankAttr_ = a;
    }
}

// The wanted cells by attribute, and the blank ones among them.
void ScreenPainter::SumCells() {
    if (summed_) return;
    summed_ = true;
    std::array<int, 256>&blanks = blanks_, &cells = cells_;
    blanks.fill(0);
    cells.fill(0);
    for (int line = 0; line < lines_; ++line) {
        const Tally& tally = tally_[size_t(line)];
        if (!tally.over) {
            for (int i = 0; i < tally.n; ++i) {
                blanks[tally.attr[size_t(i)]] += tally.blanks[size_t(i)];
                cells[tally.attr[size_t(i)]] += tally.cells[size_t(i)];
            }
            continue;
        }
        const size_t first = size_t(line) * size_t(cols_);
        for (size_t i = first; i < first + size_t(cols_); ++i) {
            blanks[wantAttr_[i]] += want_[i].glyph == U' ';
            ++cells[wantAttr_[i]];
        }
    }
}

// What an erase or a scroll leaves in a cell while pen is set: with bce
// the pen's background; without, the terminal's default background, known
// only when that is the pen's. Terminals differ in whether reverse and
// underline go along, so with those the result is not known.
ScreenPainter::Cell ScreenPainter::ErasedWith(const Pen& pen) const {
    if ((!bce_ && pen.bg != Pen::kDefault) || pen.reverse || pen.underline) return {};
    Pen plain;
    plain.fg = pen.fg;
    plain.bg = pen.bg;
    return {U' ', BlankLook(plain)};
}

void ScreenPainter::SetPen(std::string& out, const Pen& pen) {
    AppendPenChange(out, penKnown_ ? &pen_ : nullptr, pen);
    pen_ = pen;
    penKnown_ = true;
}

void ScreenPainter::MoveTo(std::string& out, int line, int col) {
    if (curLine_ == line && curCol_ == col) return;
    if (moves_++ > 0 && (curLine_ < 0 || std::abs(line - curLine_) > kNearLines)) ++jumps_;
    Seq best;
    best += "\x1b[";
    if (line > 0 || col > 0) best.Number(line + 1);
    if (col > 0) best += ';', best.Number(col + 1);
    best += 'H';
    if (curLine_ >= 0) {
        // A relative move: down by line feeds (which scroll at the region's
        // bottom) or CUD, up by CUU (both stop at the region's margins), or
        // to the row itself; then the column.
        Seq vertical;
        if (line > curLine_) {
            const int d = line - curLine_;
            if (curLine_ <= bottom_ && line > bottom_)
                vertical += "\x1b[", vertical.Number(line + 1), vertical += 'd';
            else if (d <= 2)
                vertical.Repeat('\n', d);
            else
                vertical.Csi(d, 'B');
        } else if (line < curLine_) {
            if (curLine_ >= top_ && line < top_)
                vertical += "\x1b[", vertical.Number(line + 1), vertical += 'd';
            else
                vertical.Csi(curLine_ - line, 'A');
        }
        Seq horizontal;
        if (col != curCol_) {
            horizontal += '\r';
            if (col > 0) horizontal.Csi(col, 'C');
            auto consider = [&horizontal](const Seq& s) {
                if (s.size() < horizontal.size()) horizontal = s;
            };
            Seq absolute;
            absolute += "\x1b[", absolute.Number(col + 1), absolute += 'G';
            consider(absolute);
            if (curCol_ >= 0 && col > curCol_) {
                Seq forward;
                consider(forward.Csi(col - curCol_, 'C'));
                // Rewriting the cells in between when they already show
                // what they should with the current pen.
                if (vertical.size() == 0 && col - curCol_ <= 4 && penKnown_ && line < lines_ && col <= cols_) {
                    std::string text;
                    bool same = true;
                    for (int c = curCol_; c < col && same; ++c) {
                        const Cell& s = shown_[size_t(line) * size_t(columns_) + size_t(c)];
                        const uint64_t look = s.glyph == U' ' ? BlankLook(pen_) : PenLook(pen_);
                        same = s == want_[size_t(line) * size_t(cols_) + size_t(c)] && look == s.look;
                        pc::AppendUtf8(text, s.glyph);
                    }
                    Seq rewrite;
                    if (same && (rewrite += text).size() == text.size()) consider(rewrite);
                }
            } else if (curCol_ > col) {
                Seq back;
                consider(back.Csi(curCol_ - col, 'D'));
                if (curCol_ - col <= 3) {
                    Seq spaces;
                    consider(spaces.Repeat('\b', curCol_ - col));
                }
            }
        }
        if (vertical.size() + horizontal.size() < best.size()) {
            best = vertical;
            best += horizontal.View();
        }
    }
    out += best.View();
    curLine_ = line;
    curCol_ = col;
}

void ScreenPainter::Shift(std::string& out, int top, int bottom, int n, bool up) {
    arranged_ = true;
    // The lines that come in take the commonest blank where the pen can
    // give it; on a terminal wider than the PC's screen, its own colours,
    // which the lines keep past the screen.
    if (columns_ > cols_) {
        if (!(Erased() == ErasedWith(Pen{}))) SetPen(out, Pen{});
    } else if (blankAttr_ >= 0 && !(Erased() == ErasedWith(pens_[size_t(blankAttr_)]))) {
        SetPen(out, pens_[size_t(blankAttr_)]);
    }
    if (top != top_ || bottom != bottom_) {
        if (top == 0 && bottom == rows_ - 1)
            out += kRelease;
        else
            out += "\x1b[" + std::to_string(top + 1) + ';' + std::to_string(bottom + 1) + 'r';
        top_ = top;
        bottom_ = bottom;
        curLine_ = curCol_ = -1;  // setting the margins homes the cursor
        ++jumps_;
    }
    const int col = curCol_ >= 0 ? curCol_ : 0;
    if (up) {
        MoveTo(out, bottom, col);
        out.append(size_t(n), '\n');
    } else {
        MoveTo(out, top, col);
        for (int i = 0; i < n; ++i) out += "\x1bM";
    }
    dirty_.assign(dirty_.size(), true);
    ShiftLines(shown_, columns_, top, bottom, n, up, Erased());
    // What each line is known to show moves with it.
    ShiftLines(shownId_, 1, top, bottom, n, up, uint64_t(0));
    ShiftLines(shownHash_, 1, top, bottom, n, up, uint64_t(0));
}

// Looks for rows that the terminal shows, moved up or down within a range
// of lines, and moves them there with the terminal's own scrolling when
// that saves more than it costs.
void ScreenPainter::Scroll(std::string& out) {
    if (lines_ < 2) return;
    const size_t n = static_cast<size_t>(lines_);
    const std::vector<uint64_t>& wantHash = wantHash_;
    const std::vector<int>& fillCost = fillCost_;
    std::vector<uint64_t>& shownHash = scrollShown_;
    std::vector<int>&diff = diff_, &gain = gain_;  // prefix sums
    shownHash.resize(n);
    diff.resize(n + 1);
    gain.resize(n + 1);
    // The lines that come in are blanked in the commonest blank where the
    // pen can give it (see Shift).
    const Cell filler = columns_ > cols_    ? ErasedWith(Pen{})
                        : blankAttr_ >= 0 ? ErasedWith(pens_[size_t(blankAttr_)])
                                          : Erased();
    if (!(filler == fillFor_)) {
        fillFor_ = filler;
        fillKnown_.assign(fillKnown_.size(), false);
    }
    for (int l = 0; l < lines_; ++l) {
        if (!fillKnown_[size_t(l)]) {
            fillCost_[size_t(l)] = DrawCost(&want_[size_t(l) * size_t(cols_)], nullptr, cols_, filler);
            fillKnown_[size_t(l)] = true;
        }
        shownHash[size_t(l)] = shownId_[size_t(l)] ? shownHash_[size_t(l)]
                                                   : RowHash(&shown_[size_t(l) * size_t(columns_)], cols_);
    }
    bool moved = false;
    for (int pass = 0; pass < 4; ++pass) {
        for (int l = 0; l < lines_; ++l) {
            const Cell* s = &shown_[size_t(l) * size_t(columns_)];
            const int d = shownHash[size_t(l)] == wantHash[size_t(l)]
                              ? 0
                              : DrawCost(&want_[size_t(l) * size_t(cols_)], s, cols_, filler);
            diff[size_t(l) + 1] = diff[size_t(l)] + d;
            gain[size_t(l) + 1] = gain[size_t(l)] + d - fillCost[size_t(l)];  // of a line blanked first
        }
        auto sum = [](const std::vector<int>& v, int from, int to) { return v[size_t(to) + 1] - v[size_t(from)]; };
        int best = 0, bestTop = 0, bestBottom = 0, bestN = 0;
        bool bestUp = true;
        // Setting other margins homes the cursor, which then has to come
        // back, hidden meanwhile.
        auto cost = [this](int top, int bottom, int n, bool up) {
            return (top == top_ && bottom == bottom_ ? 2 : 24) + (up ? n : 2 * n);
        };
        auto offer = [&](int benefit, int top, int bottom, int n, bool up) {
            benefit -= cost(top, bottom, n, up);
            if (benefit > best) best = benefit, bestTop = top, bestBottom = bottom, bestN = n, bestUp = up;
        };
        for (int n = 1; n < lines_; ++n) {
            // Up: wanted line r is shown on line r + n.
            for (int r = 0; r + n < lines_;) {
                if (wantHash[size_t(r)] != shownHash[size_t(r + n)]) {
                    ++r;
                    continue;
                }
                const int a = r;
                while (r + n < lines_ && wantHash[size_t(r)] == shownHash[size_t(r + n)]) ++r;
                const int e = r - 1;
                offer(sum(diff, a, e) + sum(gain, e + 1, e + n), a, e + n, n, true);
            }
            // Down: wanted line r is shown on line r - n.
            for (int r = n; r < lines_;) {
                if (wantHash[size_t(r)] != shownHash[size_t(r - n)]) {
                    ++r;
                    continue;
                }
                const int a = r;
                while (r < lines_ && wantHash[size_t(r)] == shownHash[size_t(r - n)]) ++r;
                const int e = r - 1;
                offer(sum(diff, a, e) + sum(gain, a - n, a - 1), a - n, e, n, false);
            }
        }
        // Drawing without a scroll costs at least a byte a differing cell.
        if (pass == 0) differBound_ = diff[n];
        if (best <= 0) break;
        // Blank lines below a range that moves up may move with it: the
        // cursor of a host's listing stands on the last of them.
        if (bestUp) {
            auto blank = [&](int l) {
                return fillCost[size_t(l)] == 0 &&
                       DrawCost(&shown_[size_t(l) * size_t(columns_)], nullptr, cols_, filler) == 0;
            };
            while (bestBottom + 1 < lines_ && blank(bestBottom + 1)) ++bestBottom;
        }
        // The margins already set, when they hold the range: the lines they
        // add move too, and what that gains or loses is counted exactly.
        if (top_ <= bestTop && bestBottom <= bottom_ && bottom_ < lines_ &&
            (top_ != bestTop || bottom_ != bestBottom)) {
            int benefit = -cost(top_, bottom_, bestN, bestUp);
            for (int l = top_; l <= bottom_; ++l) {
                const int from = bestUp ? l + bestN : l - bestN;
                const bool filled = bestUp ? from > bottom_ : from < top_;
                const Cell* moved = filled ? nullptr : &shown_[size_t(from) * size_t(columns_)];
                benefit += sum(diff, l, l) - DrawCost(&want_[size_t(l) * size_t(cols_)], moved, cols_, filler);
            }
            if (benefit >= best) best = benefit, bestTop = top_, bestBottom = bottom_;
        }
        Shift(out, bestTop, bestBottom, bestN, bestUp);
        moved = true;
        // The shown lines' hashes move with them; the lines that come in
        // are blank.
        const uint64_t blank = RowHash(&shown_[size_t(bestUp ? bestBottom : bestTop) * size_t(columns_)], cols_);
        ShiftLines(shownHash, 1, bestTop, bestBottom, bestN, bestUp, blank);
    }
    if (moved) {
        Recount();
        differBound_ = -1;
    }
}

void ScreenPainter::DrawRows(std::string& out) {
    for (int line = 0; line < lines_; ++line) {
        const Cell* w = &want_[size_t(line) * size_t(cols_)];
        const uint8_t* attrs = &wantAttr_[size_t(line) * size_t(cols_)];
        Cell* s = &shown_[size_t(line) * size_t(columns_)];
        if (!dirty_[size_t(line)] || std::equal(w, w + cols_, s)) {
            Synced(line);
            continue;
        }
        // From here to the end the row is one blank.
        int blankFrom = cols_;
        if (w[cols_ - 1].glyph == U' ')
            for (blankFrom = cols_ - 1; blankFrom > 0 && w[blankFrom - 1] == w[cols_ - 1];) --blankFrom;
        for (int col = 0; col < cols_; ++col) {
            if (s[col] == w[col]) continue;
            if (col >= blankFrom) {
                // Erasing the rest of the line, when it pays.
                int left = 0;
                for (int c = col; c < cols_; ++c) left += !(s[c] == w[c]);
                const Pen* pen = Erased() == w[col]                       ? &pen_
                                 : ErasedWith(pens_[attrs[col]]) == w[col] ? &pens_[attrs[col]]
                                                                           : nullptr;
                if (left >= 4 && pen) {
                    MoveTo(out, line, col);
                    SetPen(out, *pen);
                    if (columns_ > cols_) {
                        // Erasing to the end of the line would colour the
                        // terminal past the PC's screen: the row's cells alone.
                        out += "\x1b[" + std::to_string(cols_ - col) + 'X';
                        std::fill(s + col, s + cols_, Erased());
                    } else {
                        out += "\x1b[K";
                        std::fill(s + col, s + columns_, Erased());
                    }
                    break;
                }
            }
            MoveTo(out, line, col);
            if (!penKnown_ || (w[col].glyph == U' ' ? BlankLook(pen_) : PenLook(pen_)) != w[col].look)
                SetPen(out, pens_[attrs[col]]);
            pc::AppendUtf8(out, w[col].glyph);
            s[col] = w[col];
            // Past the last column the terminal's cursor position is its own
            // business; the next write places it afresh.
            curCol_ = col + 1 < columns_ ? col + 1 : -1;
        }
        Synced(line);
    }
}

// Draws what differs, after a clear when that is cheaper.
void ScreenPainter::Repaint(std::string& out) {
    // A clear, in the commonest blank, when that is cheaper than drawing
    // what differs; always when the terminal's contents are unknown. A
    // terminal larger than the PC's screen is cleared in its own colours,
    // which it keeps around the screen.
    const Pen clearPen = blankAttr_ < 0 || OutsideShown() ? Pen{}
                         : Erased() == ErasedWith(pens_[size_t(blankAttr_)]) ? pen_
                                                                             : pens_[size_t(blankAttr_)];
    const Cell cleared = ErasedWith(clearPen);
    bool clear = full_;
    if (!clear && 2 * rowsDiffer_ >= lines_) {
        // The wanted cells a clear leaves as they should be, from the blanks
        // counted by attribute; then the differing cells, in the lines that
        // differ, until there are more of them than a clear would leave.
        SumCells();
        int overCleared = lines_ * cols_;
        if (cleared.glyph == U' ')
            for (int a = 0; a < 256; ++a)
                if (blankLooks_[size_t(a)] == cleared.look) overCleared -= blanks_[size_t(a)];
        int differ = 0;
        const bool fewer = differBound_ >= 0 && differBound_ <= overCleared + 8;
        for (int line = 0; line < lines_ && !clear && !fewer; ++line) {
            if (!dirty_[size_t(line)]) continue;
            const Cell* w = &want_[size_t(line) * size_t(cols_)];
            const Cell* s = &shown_[size_t(line) * size_t(columns_)];
            for (int col = 0; col < cols_; ++col) differ += !(s[col] == w[col]);
            clear = overCleared + 8 < differ;
        }
    }
    if (clear) {
        SetPen(out, clearPen);
        out += "\x1b[2J";
        arranged_ = true;
        std::fill(shown_.begin(), shown_.end(), cleared);
        shownId_.assign(shownId_.size(), 0);
        dirty_.assign(dirty_.size(), true);
        ++jumps_;
    }
    full_ = false;
    DrawRows(out);
}

void ScreenPainter::Render(const pc::VideoBuffer& video, std::string& out) {
    if (video.mono != mono_ || video.Rows() != pcRows_) {
        mono_ = video.mono;
        pcRows_ = video.Rows();
        pensFor_ = false;
        full_ = true;
    }
    if (!pensFor_) {
        for (size_t a = 0; a < 256; ++a) {
            pens_[a] = AttributePen(uint8_t(a), mono_, depth_);
            penLooks_[a] = PenLook(pens_[a]);
            blankLooks_[a] = BlankLook(pens_[a]);
            erasesOwn_[a] = ErasedWith(pens_[a]) == Cell{U' ', blankLooks_[a]};
        }
        pensFor_ = true;
    }
    moves_ = jumps_ = 0;
    arranged_ = full_;
    summed_ = false;
    differBound_ = -1;
    const int startLine = curLine_, startCol = curCol_;
    const Pen startPen = pen_;
    const bool startPenKnown = penKnown_;
    std::string& body = body_;
    body.clear();
    if (full_) {
        // Nothing of the terminal is known: the whole screen as the scroll
        // region, then a clear below.
        shown_.assign(size_t(columns_) * size_t(rows_), Cell{});
        shownId_.assign(size_t(rows_), 0);
        shownHash_.assign(size_t(rows_), 0);
        built_.assign(built_.size(), false);
        penKnown_ = false;
        body += kRelease;
        top_ = 0;
        bottom_ = rows_ - 1;
        curLine_ = curCol_ = -1;
        ++jumps_;
    }
    BuildWanted(video);
    if (full_ || rowsDiffer_ > 0) {
        // The commonest blank matters to scrolling and clearing only.
        if (full_ || rowsDiffer_ > 1) FindBlank();
        if (!full_ && rowsDiffer_ > 1) Scroll(body);
        Repaint(body);
    }

    // The cursor where the PC's is, when that is on the terminal.
    const int line = video.cursorY - 1, col = video.cursorX - 1;
    const bool want = video.cursorVisible && line >= 0 && line < lines_ && col >= 0 && col < cols_;
    if (want && cursorShown_ && !arranged_ && !body.empty() && body.size() <= kSmallAway && startLine == line &&
        startCol == col) {
        out += kSaveCursor;
        out += body;
        out += kRestoreCursor;
        curLine_ = startLine;
        curCol_ = startCol;
        pen_ = startPen;
        penKnown_ = startPenKnown;
        return;
    }
    std::string& tail = tail_;
    tail.clear();
    if (want) MoveTo(tail, line, col);
    // Drawing that ends where the cursor goes, as typing or a host's
    // output does, leaves the cursor shown; any other hides it meanwhile.
    if (cursorShown_ && (!want || (!body.empty() && jumps_ > 0))) {
        out += hide_;
        cursorShown_ = false;
    }
    out += body;
    out += tail;
    if (want && !cursorShown_) {
        out += show_;
        cursorShown_ = true;
    }
}

}  // namespace frontend
