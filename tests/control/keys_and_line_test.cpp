// The keyboard and the line through the control socket, in a real headless
// BRANTEL: every key of the program's table by name, shift keys held
// together, and the break, the hang-up and the dialling that the program's
// own Ctrl-Break, Alt-H and Alt-D do, seen on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "frontend/control/protocol.h"
#include "pc/keyboard.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/socket_helpers.h"

using nlohmann::json;

namespace {

// What the journal says BRANTEL sent on COM1, every byte in order, and the
// times of its breaks' starts and ends.
struct Journalled {
    std::string sent;
    std::vector<int64_t> breakOn, breakOff;
};
Journalled ReadJournal(const std::string& path) {
    Journalled j;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int64_t time = 0;
        std::string port, event;
        if (!(fields >> time >> port >> event) || port != "COM1") continue;
        if (event == "send") {
            std::string hex;
            while (fields >> hex) j.sent += char(std::stoi(hex, nullptr, 16));
        } else if (event == "break") {
            int on = 0;
            fields >> on;
            (on ? j.breakOn : j.breakOff).push_back(time);
        }
    }
    return j;
}

bool Answered(const json& reply) { return reply.is_object() && reply.value("ok", false); }

}  // namespace

TEST(ControlKeys, ShiftKeysAreHeldAloneOrTogether) {
    using namespace pc::shift;
    const struct {
        const char* name;
        uint8_t bits;
    } cases[] = {
        {"Alt", kAlt}, {"ctrl", kCtrl}, {"SHIFT", kLeftShift},
        {"Ctrl-Shift", kCtrl | kLeftShift}, {"shift+alt", kAlt | kLeftShift},
        {"Alt-Ctrl-Shift", kAlt | kCtrl | kLeftShift}, {"all", kAlt | kCtrl | kLeftShift},
        {"Ctrl-Ctrl", kCtrl},
        {"Super", 0}, {"Ctrl-", 0}, {"-Alt", 0}, {"Ctrl-Super", 0}, {"", 0}, {"Ctrl-all", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(control::ShiftBits(c.name), c.bits) << c.name;
}

// The extended keys that send the host a code: each by its name, in order.
TEST(ControlKeys, EveryKeyOfTheProgramsTableByName) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "exec:cat >/dev/null"}, {"BRANTEL_JOURNAL", dir.path + "/journal"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    const struct {
        const char* name;
        char code;
    } keys[] = {
        {"Up", 0x18},       {"Left", 0x14},      {"Right", 0x16},    {"Down", 0x12},     {"Ins", 0x10},
        {"Del", 0x0E},      {"Alt-F1", 0x1B},    {"Alt-F2", 0x1C},   {"Alt-F3", 0x1E},   {"Alt-F4", 0x1D},
        {"Alt-F5", 0x00},   {"Alt-F6", 0x00},    {"Ctrl-Left", 0x14}, {"Ctrl-Right", 0x16}, {"Ctrl-End", 0x11},
        {"Ctrl-PgDn", 0x13}, {"Ctrl-Home", 0x17}, {"Ctrl-PgUp", 0x19},
    };
    json names = json::array();
    std::string expected;
    for (const auto& k : keys) {
        names.push_back(k.name);
        expected += k.code;
    }
    ASSERT_TRUE(Answered(c.Ask({{"request", "key"}, {"names", names}})));
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 300}})["timedOut"].get<bool>());
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(b.Exited());
    EXPECT_EQ(ReadJournal(dir.path + "/journal").sent, expected);
}

TEST(ControlLine, BreakIsCtrlBreaksFourHundredMilliseconds) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "exec:cat >/dev/null"}, {"BRANTEL_JOURNAL", dir.path + "/journal"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    // Once the program has started and taken the break key.
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 300}})["timedOut"].get<bool>());
    ASSERT_TRUE(Answered(c.Ask({{"request", "break"}})));
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 700}})["timedOut"].get<bool>());
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(b.Exited());
    const Journalled j = ReadJournal(dir.path + "/journal");
    ASSERT_EQ(j.breakOn.size(), 1u);
    ASSERT_EQ(j.breakOff.size(), 1u);
    // The length is the machine clock's, which the journal gives.
    EXPECT_GE(j.breakOff[0] - j.breakOn[0], 400000);
}

// The line's speed and format as the program set them from its command
// line, in the screen's report of the line.
TEST(ControlLine, TheScreenGivesTheLinesSpeedAndFormat) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM2", "loopback"}}, {"2", "19200"});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    json r = c.Ask({{"request", "wait"}, {"ready", true}});
    ASSERT_FALSE(r["timedOut"].get<bool>()) << r.dump();
    const json lines = r["screen"]["lines"];
    const auto com2 = std::find_if(lines.begin(), lines.end(), [](const json& l) { return l["port"] == 2; });
    ASSERT_NE(com2, lines.end()) << lines.dump();
    EXPECT_EQ((*com2)["format"], "19200 8N1");
    EXPECT_TRUE((*com2)["confirmed"].is_null());
}

// Alt-D's number and Alt-H's hang-up through the modem, to a listener
// here: the dial string on the line is the program's, the call comes, and
// hanging up ends it.
TEST(ControlLine, DialAndHangUpAreTheProgramsOwn) {
    TempDir dir(TempDir::kStayOutside);
    Listener host;
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "modem"}, {"BRANTEL_JOURNAL", dir.path + "/journal"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    ASSERT_TRUE(Answered(c.Ask({{"request", "dial"}, {"number", host.Address()}})));
    json r = c.Ask({{"request", "wait"}, {"text", "CONNECT"}});
    ASSERT_FALSE(r["timedOut"].get<bool>()) << r["screen"]["rows"].dump();
    const int peer = host.Accept(10000);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(c.Ask({{"request", "screen"}})["screen"]["lines"][0]["carrier"].get<bool>());

    ASSERT_TRUE(Answered(c.Ask({{"request", "hangup"}})));
    r = c.Ask({{"request", "wait"}, {"text", "The modem has hung up..."}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r["screen"]["rows"].dump();
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 200}})["timedOut"].get<bool>());
    EXPECT_FALSE(c.Ask({{"request", "screen"}})["screen"]["lines"][0]["carrier"].get<bool>());
    char byte;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "the far end sees the call end";
    ::close(peer);

    for (const char* number : {"", "12\r34"}) {
        r = c.Ask({{"request", "dial"}, {"number", number}});
        EXPECT_FALSE(r.value("ok", true)) << number;
        EXPECT_NE(r.value("error", std::string()).find("not a number to dial"), std::string::npos) << r.dump();
    }
    EXPECT_FALSE(Answered(c.Ask({{"request", "dial"}})));
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(b.Exited());
    EXPECT_EQ(ReadJournal(dir.path + "/journal").sent.rfind("\rATD" + host.Address() + "\r", 0), 0u);
}

TEST(BrantelCtl, HoldBreakHangupAndDial) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "loopback"}, {"BRANTEL_JOURNAL", dir.path + "/journal"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 300}})["timedOut"].get<bool>());
    const std::string ctl = std::string(BRANTEL_CTL) + " " + b.SocketPath() + " ";
    const struct {
        const char* args;
        int status;
        const char* output;
    } cases[] = {
        {"hold Ctrl-Shift", 0, ""},
        {"release all", 0, ""},
        {"hold Ctrl-Super", 2, "not a shift key: 'Ctrl-Super'"},
        {"break", 0, ""},
        {"break now", 2, "usage: brantel-ctl"},
        // The loop plug sends the program's dial string back to the screen.
        // The program hangs up first (the plug's carrier drops for 1.1 s):
        // a wait for text begun during that would end with the line gone.
        {"dial 5551234", 0, ""},
        {"wait --carrier down --timeout 10", 0, ""},
        {"wait --carrier up --timeout 10", 0, ""},
        {"wait ATD5551234 --timeout 10", 0, ""},
        {"dial", 2, "usage: brantel-ctl"},
        {"dial ''", 2, "not a number to dial"},
        {"hangup", 0, ""},
    };
    for (const auto& x : cases) {
        int status = -1;
        const std::string out = ShellOutput(ctl + x.args, status);
        EXPECT_EQ(status, x.status) << x.args << ": " << out;
        EXPECT_NE(out.find(x.output), std::string::npos) << x.args << ": " << out;
    }
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 700}})["timedOut"].get<bool>());
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(b.Exited());
    const Journalled j = ReadJournal(dir.path + "/journal");
    EXPECT_EQ(j.breakOn.size(), 1u);
    EXPECT_NE(j.sent.find("\rATD5551234\r"), std::string::npos);
}
