// The session journal and brantel-replay: what a tapped line records, and a
// demo session recorded by one headless BRANTEL and replayed into another.
#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/lines/journal.h"
#include "host/lines/line_tap.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;
using namespace pc;
using namespace host::lines;

namespace {

// A far side that sends what the test queues and drops what it is sent.
class QueuedLine : public LineBackEnd {
public:
    std::deque<uint8_t> toSend;
    LineSignals signals;
    void Transmit(uint8_t) override {}
    bool Receive(uint8_t& byte) override {
        if (toSend.empty()) return false;
        byte = toSend.front();
        toSend.pop_front();
        return true;
    }
    LineSignals Signals() override { return signals; }
    std::string Wiring() const override { return "exec:host"; }
    LineStatus Status() const override { return {"ended with status 1", true}; }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace

TEST(Journal, RecordsEachEventOfTheLineWithItsTime) {
    TempDir dir;
    VirtualClock clock;
    auto* far = new QueuedLine;
    TappedLine line(2, std::unique_ptr<LineBackEnd>(far));
    std::string reason;
    {
        auto journal = Journal::Open("j.txt", clock, reason);
        ASSERT_TRUE(journal) << reason;
        line.AddListener(journal.get());
        clock.AdvanceTo(100);
        line.SetControlLines(true, true);
        far->signals.dcd = true;
        line.Signals();
        line.Signals();  // unchanged: no record
        far->toSend = {'H', 'i'};
        uint8_t b;
        clock.AdvanceTo(1000);
        line.Receive(b);
        clock.AdvanceTo(2000);
        line.Receive(b);  // close behind: the same record
        clock.AdvanceTo(20000);
        line.Transmit(0x1b);
        clock.AdvanceTo(20500);
        line.Transmit(0x0d);
        clock.AdvanceTo(40000);
        line.Service();  // the held bytes have waited long enough
        line.Transmit(0x41);
        clock.AdvanceTo(60000);
        line.SetBreak(true);
        clock.AdvanceTo(460000);
        line.SetBreak(false);
        line.SetFormat(LineFormat{2400, 7, 'E', 1});
    }
    std::vector<std::string> lines = Lines(ReadFile("j.txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], '#');
    EXPECT_EQ(lines[1].rfind("0 - start 20", 0), 0u) << lines[1];
    const std::vector<std::string> expected = {
        "100 COM2 dtr 1 rts 1", "100 COM2 carrier 1",  "1000 COM2 recv 48 69",  "20000 COM2 send 1b 0d",
        "40000 COM2 send 41",   "60000 COM2 break 1",  "460000 COM2 break 0", "460000 COM2 format 2400 7E1",
        "460000 - end",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

namespace {

// A headless BRANTEL whose COM1 is the given exec: host, at the line's pace.
struct Session {
    Session(const std::string& dir, const std::string& host, std::map<std::string, std::string> env = {})
        : brantel(dir, WithHost(host, env)) {}
    static std::map<std::string, std::string> WithHost(const std::string& host, std::map<std::string, std::string> env) {
        env["BRANTEL_COM1"] = "exec:" + host;
        return env;
    }
    json Ask(const json& request) {
        json reply = client->Ask(request);
        EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << request.dump() << " -> " << reply.dump();
        return reply;
    }
    // Fills the first two fields of the order form; gives the screen.
    json EnterOrder(const std::string& customer) {
        EXPECT_TRUE(brantel.Ready()) << brantel.Output();
        client = std::make_unique<ControlClient>(brantel.SocketPath());
        EXPECT_FALSE(Ask({{"request", "wait"}, {"text", "ORDER ENTRY"}})["timedOut"].get<bool>());
        Ask({{"request", "quiet"}, {"ms", 300}});
        for (auto [text, row, col] : {std::tuple{customer, 4, 34}, std::tuple{std::string("ACME LTD"), 6, 17}}) {
            Ask({{"request", "type"}, {"text", text}});
            Ask({{"request", "key"}, {"names", {"Enter"}}});
            EXPECT_FALSE(Ask({{"request", "wait"}, {"cursor", {{"row", row}, {"col", col}}}})["timedOut"].get<bool>());
        }
        return Ask({{"request", "quiet"}, {"ms", 300}})["screen"];
    }
    void Leave() {
        Ask({{"request", "key"}, {"names", {"Alt-X"}}});
        EXPECT_TRUE(brantel.Exited());
    }
    HeadlessBrantel brantel;
    std::unique_ptr<ControlClient> client;
};

// The replay's verdict in its log, waiting for it up to realMs.
std::string Verdict(const std::string& log, int realMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    std::string text;
    while ((text = ReadFile(log)).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return text;
}

}  // namespace

TEST(Replay, ARecordedSessionReplaysToTheSameScreenAndAChangedKeyIsReported) {
    TempDir recorded(TempDir::kStayOutside), replayed(TempDir::kStayOutside), changed(TempDir::kStayOutside);
    const std::string journal = recorded.path + "/session.journal";
    json original;
    {
        Session s(recorded.path, BRANTEL_DEMO_HOST, {{"BRANTEL_JOURNAL", journal}});
        original = s.EnterOrder("1042");
        s.Leave();
    }
    std::string text = ReadFile(journal);
    EXPECT_NE(text.find(" COM1 dtr 1 rts 1\n"), std::string::npos) << text;
    std::string sent;  // however the bytes fell into records
    for (const std::string& l : Lines(text)) {
        size_t at = l.find(" COM1 send ");
        if (at != std::string::npos) sent += l.substr(at + 11) + " ";
    }
    EXPECT_NE(sent.find("31 30 34 32 0d "), std::string::npos) << "the typed customer number\n" << text;
    EXPECT_NE(text.find(" - end\n"), std::string::npos);

    const std::string replay = std::string(BRANTEL_REPLAY) + " --log ";
    {
        Session s(replayed.path, replay + replayed.path + "/log " + journal);
        json screen = s.EnterOrder("1042");
        EXPECT_NE(Verdict(replayed.path + "/log").find("the terminal's bytes matched"), std::string::npos)
            << ReadFile(replayed.path + "/log");
        EXPECT_EQ(screen["rows"], original["rows"]);
        EXPECT_EQ(screen["protected"], original["protected"]);
        EXPECT_EQ(screen["cursor"], original["cursor"]);
        s.Leave();
    }
    {
        Session s(changed.path, replay + changed.path + "/log " + journal);
        s.EnterOrder("1043");
        std::string verdict = Verdict(changed.path + "/log");
        EXPECT_NE(verdict.find("differ at journal line"), std::string::npos) << verdict;
        // The typed 3 where the recording has 2, in whatever record holds it.
        EXPECT_TRUE(std::regex_search(verdict, std::regex(R"(expected ((?:3[014] )*)32[^,]*, got \1(?:33))"))) << verdict;
        s.Leave();
    }
}

TEST(Replay, ExitStatusSaysWhetherTheTerminalsBytesMatched) {
    TempDir dir;
    WriteFile("j.txt",
              "# a journal\n"
              "0 - start 2026-12-22T08:00:00+0000\n"
              "5 COM1 dtr 1 rts 1\n"
              "10 COM1 recv 48 69\n"
              "20 COM1 send 6f 6b\n"
              "30 COM1 recv 21\n"
              "40 - end\n");
    struct Case {
        const char* typed;
        int status;
        const char* verdict;
    };
    const Case cases[] = {
        {"ok", 0, "played 3 records; the terminal's bytes matched"},
        {"o\x13k\x11", 0, "matched"},  // flow control is not compared
        {"no", 1, "expected 6f 6b, got 6e 6f"},
        {"o", 1, "expected 6f 6b, got 6f"},
    };
    for (const Case& c : cases) {
        WriteFile("typed", c.typed);
        std::remove("log");
        int s = system((std::string(BRANTEL_REPLAY) + " --no-wait --timeout 1 --log log j.txt <typed >sent 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(s), c.status) << c.typed;
        EXPECT_NE(ReadFile("log").find(c.verdict), std::string::npos) << ReadFile("log");
        EXPECT_EQ(ReadFile("sent"), "Hi!") << "what the host sent, whatever the terminal did";
    }
    int s = system((std::string(BRANTEL_REPLAY) + " missing.journal </dev/null 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(s), 2);
}

TEST(TappedLine, AFarSideThatStopsAtOnceHoldsItsBytesFromStopToGo) {
    auto* far = new QueuedLine;
    TappedLine line(1, std::unique_ptr<LineBackEnd>(far));
    line.StopAtOnce(0x13, 0x11);
    far->toSend = {'a', 'b', 'c'};
    uint8_t b = 0;
    ASSERT_TRUE(line.Receive(b));
    line.Transmit(0x13);
    EXPECT_FALSE(line.Receive(b));
    line.Transmit('x');  // anything else leaves it stopped
    EXPECT_FALSE(line.Receive(b));
    line.Transmit(0x11);
    ASSERT_TRUE(line.Receive(b));
    EXPECT_EQ(b, 'b');
}

TEST(TappedLine, ShowsTheFarSidesWiringAndStatus) {
    TappedLine line(1, std::make_unique<QueuedLine>());
    EXPECT_EQ(line.Wiring(), "exec:host");
    EXPECT_EQ(line.Status(), (LineStatus{"ended with status 1", true}));
}
