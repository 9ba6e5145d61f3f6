// The screen image file: the window's rows in use as trimmed text lines,
// appending and overlaying, and a write that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_machine.h"
#include "screen/store.h"
#include "tools/image.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

// The tools on a freshly cleared window of 24 rows, without a main loop, so
// that messages stay on the status line.
struct Tools {
    Tools() {
        tm.StartRoutine([] {
            pc::TextMode(pc::LastMode());
            ScreenRows = pc::ScreenHeight() - 1;
            MarkAllLinesUnused();
            ClearScreen();
            return 0;
        });
    }
    // Alt-I's work: the name typed at the prompt, then the answer to the
    // question for an existing file, if any.
    void Save(const std::string& name, const std::string& answer = "") {
        tm.Call([] { SaveScreenImage(); });
        EXPECT_EQ(Status(), "Image file name ...");
        tm.Type(name + "\r");
        if (!answer.empty()) {
            EXPECT_EQ(Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..");
            tm.Type(answer);
        }
    }
    std::string Status() const { return StatusText(tm); }
    int Tones(int ms) const { return ErrorTones(tm, ms); }
    TempDir dir;
    pc::TestMachine tm;
};

TEST(ScreenImage, ClearedWindowSavesOneEmptyLinePerRow) {
    Tools t;
    t.Save("clear.txt");
    EXPECT_EQ(ReadFile("clear.txt"), Repeat("\r\n", 24));
    EXPECT_TRUE(t.tm.Tones().empty());
}

TEST(ScreenImage, RowsAreTrimmedPlainTextAndExistingFilesAppendOrOverlay) {
    Tools t;
    std::string full;
    for (int c = 1; c <= 80; ++c) full += char('A' + c % 26);
    t.tm.Call([&] {
        const std::string form = "Name:   Smith  ";  // protected, inner and trailing spaces
        for (size_t i = 0; i < form.size(); ++i) CellAt(int(i) + 1, 1) = uint8_t(form[i] | 0x80);
        for (int c = 1; c <= 80; ++c) CellAt(c, 24) = uint8_t(full[c - 1]);
    });
    const std::string image = "Name:   Smith\r\n" + Repeat("\r\n", 22) + full + "\r\n";
    t.Save("screens.txt");
    EXPECT_EQ(ReadFile("screens.txt"), image);
    t.Save("screens.txt", "a");
    EXPECT_EQ(ReadFile("screens.txt"), image + image);
    t.Save("screens.txt", "q");
    EXPECT_EQ(ReadFile("screens.txt"), image + image);
    // With the window half on lines never used, only the rows in use count.
    t.tm.Call([] { RingTop = uint16_t(RingTop - 20); });
    t.Save("screens.txt", "o");
    EXPECT_EQ(ReadFile("screens.txt"), "Name:   Smith\r\n" + Repeat("\r\n", 3));
    EXPECT_TRUE(t.tm.Tones().size() == 3);  // the three questions only
}

TEST(ScreenImage, EmptyNameWritesNothing) {
    Tools t;
    t.Save("");
    EXPECT_TRUE(std::filesystem::is_empty("."));
    EXPECT_TRUE(t.tm.Tones().empty());
}

TEST(ScreenImage, AFailedWriteStopsTheImage) {
    Tools t;
    t.Save("/dev/full", "o");
    EXPECT_EQ(t.Status(), "Can't write to image file...");
    EXPECT_EQ(t.Tones(1000), 1);  // one failure, then the close succeeds
}

}  // namespace
