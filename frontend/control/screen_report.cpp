/*
 * Turns the video buffer, a program snapshot and the line states into one JSON object. ScreenJson
 * walks the buffer once, row by row, taking each row's text from RowUtf8 and collecting attributes
 * and protection beside it. Nothing is kept between calls. Buffer coordinates count from 1, while
 * protectedCells is one flat run that counts from 0.
 */
#include "frontend/control/screen_report.h"

#include <nlohmann/json.hpp>

#include "pc/cp437.h"

namespace control {

using nlohmann::json;
using pc::VideoBuffer;

// An x past the last column gives an empty string. A byte offset in the result is not a column,
// since one cell may take several bytes.
std::string RowUtf8(const VideoBuffer& v, int y, int x) {
    std::string text;
    for (; x <= VideoBuffer::kColumns; ++x) pc::AppendUtf8(text, pc::Cp437ToUnicode(v.At(x, y).ch));
    return text;
}

json ScreenJson(const VideoBuffer& v, const ProgramSnapshot& program, const LineStates& lines) {
    json rows = json::array(), attributes = json::array(), protection = json::array();
    std::string status;
    for (int y = 1; y <= v.Rows(); ++y) {
        std::string text = RowUtf8(v, y);
        json attrs = json::array(), prot = json::array();
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) {
            attrs.push_back(v.At(x, y).attr);
            // Row 2, column 3 gives kColumns + 2.
            size_t i = size_t((y - 1) * VideoBuffer::kColumns + (x - 1));
            // Cells below the window or past a short protectedCells report false, so this array
            // keeps the same shape as the attributes.
            prot.push_back(y <= program.windowRows && i < program.protectedCells.size() && program.protectedCells[i]);
        }
        // Taken before text is moved away below. On a blank row find_last_not_of gives npos, and
        // npos + 1 wraps to 0, so status is empty.
        if (y == v.Rows()) status = text.substr(0, text.find_last_not_of(' ') + 1);
        rows.push_back(std::move(text));
        attributes.push_back(std::move(attrs));
        protection.push_back(std::move(prot));
    }
    json lineList = json::array();
    for (const auto& [port, s] : lines)
        lineList.push_back({{"port", port},
                            {"dtr", s.dtr},
                            {"rts", s.rts},
                            {"carrier", s.carrier},
                            {"format", s.format.empty() ? json(nullptr) : json(s.format)},
                            {"confirmed", s.confirmed ? json(*s.confirmed) : json(nullptr)}});
    return json{{"rowCount", v.Rows()},
                {"windowRows", program.windowRows},
                {"rows", std::move(rows)},
                {"attributes", std::move(attributes)},
                {"protected", std::move(protection)},
                {"cursor", {{"row", v.cursorY}, {"col", v.cursorX}, {"visible", v.cursorVisible}}},
                {"status", status},
                {"view", program.debugView ? "debug" : "terminal"},
                {"printer", program.printerOn},
                {"capture", program.captureOn},
                {"lines", std::move(lineList)}};
}

}  // namespace control
