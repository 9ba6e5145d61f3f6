// The session journal and brantel-replay: what a tapped line records, and a
// demo session recorded by one headless BRANTEL and replayed into another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/lines/journal.h"
#include "host/lines/line_tap.h"
#include "scripting/replay_player.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;
using namespace pc;
using namespace host::lines;

namespace {

// A far side that sends what the test queues and drops what it is sent.
class QueuedLine : public LineBackEnd {
public:
    // Tests assign a whole sequence at once and Receive hands it out from the front, so the bytes
    // reach the line in the order written.
    std::deque<uint8_t> toSend;
    // Changing this tells nobody: the new levels are seen at the next call of Signals().
    LineSignals signals;
    void Transmit(uint8_t) override {}
    // With nothing queued, byte keeps its old value and only the result says so.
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

// A final newline gives no empty last element, so the last element is the last record.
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
    // The line takes ownership just below; this pointer is kept to steer the far side and is good
    // only while the line lives.
    auto* far = new QueuedLine;
    TappedLine line(2, std::unique_ptr<LineBackEnd>(far));
    std::string reason;
    {
        // The journal goes at the end of this block, which writes the end record; the file is read
        // only after that.
        auto journal = Journal::Open("j.txt", clock, reason);
        ASSERT_TRUE(journal) << reason;
        line.AddListener(journal.get());
        clock.AdvanceTo(100);
        line.SetControlLines(true, true);
        far->signals.dcd = true;
        // The carrier change is noticed by this poll, not when the field is set. The clock still
        // stands at 100, hence the record's time.
        line.Signals();
        line.Signals();  // unchanged: no record
        far->toSend = {'H', 'i'};
        uint8_t b;
        clock.AdvanceTo(1000);
        line.Receive(b);
        clock.AdvanceTo(2000);
        // The joined record bears the time of its first byte: 48 at 1000 and 69 at 2000 become
        // "1000 COM2 recv 48 69".
        line.Receive(b);  // close behind: the same record
        clock.AdvanceTo(20000);
        line.Transmit(0x1b);
        clock.AdvanceTo(20500);
        line.Transmit(0x0d);
        clock.AdvanceTo(40000);
        line.Service();  // the held bytes have waited long enough
        line.Transmit(0x41);
        clock.AdvanceTo(60000);
        // The 41 sent at 40000 is still to appear ahead of this break, under its own time: held
        // bytes may not be overtaken by a later event.
        line.SetBreak(true);
        clock.AdvanceTo(460000);
        line.SetBreak(false);
        line.SetFormat(LineFormat{2400, 7, 'E', 1});
    }
    std::vector<std::string> lines = Lines(ReadFile("j.txt"));
    // Guards the two indexed lines and the begin() + 2 below.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], '#');
    // The start record carries the real date, which the virtual clock does not fix, so only the
    // beginning is compared, as far as the century.
    EXPECT_EQ(lines[1].rfind("0 - start 20", 0), 0u) << lines[1];
    const std::vector<std::string> expected = {
        "100 COM2 dtr 1 rts 1", "100 COM2 carrier 1",  "1000 COM2 recv 48 69",  "20000 COM2 send 1b 0d",
        "40000 COM2 send 41",   "60000 COM2 break 1",  "460000 COM2 break 0", "460000 COM2 format 2400 7E1",
        "460000 - end",
    };
    // Comparing the whole list also catches a record too many, such as a second "carrier 1" from
    // the repeated poll.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

TEST(Journal, AWriteThatFailsEndsItOnAWholeRecordAndIsToldOnceAtExit) {
    TempDir dir;
    // A file that may not grow past limit bytes, as on a disk that fills
    // up; /dev/full for none at all.
    struct Case {
        const char* path;
        rlim_t limit;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/full", RLIM_INFINITY, "No space left on device"},
        {"j.txt", 300, "File too large"},
    };
    for (const Case& c : cases) {
        rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default this signal ends the process when a file outgrows its limit. Ignored, it lets
        // the write fail with "File too large", which the journal can then report.
        auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // A soft limit may not exceed the hard one, so RLIM_INFINITY is brought down to what the
        // process is allowed. The hard limit stays as it was, so the saved values can be put back.
        small.rlim_cur = std::min(c.limit, saved.rlim_max);
        // The limit holds for the whole process, captured standard error included; the expected
        // message is far shorter than 300 bytes and still fits.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        VirtualClock clock;
        TappedLine line(1, std::make_unique<QueuedLine>());
        std::string reason;
        testing::internal::CaptureStderr();
        {
            auto journal = Journal::Open(c.path, clock, reason);
            ASSERT_TRUE(journal) << reason;
            line.AddListener(journal.get());
            for (int i = 0; i < 40; ++i) {
                clock.AdvanceTo(clock.Now() + 10000);
                // DTR flips on each pass, so there is a change to record each time. At 23 or 24
                // bytes a record, forty of them need over 900 bytes, well past the limit of 300.
                line.SetControlLines(i % 2, true);
            }
            // The failure can be asked for while the journal is still open; the message on
            // standard error comes only when it is destroyed.
            EXPECT_EQ(journal->Failure(), c.reason) << c.path;
        }
        // Taken after the block so that it holds what the destructor says. The capture spans the
        // journal's whole life, so a message repeated for each failed write would show up as well.
        const std::string said = testing::internal::GetCapturedStderr();
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(said, std::string("brantel: BRANTEL_JOURNAL=") + c.path + ": writing failed (" + c.reason +
                            "); the journal ends before that, with no end record\n");
        // Reading /dev/full yields zero bytes without end, so only the ordinary file is read back.
        if (c.limit != RLIM_INFINITY) {
            const std::string text = ReadFile(c.path);
            // Records written before the failure must survive. Dropping the one that did not fit
            // costs some 24 of the 300 bytes, which leaves the text well above 200.
            EXPECT_GT(text.size(), 200u);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n') << "a cut record:\n" << text;
            EXPECT_EQ(text.find(" - end"), std::string::npos);
        }
    }
    // Whole, it says nothing.
    testing::internal::CaptureStderr();
    {
        VirtualClock clock;
        std::string reason;
        auto journal = Journal::Open("whole.txt", clock, reason);
        ASSERT_TRUE(journal) << reason;
        EXPECT_EQ(journal->Failure(), "");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A FIFO with no reader is refused at once; one whose reader stops reading,
// or goes away, costs at most a short wait and ends the journal, told once
// at exit. The alarm turns a journal that blocks into a failed test.
TEST(Journal, AReaderThatTakesNothingNeverStopsTheMachine) {
    TempDir dir;
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    alarm(60);
    {
        VirtualClock clock;
        std::string reason;
        // A plain write-only open of a FIFO waits for a reader; this one has to come back with a
        // reason instead.
        EXPECT_FALSE(Journal::Open("fifo", clock, reason));
        EXPECT_EQ(reason, "nobody reads this FIFO");
    }
    struct Case {
        bool readerStays;
        const char* reason;
    } cases[] = {{true, "nobody took it for 500 ms"}, {false, "Broken pipe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // O_NONBLOCK lets the reading end open before there is a writer. The test holds this end
        // itself and never reads from it, so the pipe can only fill.
        int reader = open("fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        VirtualClock clock;
        TappedLine line(1, std::make_unique<QueuedLine>());
        std::string reason;
        testing::internal::CaptureStderr();
        {
            auto journal = Journal::Open("fifo", clock, reason);
            ASSERT_TRUE(journal) << reason;
            // Closed only after Open has succeeded; any earlier and the FIFO would be refused, as
            // above, instead of breaking during a write.
            if (!c.readerStays) close(reader);
            line.AddListener(journal.get());
            // Far more than a pipe holds.
            for (int i = 0; i < 5000; ++i) {
                // 5000 records of 23 to 26 bytes come to about 129,000 bytes, while a Linux pipe
                // holds 65,536 by default.
                clock.AdvanceTo(clock.Now() + 10000);
                line.SetControlLines(i % 2, true);
            }
            // The wait of 500 ms may be spent only once. Thousands of records follow the one that
            // finds the pipe full, and a wait for each would run into the alarm.
            EXPECT_EQ(journal->Failure(), c.reason);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("brantel: BRANTEL_JOURNAL=fifo: writing failed (") +
                                                               c.reason +
                                                               "); the journal ends before that, with no end record\n");
        // In the other case the descriptor is closed already, and its number may since belong to
        // another file.
        if (c.readerStays) close(reader);
    }
    // Writing to a pipe without a reader raises SIGPIPE. One that was blocked during the write and
    // left pending would strike later, when unblocked, so none may remain.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // Cancels the alarm, which would otherwise end the process during a later test.
    alarm(0);
}

namespace {

// A headless BRANTEL whose COM1 is the given exec: host, at the line's pace.
struct Session {
    Session(const std::string& dir, const std::string& host, std::map<std::string, std::string> env = {})
        : brantel(dir, WithHost(host, env)) {}
    // Static because it runs while brantel is still being constructed. It works on its own copy of
    // env and replaces any BRANTEL_COM1 the caller put there.
    static std::map<std::string, std::string> WithHost(const std::string& host, std::map<std::string, std::string> env) {
        env["BRANTEL_COM1"] = "exec:" + host;
        return env;
    }
    // Needs the client that EnterOrder makes, so EnterOrder comes first. A refused request fails
    // the test but still returns its reply, and the session goes on.
    json Ask(const json& request) {
        json reply = client->Ask(request);
        // The type is checked first because value() throws on anything but an object.
        EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << request.dump() << " -> " << reply.dump();
        return reply;
    }
    // Fills the first two fields of the order form; gives the screen.
    json EnterOrder(const std::string& customer) {
        EXPECT_TRUE(brantel.Ready()) << brantel.Output();
        client = std::make_unique<ControlClient>(brantel.SocketPath());
        EXPECT_FALSE(Ask({{"request", "wait"}, {"text", "ORDER ENTRY"}})["timedOut"].get<bool>());
        // The title may show before the rest of the form has arrived; typing starts once the line
        // has been quiet for 300 ms.
        Ask({{"request", "quiet"}, {"ms", 300}});
        // Row and column are where the cursor must stand after Enter: the customer number leads to
        // 4,34 and the name to 6,17.
        for (auto [text, row, col] : {std::tuple{customer, 4, 34}, std::tuple{std::string("ACME LTD"), 6, 17}}) {
            Ask({{"request", "type"}, {"text", text}});
            Ask({{"request", "key"}, {"names", {"Enter"}}});
            EXPECT_FALSE(Ask({{"request", "wait"}, {"cursor", {{"row", row}, {"col", col}}}})["timedOut"].get<bool>());
            // The host enters the field after the cursor is in it: the
            // line's quiet says it has finished, and typing may go on.
            EXPECT_FALSE(Ask({{"request", "wait"}, {"ready", true}})["timedOut"].get<bool>());
        }
        return Ask({{"request", "quiet"}, {"ms", 300}})["screen"];
    }
    // Waits for the program to exit, so a journal it was writing is finished when this returns.
    void Leave() {
        Ask({{"request", "key"}, {"names", {"Alt-X"}}});
        EXPECT_TRUE(brantel.Exited());
    }
    HeadlessBrantel brantel;
    // Empty until EnterOrder connects. Declared after brantel, it is destroyed first, while the
    // program's object still exists.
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
        // The marker is 11 characters long, hence at + 11 below. The added space joins records
        // evenly: "31 30" and "34 32 0d" become "31 30 34 32 0d ".
        size_t at = l.find(" COM1 send ");
        if (at != std::string::npos) sent += l.substr(at + 11) + " ";
    }
    // These are the characters 1042 and the carriage return of Enter.
    EXPECT_NE(sent.find("31 30 34 32 0d "), std::string::npos) << "the typed customer number\n" << text;
    EXPECT_NE(text.find(" - end\n"), std::string::npos);

    // The replay program takes the demo host's place on COM1. Its standard output is the line
    // itself, so its verdict goes to a log file.
    const std::string replay = std::string(BRANTEL_REPLAY) + " --log ";
    {
        Session s(replayed.path, replay + replayed.path + "/log " + journal);
        json screen = s.EnterOrder("1042");
        EXPECT_NE(Verdict(replayed.path + "/log").find("the terminal's bytes matched"), std::string::npos)
            << ReadFile(replayed.path + "/log");
        // The screen was taken before Leave, at the same point as the original, so the two can be
        // compared field by field.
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

TEST(Journal, BrantelSaysOnceAtExitThatItsJournalCouldNotBeWritten) {
    TempDir dir(TempDir::kStayOutside);
    Session s(dir.path, BRANTEL_DEMO_HOST, {{"BRANTEL_JOURNAL", "/dev/full"}});
    s.EnterOrder("1042");
    s.Leave();
    // A lost journal does not make the session itself fail.
    EXPECT_EQ(s.brantel.status, 0);
    // The whole output is compared, so a second message or any other text fails the test.
    EXPECT_EQ(s.brantel.Output(), "brantel: BRANTEL_JOURNAL=/dev/full: writing failed (No space left on device); the "
                                  "journal ends before that, with no end record\n");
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
        // 0 when the bytes match, 1 when they differ; the missing journal at the end gives 2.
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
        // A log left by the case before could satisfy the search even if this run wrote none.
        std::remove("log");
        int s = system((std::string(BRANTEL_REPLAY) + " --no-wait --timeout 1 --log log j.txt <typed >sent 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(s), c.status) << c.typed;
        EXPECT_NE(ReadFile("log").find(c.verdict), std::string::npos) << ReadFile("log");
        // 48 69 and 21 from the two recv records: a mismatch between them does not keep the second
        // from being played.
        EXPECT_EQ(ReadFile("sent"), "Hi!") << "what the host sent, whatever the terminal did";
    }
    int s = system((std::string(BRANTEL_REPLAY) + " missing.journal </dev/null 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(s), 2);
}

namespace {

// A journal of two sessions: the first cut short by a crash (no end), the
// second appended after it. In the second, COM1's host is started (DTR)
// before COM2's, and its first bytes come half a second later.
const char* const kTwoSessions =
    "# BRANTEL session journal\n"
    "0 - start 2026-12-22T08:00:00+0000\n"
    "100 COM1 dtr 1 rts 1\n"
    "200 COM1 recv 41 42 43\n"
    "300 COM1 send 78\n"
    "# BRANTEL session journal\n"
    "0 - start 2026-12-22T09:00:00+0000\n"
    "800000 COM1 dtr 1 rts 1\n"
    "900000 COM2 dtr 1 rts 1\n"
    "1300000 COM1 recv 48 69\n"
    "1400000 COM1 send 6f 13 6b 11\n"  // the terminal's flow control among its bytes
    "2400000 COM1 recv 21\n"
    "2500000 - end\n";

// brantel-replay's exit status; its standard output and error in out.
int Replay(const std::string& args, std::string& out) {
    int s = system((std::string(BRANTEL_REPLAY) + " " + args + " >out 2>&1 </dev/null").c_str());
    out = ReadFile("out");
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// An unreadable journal fails the test here, yet the session is still returned, so callers check
// the record count before they index.
replay::Session Read(const std::string& journal, std::string port = "") {
    std::istringstream in(journal);
    replay::Session session;
    std::string error;
    EXPECT_TRUE(replay::ReadJournal(in, "j", port, session, error)) << error;
    return session;
}

}  // namespace

TEST(Replay, TheScheduleTakesTheLastSessionFromDtrRisingAtTheGivenSpeed) {
    TempDir dir;
    WriteFile("j.txt", kTwoSessions);
    const std::string matched = "played 3 records; the terminal's bytes matched\n";
    struct Case {
        const char* options;
        const char* schedule;
    };
    // Times count from COM1's DTR at 800000: 1300000 gives 500000. A send has no wait of its own
    // and is listed at the time reached so far. The next recv keeps its gap from the recorded
    // send, 2400000 - 1400000 = 1000000, and so falls at 1500000. Speed 2 halves each gap: 250000,
    // then 250000 + 500000 = 750000.
    const Case cases[] = {
        {"", "500000 recv 48 69\n500000 send 6f 6b\n1500000 recv 21\n"},
        {"--speed 2", "250000 recv 48 69\n250000 send 6f 6b\n750000 recv 21\n"},
        {"--speed 0.5", "1000000 recv 48 69\n1000000 send 6f 6b\n3000000 recv 21\n"},
        {"--no-wait --speed 2", "0 recv 48 69\n0 send 6f 6b\n0 recv 21\n"},
        {"--port COM2", "played 0 records; the terminal's bytes matched\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Replay(std::string("--dry-run ") + c.options + " j.txt", out), 0) << c.options;
        std::string expected = c.schedule;
        // The COM2 case brings its own summary, because it plays no records.
        if (expected.find("played") == std::string::npos) expected += matched;
        EXPECT_EQ(out, expected) << c.options;
    }
}

TEST(Replay, SpeedsAndTimeOutsThatAreNoNumberOrOutOfRangeAreRefused) {
    TempDir dir;
    WriteFile("j.txt", kTwoSessions);
    // Nan is neither below nor above a bound, so a check made only of those two comparisons would
    // let it by. "2x" begins as a number but does not end as one.
    for (const char* speed : {"nan", "inf", "-inf", "0", "1e-300", "-2", "2x", "", "1e9"}) {
        std::string out;
        // The quotes keep the empty speed as an argument of its own; without them the shell would
        // drop it and the journal's name would be taken for the speed.
        EXPECT_EQ(Replay(std::string("--dry-run --speed '") + speed + "' j.txt", out), 2) << speed;
        EXPECT_EQ(out, std::string("brantel-replay: --speed ") + speed + ": not a speed (a number from 0.001 to 1000)\n");
    }
    for (const char* timeout : {"nan", "inf", "-1", "1e300"}) {
        std::string out;
        EXPECT_EQ(Replay(std::string("--dry-run --timeout ") + timeout + " j.txt", out), 2) << timeout;
        EXPECT_NE(out.find("not a time-out"), std::string::npos) << out;
    }
    std::string out;
    // The lower ends of both ranges are themselves allowed.
    EXPECT_EQ(Replay("--dry-run --speed 0.001 --timeout 0 j.txt", out), 0) << out;
}

TEST(Replay, ExtremeRecordTimesWaitAtMostTheLongestWaitAndBadTimesAreRefused) {
    TempDir dir;
    WriteFile("far.txt",
              "0 - start x\n"
              "0 COM1 dtr 1 rts 1\n"
              "9223372036854775807 COM1 recv 41\n"
              "9223372036854775807 COM1 recv 42\n"
              "0 COM1 recv 43\n"  // back in time: at once
              "9223372036854775807 COM1 recv 44\n"
              "9223372036854775807 - end\n");
    std::string out;
    EXPECT_EQ(Replay("--dry-run --speed 0.001 far.txt", out), 0);
    // The first record waits max and the second adds nothing, having the same time. The third goes
    // back to 0 without a wait, and the fourth counts its gap from there, which adds another max.
    const std::string max = std::to_string(replay::kMaxWait), twice = std::to_string(2 * replay::kMaxWait);
    EXPECT_EQ(out, max + " recv 41\n" + max + " recv 42\n" + max + " recv 43\n" + twice +
                       " recv 44\nplayed 4 records; the terminal's bytes matched\n");
    // One value is below zero and one is just past the largest signed 64-bit number; the others
    // are spellings a lenient number parser would take.
    for (const char* time : {"-1", "9223372036854775808", "+5", "1e3", "0x10"}) {
        WriteFile("bad.txt", std::string("0 - start x\n") + time + " COM1 recv 41\n0 - end\n");
        EXPECT_EQ(Replay("--dry-run bad.txt", out), 2) << time;
        EXPECT_EQ(out, std::string("brantel-replay: bad.txt:2: not a time: ") + time + "\n");
    }
}

TEST(Replay, AJournalCutShortIsPlayedAndSaidToBe) {
    TempDir dir;
    struct Case {
        const char* tail;  // after "0 - start x\n10 COM1 recv 48 69\n"
        int status;
        const char* says;
    };
    // A record counts only with its newline: "20 - end" without one does not end the session. The
    // last case plays one record, not two, since the later session replaces the cut one. Being cut
    // short gives status 2 even though the bytes matched.
    const Case cases[] = {
        {"20 - end\n", 0, "played 1 records; the terminal's bytes matched\n"},
        {"", 2, "played 1 records; the terminal's bytes matched; the journal's session has no end record: it was cut short\n"},
        {"20 COM1 recv 21\n", 2, "played 2 records; the terminal's bytes matched; the journal's session has no end"},
        // Cut inside a record: the record is not played.
        {"20 COM1 recv 21 22", 2, "played 1 records; the terminal's bytes matched; the journal's session has no end"},
        {"20 - end", 2, "played 1 records; the terminal's bytes matched; the journal's session has no end"},
        // A session after a cut one is whole.
        {"0 - start y\n10 COM1 recv 4f 4b\n20 - end\n", 0, "played 1 records; the terminal's bytes matched\n"},
    };
    for (const Case& c : cases) {
        WriteFile("j.txt", std::string("0 - start x\n10 COM1 recv 48 69\n") + c.tail);
        std::remove("log");
        int s = system((std::string(BRANTEL_REPLAY) + " --no-wait --log log j.txt </dev/null >sent 2>/dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(s), c.status) << c.tail;
        // Only the beginning is compared, so an entry may stop early. Where it ends in a newline
        // right after "matched", it also rules out the remark about a missing end.
        EXPECT_EQ(ReadFile("log").rfind(c.says, 0), 0u) << c.tail << "\n" << ReadFile("log");
    }
}

TEST(Replay, TheTerminalsBytesMatchHoweverTheyComeAheadOfTheirPoints) {
    // A programmed key of 40 bytes the journal holds in two records, with the
    // host's echo of the first part between them.
    std::string key;
    // A to Z and then A to N. The first 32 bytes fill one record and the last eight, G to N, the
    // other.
    for (int i = 0; i < 40; ++i) key += char('A' + i % 26);
    std::string journal = "0 - start x\n0 COM1 dtr 1 rts 1\n1000 COM1 recv 3e\n";
    auto hex = [](const std::string& s) { return replay::Hex(s); };
    journal += "2000 COM1 send " + hex(key.substr(0, 32)) + "\n";
    journal += "40000 COM1 recv " + hex(key.substr(0, 32)) + "\n";
    journal += "41000 COM1 send " + hex(key.substr(32)) + "\n";
    journal += "90000 COM1 recv 0d 0a 3e\n95000 - end\n";
    const replay::Session session = Read(journal);
    // Three recv and two send; the DTR record sets the starting time and is not among them.
    ASSERT_EQ(session.records.size(), 5u);
    struct Case {
        const char* what;
        size_t chunk;       // the terminal's bytes come in pieces of this size
        bool beforePrompt;  // all of them before the host's first bytes
    };
    // With pieces of 7, the fifth covers bytes 28 to 34: four complete the first record and three
    // begin the second.
    const Case cases[] = {
        {"all at once, when asked", 40, false}, {"all at once, ahead", 40, true},
        {"a byte at a time", 1, false},         {"in pieces across the records", 7, false},
    };
    for (const Case& c : cases) {
        replay::Player player(session, replay::PlayOptions{}, 0);
        size_t sent = 0;
        // Simulated time in microseconds. The loop moves it and never sleeps.
        long long now = 0;
        if (c.beforePrompt) {
            // Given before the first call of Next, so the player must keep the bytes until it
            // reaches the records that expect them.
            player.Terminal(key);
            sent = key.size();
        }
        std::string written;
        // The bound keeps a player that never reports kDone from hanging the test.
        for (int steps = 0; steps < 1000; ++steps) {
            replay::Player::Step step = player.Next(now);
            if (step.action == replay::Player::Action::kDone) break;
            if (step.action == replay::Player::Action::kSend) written += step.bytes;
            if (step.action == replay::Player::Action::kWait) now = step.until;
            if (step.action == replay::Player::Action::kAwait) {
                ASSERT_LT(sent, key.size()) << c.what << ": waits for bytes the terminal has sent";
                player.Terminal(key.substr(sent, c.chunk));
                // The last piece may be shorter: 40 bytes in sevens leave five.
                sent += std::min(c.chunk, key.size() - sent);
                now += 1000;  // each piece a millisecond later
            }
        }
        EXPECT_TRUE(player.Matched()) << c.what << ": " << player.Verdict();
        // The host's bytes come out complete and in journal order, whenever the terminal's
        // arrived.
        EXPECT_EQ(written, ">" + key.substr(0, 32) + "\r\n>") << c.what;
        // The host's last bytes keep their gap from the terminal's last point.
        EXPECT_LE(now, 90000 + 40000) << c.what;
    }
}

TEST(Replay, TheTerminalsFlowControlIsNotPartOfWhatItSent) {
    const replay::Session session = Read(kTwoSessions);
    ASSERT_EQ(session.records.size(), 3u);
    // The DTR time of the second session, since the first is passed over.
    EXPECT_EQ(session.base, 800000);
    EXPECT_TRUE(session.ended);
    EXPECT_EQ(session.records[1].bytes, "ok");
    // Lines are counted from the top of the whole journal, with comments and the earlier session
    // included, so that a verdict points to the right place in the file.
    EXPECT_EQ(session.records[1].line, 11);
    // A record of flow control alone is no point to wait for.
    EXPECT_EQ(Read("0 - start x\n5 COM1 recv 41\n6 COM1 send 13\n7 COM1 send 11\n8 - end\n").records.size(), 1u);
}

TEST(TappedLine, AFarSideThatStopsAtOnceHoldsItsBytesFromStopToGo) {
    auto* far = new QueuedLine;
    TappedLine line(1, std::unique_ptr<LineBackEnd>(far));
    // The first byte stops the far side and the second lets it go.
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
    // The b was held back, not lost: the refused calls of Receive left it in the queue.
    EXPECT_EQ(b, 'b');
}

TEST(TappedLine, ShowsTheFarSidesWiringAndStatus) {
    TappedLine line(1, std::make_unique<QueuedLine>());
    // Both answers are QueuedLine's own, so equality shows that the tapped line passes them on
    // unchanged.
    EXPECT_EQ(line.Wiring(), "exec:host");
    EXPECT_EQ(line.Status(), (LineStatus{"ended with status 1", true}));
}
