// File names typed on the PC in its code page reach this machine's file
// system as UTF-8, whichever command opens them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/program_fixture.h"

namespace {

namespace fs = std::filesystem;

// é is 82h in code page 437; the user's terminal types it as that key.
const std::string kTyped = "caf\x82";
const std::string kOnDisk = "caf\u00e9";

struct Case {
    const char* name;
    char command;        // the Alt key that asks for the name
    const char* suffix;  // of the typed name
    const char* host;    // what the host sends after the name is given
    const char* starts;  // what the file starts with afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TypedFileName : public testing::TestWithParam<Case> {};

TEST_P(TypedFileName, IsCreatedUnderItsUtf8Name) {
    const Case& c = GetParam();
    TempDir dir;
    Terminal t;
    if (c.command == 'i') t.Send("on the screen");
    t.tm.AltKey(c.command);
    t.tm.Type(kTyped + c.suffix + "\r");
    t.Send(c.host);
    if (c.command == 'c') t.tm.AltKey('c');  // closes the capture
    EXPECT_TRUE(fs::exists(kOnDisk + c.suffix));
    EXPECT_FALSE(fs::exists(kTyped + c.suffix));
    EXPECT_EQ(ReadFile(kOnDisk + c.suffix).rfind(c.starts, 0), 0u);
    // The same name again is found: the question for an existing file comes.
    t.tm.AltKey(c.command);
    t.tm.Type(kTyped + c.suffix + "\r");
    EXPECT_EQ(StatusText(t.tm), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..");
    t.tm.Type("q");
}

INSTANTIATE_TEST_SUITE_P(Commands, TypedFileName,
                         testing::Values(Case{"Capture", 'c', ".txt", "captured", "captured"},
                                         Case{"Image", 'i', ".scr", "", "on the screen\r\n"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
