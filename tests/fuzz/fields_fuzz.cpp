// Fuzz target: the form's fields, reads and fills over random screens. A
// screen of 25, 43 or 50 rows is painted with protected text, open runs,
// any characters and a cursor; its fields, their labels, a field wait by
// label and a read of a rectangle are checked against the cells; then a
// fill of one of its fields is driven by a host that moves the cursor, or
// not, as the input says, while time passes.
//
// The input: two bytes (rows, window rows), paint operations up to a 0xFF
// byte, each one byte (its low two bits the kind) and what it takes:
//   0 p p n c...  protected text c... (n + 1 bytes) at cell p p
//   1 p p n       n + 1 open cells from cell p p (in the window)
//   2 p p n c     n + 1 cells from p p show c, their protection kept
//   3 p p         the cursor to cell p p
// then a rectangle to read (row, col, rows, cols), and the fill: which
// field (low bit: by label, else by index; the rest the field), the text's
// length, the key, the quiet and the timeout, and steps, each a byte: its
// low three bits times 20 ms pass, then (bits 3-4) nothing, the host moves
// the cursor to the next field, the cursor to cell p p, or the character
// c at the cursor. Text typed is echoed where the cursor is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/control/fields.h"
#include "frontend/control/fill.h"
#include "frontend/control/waits.h"

using control::Field;
using nlohmann::json;
using pc::VideoBuffer;

namespace {

constexpr int kColumns = VideoBuffer::kColumns;

[[noreturn]] void Broken(const char* what, const std::string& detail = "") {
    fprintf(stderr, "invariant broken: %s %.300s\n", what, detail.c_str());
    abort();
}

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int Cell(int cells) { return (Byte() << 8 | Byte()) % cells; }
};

size_t Characters(const std::string& utf8) {
    size_t n = 0;
    for (char ch : utf8) n += (uint8_t(ch) & 0xC0) != 0x80;
    return n;
}

void CheckFields(const std::vector<Field>& fields, const VideoBuffer& v, const control::ProgramSnapshot& program) {
    const int cells = program.windowRows * kColumns;
    const auto open = [&](int i) { return i >= 0 && i < cells && !program.protectedCells[size_t(i)]; };
    int inFields = 0, end = -1;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        const std::string at = std::to_string(i) + " at " + std::to_string(f.row) + "," + std::to_string(f.col);
        if (f.length < 1 || f.Start() <= end || f.Start() + f.length > cells) Broken("a field out of place:", at);
        for (int c = f.Start(); c < f.Start() + f.length; ++c)
            if (!open(c)) Broken("a protected cell in field", at);
        if (open(f.Start() - 1) || open(f.Start() + f.length)) Broken("a field that is not the whole run:", at);
        if (Characters(f.text) != size_t(f.length)) Broken("a field's text is not its cells:", at);
        if (!f.label.empty() && (f.label.front() == ' ' || f.label.back() == ' '))
            Broken("a label with blanks around it:", f.label);
        const int last = f.Start() + f.length - 1;
        if (control::FieldAt(fields, f.row, f.col) != int(i) ||
            control::FieldAt(fields, last / kColumns + 1, last % kColumns + 1) != int(i))
            Broken("FieldAt does not find field", at);
        const int named = control::NamedField(fields, json{{"label", f.label}});
        if (named > int(i) || fields[size_t(named)].label != f.label) Broken("a label names another field:", f.label);
        inFields += f.length;
        end = last;
    }
    int openCells = 0;
    for (int c = 0; c < cells; ++c) openCells += open(c);
    if (openCells != inFields) Broken("open cells outside every field");
    const json list = control::FieldsJson(fields, v);
    const int cursor = control::FieldAt(fields, v.cursorY, v.cursorX);
    if (list["cursorField"] != (cursor < 0 ? json(nullptr) : json(cursor))) Broken("cursorField", list.dump());
    (void)list.dump();  // valid UTF-8 throughout

    // A field wait by label is met when the cursor is in the first field with it.
    control::Activity activity;
    for (const Field& f : fields) {
        const json req{{"request", "wait"}, {"field", {{"label", f.label}}}};
        control::Wait w = control::ParseWait({"wait", req}, 0);
        const bool met = control::ConditionTrue(w, control::WaitScene{v, activity, 0, &program});
        const bool in = cursor >= 0 && cursor == control::NamedField(fields, json{{"label", f.label}});
        if (met != in) Broken("a field wait by label:", f.label);
    }
}

void CheckRead(const VideoBuffer& v, int row, int col, int rows, int cols) {
    std::string text;
    try {
        text = control::ReadRectangle(v, row, col, rows, cols);
    } catch (const std::invalid_argument&) {
        if (row >= 1 && col >= 1 && rows >= 1 && cols >= 1 && row + rows - 1 <= v.Rows() && col + cols - 1 <= kColumns)
            Broken("a rectangle on the screen refused");
        return;
    }
    size_t lines = 1, from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1, ++lines)
        if (Characters(text.substr(from, nl - from)) != size_t(cols)) Broken("a row of a read is not its width");
    if (lines != size_t(rows)) Broken("a read's rows");
}

// The field after the cursor's place, in reading order, round to the first.
const Field* NextField(const std::vector<Field>& fields, const VideoBuffer& v) {
    const int cursor = (v.cursorY - 1) * kColumns + v.cursorX - 1;
    for (const Field& f : fields)
        if (f.Start() > cursor) return &f;
    return fields.empty() ? nullptr : &fields.front();
}

void MoveTo(VideoBuffer& v, int cell) {
    v.cursorY = cell / kColumns + 1;
    v.cursorX = cell % kColumns + 1;
}

void Fill(Input& in, VideoBuffer& v, const control::ProgramSnapshot& program) {
    const int cells = v.Rows() * kColumns;
    std::vector<Field> fields = control::FindFields(v, program);
    const uint8_t which = in.Byte();
    json req{{"request", "fill"}};
    if (which & 1 && !fields.empty())
        req["label"] = fields[(which >> 1) % fields.size()].label;
    else
        req["field"] = which >> 1;
    req["text"] = std::string(in.Byte() % 90, 'A');
    static const char* const kKeys[] = {"Tab", "Enter", "Down", "Shift-Tab", "NoSuchKey", nullptr};
    if (const char* key = kKeys[in.Byte() % 6]) req["key"] = key;
    req["quiet"] = in.Byte();
    req["timeout"] = in.Byte() * 20;
    pc::Micros now = 0;
    control::Fill fill;
    try {
        fill = control::StartFill({"fill", req}, fields, now);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (int(fill.text.size()) > fill.target.length) Broken("a fill of a text longer than its field", req.dump());
    control::Activity activity;
    activity.NoteScreen(v, now);
    bool typed = false;
    int lateSteps = 0;
    while (in.More()) {
        const uint8_t step = in.Byte();
        now += (step & 7) * 20000;
        switch ((step >> 3) & 3) {
        case 1:
            if (const Field* next = NextField(fields, v)) MoveTo(v, next->Start());
            break;
        case 2:
            MoveTo(v, in.Cell(cells));
            break;
        case 3:
            v.At(v.cursorX, v.cursorY).ch = in.Byte();
            break;
        }
        activity.NoteScreen(v, now);
        fields = control::FindFields(v, program);
        if (control::FillDue(fill, v, activity) > fill.deadline) Broken("a fill due after its deadline");
        lateSteps += now >= fill.deadline;
        const control::FillStep s = control::StepFill(fill, v, fields, now, activity);
        if (s.kind == control::FillStep::Kind::Type) {
            if (typed || !fill.target.Holds(v.cursorY, v.cursorX)) Broken("typed outside the field", req.dump());
            typed = true;
            // The host echoes what is typed where the cursor is.
            for (size_t i = 0; i < fill.text.size() && v.cursorX < kColumns; ++i) v.At(v.cursorX++, v.cursorY).ch = 'A';
        } else if (s.kind == control::FillStep::Kind::Press) {
            if (fill.presses > int(fields.size()) + 1) Broken("more presses than fields", req.dump());
        } else if (s.kind == control::FillStep::Kind::Done) {
            if (!typed) Broken("a fill done with nothing typed", req.dump());
            json reply;
            control::FillReport(fill, v, fields, reply);
            (void)reply.dump();
            return;
        } else if (s.kind == control::FillStep::Kind::Failed) {
            if (s.error.empty()) Broken("a fill failed without saying why");
            return;
        }
        if (lateSteps > 2) Broken("a fill goes on past its deadline", req.dump());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    static const int kRows[] = {25, 43, 50};
    VideoBuffer v;
    v.Reset(kRows[in.Byte() % 3], 0x07);
    control::ProgramSnapshot program;
    program.windowRows = in.Byte() % (v.Rows() + 1);
    program.protectedCells.assign(size_t(program.windowRows * kColumns), true);
    const int cells = v.Rows() * kColumns, window = program.windowRows * kColumns;
    while (in.More()) {
        const uint8_t op = in.Byte();
        if (op == 0xFF) break;
        const int at = in.Cell(cells), n = (op & 3) == 3 ? 0 : in.Byte() + 1;
        switch (op & 3) {
        case 0:
            for (int i = 0; i < n && at + i < cells; ++i) {
                v.At((at + i) % kColumns + 1, (at + i) / kColumns + 1).ch = in.Byte();
                if (at + i < window) program.protectedCells[size_t(at + i)] = true;
            }
            break;
        case 1:
            for (int i = at; i < at + n && i < window; ++i) program.protectedCells[size_t(i)] = false;
            break;
        case 2: {
            const uint8_t ch = in.Byte();
            for (int i = at; i < at + n && i < cells; ++i) v.At(i % kColumns + 1, i / kColumns + 1).ch = ch;
            break;
        }
        case 3:
            MoveTo(v, at);
            break;
        }
    }
    CheckFields(control::FindFields(v, program), v, program);
    const int row = in.Byte() % 52, col = in.Byte() % 82, rows = in.Byte() % 52, cols = in.Byte() % 82;
    CheckRead(v, row, col, rows, cols);
    Fill(in, v, program);
    return 0;
}
