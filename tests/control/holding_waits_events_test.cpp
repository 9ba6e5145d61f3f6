// Waits that hold and events, through a real headless BRANTEL: a form
// painted in bursts (read whole only by a wait that holds), a pattern in an
// area, the line going away in the middle of a wait, the printer's run after
// F4 on the demo, and the events a subscriber is told, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;

namespace {

std::string RowsText(const json& screen) {
    std::string text;
    for (const json& row : screen["rows"]) text += row.get<std::string>() + "\n";
    return text;
}

// A host that, for each round N of rounds, shows "Waiting N" (after the
// first, once the file againN is there) with the cursor on protected text,
// then on the file goN paints a form of three
// labelled fields in three bursts 200 ms apart, each burst leaving the
// cursor in the field it painted.
std::string BurstHost(const std::string& dir, int rounds) {
    // Escape sequences in printf's octal, so that no byte of an address
    // ends the shell's quoting.
    auto go = [](int row, int col) {
        char s[32];
        std::snprintf(s, sizeof s, "\\033=\\%03o\\%03o", row + 31, col + 31);
        return std::string(s);
    };
    const std::string protect = "\\033\\047", open = "\\033&";
    std::string script = "stty -echo\n";
    for (int n = 1; n <= rounds; ++n) {
        const std::string round = std::to_string(n);
        if (n > 1) script += "while [ ! -e '" + dir + "/again" + round + "' ]; do sleep 0.02; done\n";
        script += "printf '\\033+" + go(2, 2) + protect + "Waiting " + round + go(2, 2) + "'\n";
        script += "while [ ! -e '" + dir + "/go" + round + "' ]; do sleep 0.02; done\n";
        for (int k = 1; k <= 3; ++k) {
            const int row = 2 + 2 * k;  // rows 4, 6, 8: the label from column 2, the field from 18 to 27
            script += "printf '" + go(row, 2) + protect + "Round " + round + " Field " + std::to_string(k) + ":" + open +
                      "          " + go(row, 19) + "'\n";
            if (k < 3) script += "sleep 0.2\n";
        }
    }
    script += "sleep 60\n";
    WriteFile(dir + "/host.sh", script);
    return "exec:sh '" + dir + "/host.sh'";
}

// A headless BRANTEL on the burst host, showing "Waiting 1".
struct BurstSession {
    explicit BurstSession(int rounds) : b(dir.path, {{"BRANTEL_COM1", BurstHost(dir.path, rounds)}}) {}
    void Start() {
        ASSERT_TRUE(b.Ready()) << b.Output();
        client = std::make_unique<ControlClient>(b.SocketPath());
        ASSERT_FALSE(client->Ask({{"request", "wait"}, {"text", "Waiting 1"}})["timedOut"].get<bool>());
    }
    // Lets the host go on past where it waits for the file name.
    void Go(const std::string& name) { WriteFile(dir.path + "/" + name, ""); }
    TempDir dir{TempDir::kStayOutside};
    HeadlessBrantel b;
    std::unique_ptr<ControlClient> client;
};

}  // namespace

TEST(HoldingWaits, AFormInBurstsIsReadWholeOnlyByAWaitThatHolds) {
    BurstSession s(2);
    s.Start();
    ControlClient& c = *s.client;

    // Held 300 ms with the cursor in a field: the whole form, every time.
    s.Go("go1");
    json ready = c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 300}});
    ASSERT_TRUE(ready.value("ok", false)) << ready.dump();
    EXPECT_FALSE(ready["timedOut"].get<bool>()) << ready.dump();
    const std::string whole = RowsText(ready["screen"]);
    for (const char* field : {"Round 1 Field 1:", "Round 1 Field 2:", "Round 1 Field 3:"})
        EXPECT_NE(whole.find(field), std::string::npos) << field << " missing from\n" << whole;

    // The same form, waited for by quiet alone once it has begun: the gap
    // between bursts is quiet enough, and half a form comes back.
    s.Go("again2");
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Waiting 2"}})["timedOut"].get<bool>());
    s.Go("go2");
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Round 2 Field 1:"}})["timedOut"].get<bool>());
    json quiet = c.Ask({{"request", "quiet"}, {"ms", 100}});
    ASSERT_FALSE(quiet["timedOut"].get<bool>()) << quiet.dump();
    EXPECT_EQ(RowsText(quiet["screen"]).find("Round 2 Field 3:"), std::string::npos)
        << "quiet 100 read a whole form: the host's bursts are not what this shows";
}

TEST(HoldingWaits, AWaitThatDoesNotHoldSaysWhichConditionFailed) {
    BurstSession s(1);
    s.Start();
    ControlClient& c = *s.client;
    struct Case {
        json request;
        std::string failed;
    };
    const Case cases[] = {
        {{{"request", "wait"}, {"ready", true}, {"timeout", 300}}, "the cursor was not on an unprotected cell"},
        {{{"request", "wait"}, {"field", true}, {"timeout", 300}}, "the cursor was not in an input field"},
        {{{"request", "wait"}, {"text", "Round 9"}, {"timeout", 300}}, "the text was not on the screen"},
        {{{"request", "wait"}, {"regex", "Round \\d"}, {"timeout", 300}}, "the pattern did not match"},
        {{{"request", "wait"}, {"change", 1u << 30}, {"timeout", 300}}, "the screen did not change"},
    };
    for (const Case& k : cases) {
        json r = c.Ask(k.request);
        EXPECT_TRUE(r["timedOut"].get<bool>()) << r.dump();
        EXPECT_EQ(r.value("failed", std::string()), k.failed) << k.request.dump();
        EXPECT_NE(RowsText(r["screen"]).find("Waiting 1"), std::string::npos) << "the screen comes back too";
    }
    // A generation read now is passed by the form the host paints next.
    const uint64_t generation = c.Ask({{"request", "wait"}, {"text", "Waiting"}})["generation"].get<uint64_t>();
    s.Go("go1");
    json changed = c.Ask({{"request", "wait"}, {"change", generation}});
    EXPECT_FALSE(changed["timedOut"].get<bool>()) << changed.dump();
    EXPECT_GT(changed["generation"].get<uint64_t>(), generation);
    json field = c.Ask({{"request", "wait"}, {"field", {{"row", 8}, {"col", 19}}}, {"stable", 300}});
    EXPECT_FALSE(field["timedOut"].get<bool>()) << field.dump();
    EXPECT_EQ(field["screen"]["cursor"]["row"], 8);
}

TEST(HoldingWaits, APatternIsFoundInAnAreaAndOnlyThere) {
    BurstSession s(1);
    s.Start();
    ControlClient& c = *s.client;
    s.Go("go1");
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Round 1 Field 3:"}})["timedOut"].get<bool>());
    auto area = [](int row, int col, int rows, int cols) {
        return json{{"row", row}, {"col", col}, {"rows", rows}, {"cols", cols}};
    };
    struct Case {
        json area;
        bool found;
        int row = 0, col = 0;
        std::string field;
    };
    const Case cases[] = {
        {nullptr, true, 4, 2, "1"},              // anywhere: the first in reading order
        {area(5, 1, 4, 80), true, 6, 2, "2"},    // the rows below the first field
        {area(1, 1, 3, 80), false, 0, 0, ""},    // above the form
        {area(8, 2, 1, 15), true, 8, 2, "3"},    // just wide enough
        {area(8, 2, 1, 14), false, 0, 0, ""},    // one column short of the number
        {area(8, 3, 1, 40), false, 0, 0, ""},    // starting inside the label
        {area(10, 1, 15, 80), false, 0, 0, ""},  // below the form
    };
    for (const Case& k : cases) {
        json request = {{"request", "wait"}, {"regex", "Round 1 Field (\\d)"}, {"timeout", 200}};
        if (!k.area.is_null()) request["area"] = k.area;
        json r = c.Ask(request);
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        EXPECT_EQ(!r["timedOut"].get<bool>(), k.found) << request.dump();
        if (!k.found) continue;
        EXPECT_EQ(r["match"]["row"], k.row) << request.dump();
        EXPECT_EQ(r["match"]["col"], k.col) << request.dump();
        EXPECT_EQ(r["match"]["text"], "Round 1 Field " + k.field) << request.dump();
        EXPECT_EQ(r["match"]["groups"], json::array({k.field})) << request.dump();
    }
    json bad = c.Ask({{"request", "wait"}, {"regex", "("}});
    EXPECT_FALSE(bad.value("ok", true)) << bad.dump();
    bad = c.Ask({{"request", "wait"}, {"regex", "x"}, {"area", area(1, 70, 1, 20)}});
    EXPECT_FALSE(bad.value("ok", true)) << "an area past the last column: " << bad.dump();
}

TEST(HoldingWaits, TheLineGoingAwayEndsEveryWaitButOneForTheCarrier) {
    TempDir dir(TempDir::kStayOutside);
    const std::string host = "exec:printf 'Hello'; while [ ! -e '" + dir.path + "/drop' ]; do sleep 0.02; done";
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", host}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient text(b.SocketPath()), carrier(b.SocketPath()), events(b.SocketPath());
    ASSERT_FALSE(text.Ask({{"request", "wait"}, {"text", "Hello"}})["timedOut"].get<bool>());
    ASSERT_FALSE(carrier.Ask({{"request", "wait"}, {"carrier", "up"}})["timedOut"].get<bool>());
    ASSERT_TRUE(events.Ask({{"request", "subscribe"}, {"events", {"carrier", "line"}}}).value("ok", false));
    // Waits far longer than the test: only the line ending them answers.
    text.Send({{"request", "wait"}, {"text", "never"}, {"timeout", 600000}});
    carrier.Send({{"request", "wait"}, {"carrier", "down"}, {"timeout", 600000}});
    WriteFile(dir.path + "/drop", "");
    json r = text.Reply();
    ASSERT_TRUE(r.is_object()) << "the wait went on after the line went";
    EXPECT_TRUE(r.value("lineGone", false)) << r.dump();
    EXPECT_FALSE(r["timedOut"].get<bool>());
    EXPECT_NE(RowsText(r["screen"]).find("Hello"), std::string::npos);
    r = carrier.Reply();
    ASSERT_TRUE(r.is_object());
    EXPECT_FALSE(r.value("lineGone", false)) << "a wait for the drop is met by it: " << r.dump();
    EXPECT_FALSE(r["timedOut"].get<bool>());
    // The subscriber hears the carrier go, then the line's end.
    std::vector<std::string> kinds;
    for (json e = events.Reply(); e.is_object(); e = kinds.size() < 2 ? events.Reply() : json()) {
        kinds.push_back(e["event"].get<std::string>());
        if (e["event"] == "carrier") {
            EXPECT_FALSE(e["up"].get<bool>()) << e.dump();
        } else {
            EXPECT_EQ(e["state"], "ended") << e.dump();
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"carrier", "line"}));
    // A wait begun after the line has gone waits as it always did.
    r = text.Ask({{"request", "wait"}, {"text", "never"}, {"timeout", 200}});
    EXPECT_TRUE(r["timedOut"].get<bool>()) << r.dump();
}

// The demo host's order, entered and printed with F4, then F5's tone: the
// subscriber hears each screen settle with a generation that only goes up,
// the tone, and the print run's end with the printer, its file and the receipt's size, in
// the order they happened, then the status line's change under Alt; after
// the run a printer wait finds the printer idle and the receipt whole.
TEST(HoldingWaits, ASubscriberHearsTheDemoOrderInOrderAndThePrinterGoesIdle) {
    TempDir dir(TempDir::kStayOutside);
    const std::string receipt = dir.path + "/receipt.txt";
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST}, {"BRANTEL_LPT1", receipt}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath()), events(b.SocketPath());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "ORDER ENTRY"}})["timedOut"].get<bool>());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 300}})["timedOut"].get<bool>());
    ASSERT_TRUE(events.Ask({{"request", "subscribe"}}).value("ok", false));
    for (auto [text, row, col] : {std::tuple{std::string("1042"), 4, 34}, std::tuple{std::string("ACME LTD"), 6, 17}}) {
        c.Ask({{"request", "type"}, {"text", text}});
        c.Ask({{"request", "key"}, {"names", {"Enter"}}});
        json r = c.Ask({{"request", "wait"}, {"field", {{"row", row}, {"col", col}}}, {"stable", 100}});
        ASSERT_FALSE(r["timedOut"].get<bool>()) << r.dump();
        // The host enters the field after the cursor is in it: the line's
        // quiet says it has finished, and typing may go on.
        ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}})["timedOut"].get<bool>());
    }
    c.Ask({{"request", "key"}, {"names", {"F4"}}});
    std::vector<json> heard;
    for (json e = events.Reply(); e.is_object(); e = events.Reply()) {
        heard.push_back(e);
        if (e["event"] == "printed") break;
    }
    c.Ask({{"request", "key"}, {"names", {"F5"}}});
    for (json e = events.Reply(); e.is_object(); e = events.Reply()) {
        heard.push_back(e);
        if (e["event"] == "tone") break;
    }
    std::string kinds;
    for (const json& e : heard) kinds += e["event"].get<std::string>() + " ";
    ASSERT_FALSE(heard.empty());
    ASSERT_EQ(heard.back()["event"], "tone") << kinds;
    EXPECT_GT(heard.back()["hz"].get<int>(), 0);
    // Alt held shows the command menu on the status line.
    const std::string labels = c.Ask({{"request", "screen"}})["screen"]["status"].get<std::string>();
    c.Ask({{"request", "hold"}, {"key", "Alt"}});
    json status;
    for (json e = events.Reply(); e.is_object() && status.is_null(); e = events.Reply())
        if (e["event"] == "status") status = e;
    c.Ask({{"request", "release"}, {"key", "Alt"}});
    ASSERT_TRUE(status.is_object()) << "no status event for the menu";
    EXPECT_NE(status["text"], labels);
    EXPECT_NE(status["text"].get<std::string>().find("eXit"), std::string::npos) << status.dump();
    int64_t time = 0;
    uint64_t generation = 0;
    int settled = 0, printed = 0;
    for (const json& e : heard) {
        EXPECT_GE(e["time"].get<int64_t>(), time) << kinds;
        time = e["time"].get<int64_t>();
        if (e["event"] == "settled") {
            EXPECT_GT(e["generation"].get<uint64_t>(), generation) << kinds;
            generation = e["generation"].get<uint64_t>();
            ++settled;
        }
        if (e["event"] == "printed") {
            ++printed;
            EXPECT_EQ(e["file"], "LPT1");
            EXPECT_EQ(e["path"], receipt);
            EXPECT_EQ(e["size"].get<int64_t>(), int64_t(ReadFile(receipt).size())) << "the run told before it was written";
        }
    }
    EXPECT_GE(settled, 2) << "a settled screen for each field entered: " << kinds;
    EXPECT_EQ(printed, 1) << kinds;
    json idle = c.Ask({{"request", "wait"}, {"printer", "idle"}});
    EXPECT_FALSE(idle["timedOut"].get<bool>()) << idle.dump();
    EXPECT_NE(ReadFile(receipt).find("ORDER RECEIPT"), std::string::npos);
}

// On a free-paced line the receipt's whole print run opens and closes
// between two looks of the server: it is told all the same.
TEST(HoldingWaits, APrintRunThatComesAndGoesBetweenTwoLooksIsTold) {
    TempDir dir(TempDir::kStayOutside);
    const std::string receipt = dir.path + "/receipt.txt";
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST}, {"BRANTEL_LPT1", receipt},
                                 {"BRANTEL_PACE", "free"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath()), events(b.SocketPath());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 300}})["timedOut"].get<bool>());
    ASSERT_TRUE(events.Ask({{"request", "subscribe"}, {"events", {"printed"}}}).value("ok", false));
    c.Ask({{"request", "key"}, {"names", {"F4"}}});
    json e = events.Reply();
    ASSERT_TRUE(e.is_object()) << "no printed event";
    EXPECT_EQ(e["event"], "printed");
    EXPECT_EQ(e["path"], receipt);
    EXPECT_EQ(e["size"].get<int64_t>(), int64_t(ReadFile(receipt).size()));
}

// Local commands: Alt-R is told started while it asks for its command and
// ended once the command has run; Alt-P, which starts and ends between two
// looks, is told as both.
TEST(HoldingWaits, LocalCommandsAreToldStartedAndEnded) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST},
                                 {"BRANTEL_LPT1", dir.path + "/printed.txt"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath()), events(b.SocketPath());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 300}})["timedOut"].get<bool>());
    ASSERT_TRUE(events.Ask({{"request", "subscribe"}, {"events", {"command"}}}).value("ok", false));
    c.Ask({{"request", "key"}, {"names", {"Alt-R"}}});
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Command ..."}})["timedOut"].get<bool>());
    json started = events.Reply();
    EXPECT_EQ(started, (json{{"event", "command"}, {"key", "Alt-R"}, {"state", "started"}, {"time", started["time"]}}));
    c.Ask({{"request", "type"}, {"text", "true"}});
    c.Ask({{"request", "key"}, {"names", {"Enter"}}});
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 200}})["timedOut"].get<bool>());
    c.Ask({{"request", "key"}, {"names", {"Alt-P"}}});
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 200}})["timedOut"].get<bool>());
    c.Ask({{"request", "key"}, {"names", {"Alt-P"}}});
    std::vector<std::string> told;
    for (int i = 0; i < 5; ++i) {
        json e = events.Reply();
        ASSERT_TRUE(e.is_object()) << "after " << i;
        told.push_back(e["key"].get<std::string>() + " " + e["state"].get<std::string>() +
                       (e.contains("commands") ? " " + e["commands"].dump() : ""));
    }
    EXPECT_EQ(told, (std::vector<std::string>{"Alt-R ended", "Alt-P started", "Alt-P ended", "Alt-P started",
                                              "Alt-P ended"}));
}
