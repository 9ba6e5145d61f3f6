// The screen report: the rows in Unicode, the status line, and the
// protected cells, which only the program's window rows can have.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontend/control/screen_report.h"

using nlohmann::json;
using pc::VideoBuffer;

TEST(ScreenReport, ProtectionComesFromTheProgramWithinItsWindowOnly) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    control::ProgramSnapshot program;
    program.windowRows = 2;
    program.protectedCells.assign(size_t(VideoBuffer::kColumns) * 25, false);
    program.protectedCells[3] = true;                              // row 1, column 4
    program.protectedCells[VideoBuffer::kColumns + 79] = true;     // row 2, column 80
    program.protectedCells[2 * VideoBuffer::kColumns] = true;      // row 3: below the window
    json s = control::ScreenJson(v, program, {});
    int count = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < VideoBuffer::kColumns; ++x) count += s["protected"][y][x].get<bool>();
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(s["protected"][0][3].get<bool>());
    EXPECT_TRUE(s["protected"][1][79].get<bool>());
    // A snapshot shorter than the screen (or none at all) protects nothing more.
    program.protectedCells.resize(10);
    program.windowRows = 25;
    s = control::ScreenJson(v, program, {});
    EXPECT_TRUE(s["protected"][0][3].get<bool>());
    EXPECT_FALSE(s["protected"][1][79].get<bool>());
}

TEST(ScreenReport, RowsAreUnicodeAndTheStatusLineIsTheLastRowTrimmed) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    v.At(1, 1).ch = 0xC9;  // box drawing, double down and right
    v.At(2, 1).ch = 'A';
    v.At(3, 1).attr = 0x70;
    v.At(1, 25).ch = 'F';
    v.At(2, 25).ch = '1';
    v.cursorX = 5, v.cursorY = 3;
    json s = control::ScreenJson(v, {}, {{2, {true, false, true, "19200 7E1", {}}}, {3, {false, true, false, "", true}}});
    EXPECT_EQ(s["rows"][0].get<std::string>().substr(0, 4), "\u2554A");
    EXPECT_EQ(s["rows"][0].get<std::string>().size(), 3u + 79u) << "every cell, blanks and all";
    EXPECT_EQ(s["attributes"][0][2], 0x70);
    EXPECT_EQ(s["status"], "F1");
    EXPECT_EQ(s["cursor"], (json{{"row", 3}, {"col", 5}, {"visible", true}}));
    // A line's settings confirmed only where its far side confirms them; none
    // known before the UART has told them.
    EXPECT_EQ(s["lines"], json::parse(R"([{"port":2,"dtr":true,"rts":false,"carrier":true,"format":"19200 7E1","confirmed":null},
                                          {"port":3,"dtr":false,"rts":true,"carrier":false,"format":null,"confirmed":true}])"));
}
