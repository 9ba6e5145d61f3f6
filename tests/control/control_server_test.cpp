// The control socket and brantel-ctl, through a real headless BRANTEL
// against the demo host: typing into the order form and reading it back,
// printing, the menu under Alt, waits, bad requests, several clients, and
// the socket file's life.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo_form.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/tmux_session.h"

using nlohmann::json;

namespace {

// A headless BRANTEL on the demo host, its form painted.
struct DemoSession {
    // WithDemo fills in the environment before BRANTEL is started, so a test passes only the
    // variables in which it differs from the usual demo setup.
    explicit DemoSession(std::map<std::string, std::string> env = {})
        : brantel(dir.path, WithDemo(dir.path, env)) {}
    // Works on its own copy of env. emplace leaves a key that is already there alone, so a
    // BRANTEL_COM1 or BRANTEL_LPT1 given by a test wins over the demo host and the receipt file.
    static std::map<std::string, std::string> WithDemo(const std::string& dir, std::map<std::string, std::string> env) {
        env.emplace("BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST);
        env.emplace("BRANTEL_LPT1", dir + "/receipt.txt");
        return env;
    }
    // Connected, with the form painted and the host silent.
    void Start() {
        // ASSERT_ macros return from the function they stand in, so they need one that returns
        // void, as Start and Field do. Ask has a value to return and uses EXPECT_ instead.
        ASSERT_TRUE(brantel.Ready()) << brantel.Output();
        client = std::make_unique<ControlClient>(brantel.SocketPath());
        ASSERT_TRUE(client->Connected());
        // The title alone does not show that the whole form has arrived, so 300 ms of silence are
        // asked for after it. Tests that compare colours, fields or generations rely on the
        // painting being over.
        ASSERT_FALSE(Ask({{"request", "wait"}, {"text", "ORDER ENTRY"}})["timedOut"].get<bool>());
        ASSERT_FALSE(Ask({{"request", "quiet"}, {"ms", 300}})["timedOut"].get<bool>());
    }
    // For requests that must succeed. is_object is tested first because value() throws on anything
    // but an object, such as the null of a reply that did not come; a reply with no "ok" counts as
    // failed. Tests that expect a refusal go to client->Ask directly.
    json Ask(const json& request) {
        json reply = client->Ask(request);
        EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << request.dump() << " -> " << reply.dump();
        return reply;
    }
    // Types text into the field at the cursor and goes on to the field at row, col.
    // The cursor is there before the host has finished entering the field
    // (its unprotected mode and colours follow): what is typed waits for the
    // line to go quiet, as a careful user would, or its local echo would fall
    // inside the host's escape sequence.
    void Field(const std::string& text, int row, int col) {
        Ask({{"request", "type"}, {"text", text}});
        Ask({{"request", "key"}, {"names", {"Enter"}}});
        // row and col say where Enter must take the cursor, not where the text goes. Field("1042",
        // 4, 34) types into the field at column 17, where the cursor already is, and returns once
        // the cursor stands at the start of the next one, column 34.
        json r = Ask({{"request", "wait"}, {"cursor", {{"row", row}, {"col", col}}}});
        ASSERT_FALSE(r["timedOut"].get<bool>()) << "typing " << text;
        ASSERT_FALSE(Ask({{"request", "quiet"}, {"ms", 100}})["timedOut"].get<bool>());
    }
    json Screen() { return Ask({{"request", "screen"}})["screen"]; }

    // The order of these members matters: brantel's initialiser reads dir.path, so dir must be
    // declared before it. Destruction runs the other way, client first, then the program, and the
    // directory last.
    TempDir dir{TempDir::kStayOutside};
    HeadlessBrantel brantel;
    std::unique_ptr<ControlClient> client;
};

// Runs a shell command line in a session of its own, for at most two
// minutes, and ends what it leaves running (a BRANTEL started in the
// background by a script that failed, say): nothing then holds the output.
std::string RunAlone(const std::string& command, int& status) {
    // Puts the command in single quotes for the shell. A quote inside it closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The quoted command reaches the outer sh as $0. A background job of a script's shell leads no
    // process group, so setsid does not fork and $! is also the id of the new group, which kill
    // -$p then ends whole. The exit status is kept in s before the kill, so the caller sees the
    // command's own, or 124 when timeout ended it.
    return ShellOutput("sh -c 'setsid timeout 120 sh -c \"$0\" & p=$!; wait $p; s=$?; kill -KILL -$p 2>/dev/null; exit $s' " +
                        quoted,
                    status);
}

// Runs brantel-ctl with args and expects its exit status and output in
// what it writes; gives that.
std::string ExpectCtl(const std::string& ctl, const std::string& args, int status, const std::string& output) {
    int got = -1;
    std::string out = ShellOutput(ctl + " " + args, got);
    EXPECT_EQ(got, status) << args << ": " << out;
    // The text may stand anywhere in the output, so a case can give just the telling part of a
    // message. The whole output is returned for callers that must check more than that.
    EXPECT_NE(out.find(output), std::string::npos) << args << ": " << out;
    return out;
}

// A socket bound at path that nobody listens on (-1 when it cannot be made).
int BoundSocket(const std::string& path) {
    // bind makes the socket file and, with no listen after it, a connect there is refused. Closing
    // the descriptor does not remove the file, which is how the tests get a stale socket. The
    // caller owns the descriptor returned.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure was zeroed and one byte is held back from the copy, so the path ends in a NUL
    // whatever its length.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
}

}  // namespace

// Each Field call leaves the cursor where the next one types, so their order follows the form:
// customer number, name, then the 46 characters of the address in a single type request. The
// screen is then read once and its text, protection, colours and line state are checked against
// that one reading.
TEST(ControlSocket, TheOrderFormIsFilledAndReadBackWithItsProtection) {
    DemoSession s;
    s.Start();
    s.Field("1042", 4, 34);
    s.Field("ACME LTD", 6, 17);
    // More than the BIOS buffer's sixteen keys at once: none is lost.
    const std::string address = "UNIT 7, 1 HIGH STREET, LITTLE SNORING NR21 0AA";
    s.Field(address, 9, 17);
    json screen = s.Screen();
    EXPECT_EQ(ScreenText(screen, 6, 17, int(address.size())), address);
    EXPECT_EQ(ScreenText(screen, 4, 3, 12), "Customer no.");
    EXPECT_EQ(ScreenText(screen, 4, 17, 6), "1042  ");
    EXPECT_EQ(ScreenText(screen, 4, 34, 8), "ACME LTD");
    // Labels are protected, the fields open, the cell behind a field protected.
    for (int col = 3; col <= 14; ++col) EXPECT_TRUE(screen["protected"][3][col - 1].get<bool>()) << col;
    // The arrays in the screen count from 0, while ScreenText, the fields and the cursor count
    // from 1. Row 4 is therefore index 3, and the six cells of the field, columns 17 to 22, are
    // indices 16 to 21. Index 22 below is column 23, the cell just behind the field.
    for (int col = 17; col <= 22; ++col) EXPECT_FALSE(screen["protected"][3][col - 1].get<bool>()) << col;
    EXPECT_TRUE(screen["protected"][3][22].get<bool>());
    EXPECT_NE(screen["attributes"][3][2], screen["attributes"][3][16]) << "labels and fields differ in colour";
    EXPECT_EQ(screen["cursor"]["row"], 9);
    EXPECT_EQ(screen["cursor"]["col"], 17);
    // The last of the 25 rows is the status line, so the window the host writes in has one row
    // fewer.
    EXPECT_EQ(screen["rowCount"], 25);
    EXPECT_EQ(screen["windowRows"], 24);
    EXPECT_EQ(screen["view"], "terminal");
    EXPECT_FALSE(screen["printer"].get<bool>());
    EXPECT_FALSE(screen["capture"].get<bool>());
    ASSERT_EQ(screen["lines"].size(), 1u);
    EXPECT_EQ(screen["lines"][0]["port"], 1);
    EXPECT_TRUE(screen["lines"][0]["dtr"].get<bool>());
    EXPECT_EQ(screen["lines"][0]["format"], "9600 8N1");
    EXPECT_TRUE(screen["lines"][0]["confirmed"].is_null()) << "nobody on an exec: line confirms it";
    // The status line shows the labels the host gave the function keys.
    EXPECT_NE(screen["status"].get<std::string>().find("Print"), std::string::npos) << screen["status"];
}

// The expected list is the demo host's own table, demo::kFields, so a change to the form there is
// followed here without an edit. The positions and texts written out further down are not, and
// have to be changed by hand.
TEST(ControlSocket, TheOrderFormsFieldsAreListedAndRead) {
    DemoSession s;
    s.Start();
    json r = s.Ask({{"request", "fields"}});
    const json& fields = r["fields"];
    // This must stop the test when the list is short: fields is const, and indexing a const json
    // array past its end is undefined rather than an error.
    ASSERT_GE(fields.size(), size_t(demo::kFieldCount)) << r.dump();
    for (int i = 0; i < demo::kFieldCount; ++i) {
        const demo::Field& want = demo::kFields[i];
        const json& f = fields[size_t(i)];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(f["index"], i);
        EXPECT_EQ(f["row"], want.row);
        EXPECT_EQ(f["col"], want.col);
        EXPECT_EQ(f["length"], want.width) << "the protected cell behind it ends it";
        EXPECT_EQ(f["label"], want.label);
        // A field's text comes at its full width with its blanks, so an untouched field six cells
        // wide reads as six spaces, and later 1042 reads as "1042" and two spaces.
        EXPECT_EQ(f["text"], std::string(size_t(want.width), ' ')) << "blanks are shown";
        EXPECT_EQ(f["attribute"], fields[0]["attribute"]);
    }
    // Anything else the store leaves open lies below the form.
    for (size_t i = demo::kFieldCount; i < fields.size(); ++i)
        EXPECT_GT(fields[i]["row"].get<int>(), demo::kHelpRow + demo::kHelpRows - 1) << fields[i].dump();
    EXPECT_EQ(r["cursorField"], 0);
    const json screen = s.Screen();
    EXPECT_NE(fields[0]["attribute"], screen["attributes"][3][2]) << "a field's colour is not its label's";

    s.Field("1042", 4, 34);
    // fields refers into the old value of r, which this assignment replaces. From here on the list
    // has to be reached through r again.
    r = s.Ask({{"request", "fields"}});
    EXPECT_EQ(r["fields"][0]["text"], "1042  ");
    EXPECT_EQ(r["cursorField"], 1);
    struct Read {
        json request;
        std::string text;
    };
    // A field is read by label or by index, a block by its corner and size. A block's rows are
    // joined by a newline and keep their blanks: 20 columns from column 3 of row 4 give the 12
    // characters of the label, two spaces and the field's six cells, and row 5 gives 20 spaces.
    const Read reads[] = {
        {{{"request", "read"}, {"label", "Customer no."}}, "1042  "},
        {{{"request", "read"}, {"field", 1}}, std::string(30, ' ')},
        {{{"request", "read"}, {"row", 4}, {"col", 3}, {"rows", 2}, {"cols", 20}},
         "Customer no.  1042  \n                    "},
        {{{"request", "read"}, {"row", 1}, {"col", 66}, {"rows", 1}, {"cols", 11}}, "ORDER ENTRY"},
    };
    for (const Read& c : reads) EXPECT_EQ(s.Ask(c.request)["text"], c.text) << c.request.dump();
    // These must be refused, so they go round Ask's check. They are a label the form does not
    // have, an index past the list, a block whose second row would be row 26 of 25, and a corner
    // given without a size.
    for (const json& bad : {json{{"request", "read"}, {"label", "Discount"}}, json{{"request", "read"}, {"field", 99}},
                            json{{"request", "read"}, {"row", 25}, {"col", 1}, {"rows", 2}, {"cols", 80}},
                            json{{"request", "read"}, {"row", 1}, {"col", 1}}}) {
        r = s.client->Ask(bad);
        EXPECT_FALSE(r["ok"].get<bool>()) << bad.dump();
        EXPECT_FALSE(r.value("error", "").empty()) << r.dump();
    }
}

// One session is filled in step by step and then printed. The steps depend on each other: each
// fill starts where the one before left the cursor, and the receipt at the end shows what they put
// in together.
TEST(ControlSocket, TheOrderFormIsFilledByLabelAndTheReceiptPrinted) {
    DemoSession s;
    s.Start();
    struct Fill {
        json request;
        int field;
        std::string text;
        int cursorField;  // where the host puts the cursor once it is typed
    };
    // A fill leaves the cursor in its field unless the text fills it to the last cell. The 50
    // characters for "Deliver to" take up the whole field and the cursor ends in field 3, while
    // "12" in the four cells of Quantity leaves it in field 4. The key, where one is given, is the
    // one pressed to reach the field.
    const Fill fills[] = {
        // Typed where the cursor already is: no key pressed.
        {{{"label", "Customer no."}, {"text", "1042"}}, 0, "1042  ", 0},
        // Over two fields, then filled full: the terminal sends CR, the host moves on.
        {{{"label", "Deliver to"}, {"text", std::string(50, 'D')}}, 2, std::string(50, 'D'), 3},
        {{{"label", "Item code"}, {"text", "A100"}}, 3, "A100    ", 3},
        {{{"field", 4}, {"text", "12"}}, 4, "12  ", 4},
        // Back round the form to a field before.
        {{{"label", "Name"}, {"text", "ACME LTD"}, {"key", "Tab"}}, 1, "ACME LTD" + std::string(22, ' '), 1},
        {{{"label", "Notes"}, {"text", "RING TWICE"}, {"key", "Down"}}, 9, "RING TWICE" + std::string(50, ' '), 9},
    };
    for (const Fill& f : fills) {
        // A copy, so that the request's name can be added while the table stays const. The failure
        // trace then shows the request as it was sent.
        json request = f.request;
        request["request"] = "fill";
        json r = s.Ask(request);
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(r["field"]["index"], f.field) << r.dump();
        EXPECT_EQ(r["field"]["text"], f.text);
        EXPECT_EQ(r["cursorField"], f.cursorField);
        json screen = s.Screen();
        EXPECT_EQ(r["cursor"]["row"], screen["cursor"]["row"]);
        EXPECT_EQ(r["cursor"]["col"], screen["cursor"]["col"]);
    }
    // The last fill left the cursor in Notes, field 9, so a count of one shows that a single press
    // went to field 0 and not back through the fields between.
    EXPECT_EQ(s.Ask({{"request", "fill"}, {"label", "Customer no."}, {"text", "1"}})["presses"], 1)
        << "from the last field the key goes round to the first";
    s.Ask({{"request", "key"}, {"names", {"F4"}}});
    // The receipt comes over the line after the key has been answered. Reading the file before the
    // line falls silent could find it half written.
    s.Ask({{"request", "quiet"}, {"ms", 500}});
    // The customer number is expected as 10421: the first fill's 1042 with the later "1" typed
    // behind it. A fill adds to what the field holds and does not clear it first.
    const std::string receipt = ReadFile(s.dir.path + "/receipt.txt");
    for (const char* line : {"Customer no.   10421", "Name           ACME LTD", "Item code      A100",
                             "Quantity       12", "Notes          RING TWICE"})
        EXPECT_NE(receipt.find(line), std::string::npos) << line << " in\n" << receipt;
    EXPECT_NE(receipt.find("Deliver to     " + std::string(50, 'D')), std::string::npos) << receipt;
}

// Each refusal is matched on part of its message, so the wording is held as well as the failure.
// All the cases share one session, and the last loop finds the form's fields still blank, so no
// case may type before it is refused.
TEST(ControlSocket, AFillThatCannotBeDoneIsRefusedAndSaysWhy) {
    DemoSession s;
    s.Start();
    // The list can go on past the form's own fields with open cells further down the screen. Its
    // last entry serves as a field that Tab does not reach, and the next line makes sure it is
    // such an entry: with the form's fields alone, below would be kFieldCount - 1.
    const int below = int(s.Ask({{"request", "fields"}})["fields"].size()) - 1;  // open, but no field of the host's
    ASSERT_GE(below, demo::kFieldCount);
    struct Case {
        json request;
        std::string error;
    };
    const Case cases[] = {
        {{{"label", "Discount"}, {"text", "5"}}, "no field has the label \"Discount\""},
        {{{"label", "Quantity"}, {"text", "12345"}}, "the text is 5 characters and field 4 (\"Quantity\") holds 4"},
        {{{"field", 99}, {"text", "1"}}, "no field 99"},
        {{{"label", "Name"}}, "text is not a string"},
        {{{"label", "Name"}, {"text", "x"}, {"key", "Warp"}}, "unknown key 'Warp'"},
        {{{"label", "Name"}, {"text", "\xe2\x82\xac"}}, "cannot type"},
        // A key the host does not move the cursor for.
        {{{"label", "Name"}, {"text", "x"}, {"key", "F5"}, {"timeout", 1500}},
         "the host did not move the cursor after F5"},
        // Tab goes round the host's fields and never comes to this one.
        {{{"field", below}, {"text", "x"}}, "Tab did not bring the cursor to field " + std::to_string(below)},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["request"] = "fill";
        json r = s.client->Ask(request);
        EXPECT_FALSE(r["ok"].get<bool>()) << request.dump();
        EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << request.dump() << " -> " << r.dump();
    }
    json r = s.Ask({{"request", "fields"}});
    for (int i = 0; i < demo::kFieldCount; ++i)
        EXPECT_EQ(r["fields"][size_t(i)]["text"].get<std::string>().find_first_not_of(' '), std::string::npos)
            << "nothing was typed into " << i;
}

// The generation is a number that grows when the screen changes, so a client can hand back the
// last one it saw and be told whether anything is new. The test takes it through no change, a
// typed character and a mere cursor move.
TEST(ControlSocket, EveryReplyHasTheScreensGenerationAndScreenSinceSaysWhetherItChanged) {
    DemoSession s;
    s.Start();
    json r = s.Ask({{"request", "screen"}});
    const uint64_t g = r["generation"].get<uint64_t>();
    EXPECT_GT(g, 0u) << "the form was painted";
    EXPECT_FALSE(r.contains("changed")) << "asked without since";
    r = s.Ask({{"request", "screen"}, {"since", g}});
    EXPECT_FALSE(r["changed"].get<bool>());
    EXPECT_FALSE(r.contains("screen")) << "an unchanged screen is not sent";
    EXPECT_EQ(r["generation"], g);
    EXPECT_EQ(s.client->Ask({{"request", "fly"}})["generation"], g) << "a refusal too";
    EXPECT_FALSE(s.client->Ask({{"request", "screen"}, {"since", "then"}})["ok"].get<bool>());

    s.Ask({{"request", "type"}, {"text", "7"}});
    // The answer to type does not promise that the character is on the screen yet, so the test
    // waits for it at its place before it takes the new generation.
    r = s.Ask({{"request", "wait"}, {"text", "7"}, {"row", 4}, {"col", 17}});
    const uint64_t after = r["generation"].get<uint64_t>();
    EXPECT_GT(after, g) << "the wait's reply has the generation its screen was read at";
    r = s.Ask({{"request", "screen"}, {"since", g}});
    EXPECT_TRUE(r["changed"].get<bool>());
    EXPECT_EQ(ScreenText(r["screen"], 4, 17, 1), "7");
    EXPECT_EQ(r["generation"], after);
    // Only the cursor moves: a change all the same.
    s.Ask({{"request", "key"}, {"names", {"Tab"}}});
    ASSERT_FALSE(s.Ask({{"request", "wait"}, {"cursor", {{"row", 4}, {"col", 34}}}})["timedOut"].get<bool>());
    // The host may still be sending after the cursor has arrived. The last check asks twice in a
    // row and expects no change between the two, which holds only once the host has finished with
    // the field.
    ASSERT_FALSE(s.Ask({{"request", "quiet"}, {"ms", 200}})["timedOut"].get<bool>());
    r = s.Ask({{"request", "screen"}, {"since", after}});
    EXPECT_TRUE(r["changed"].get<bool>());
    EXPECT_EQ(s.Ask({{"request", "screen"}, {"since", r["generation"]}})["changed"], false);
}

// The same receipt as in the fill test, but entered by typing and Enter, so printing is checked
// apart from the fill request. The file is the one WithDemo names in BRANTEL_LPT1.
TEST(ControlSocket, F4PrintsTheReceiptToAFilePrinter) {
    DemoSession s;
    s.Start();
    s.Field("1042", 4, 34);
    s.Field("ACME LTD", 6, 17);
    s.Ask({{"request", "key"}, {"names", {"F4"}}});
    s.Ask({{"request", "quiet"}, {"ms", 500}});
    std::string receipt = ReadFile(s.dir.path + "/receipt.txt");
    EXPECT_NE(receipt.find("ORDER RECEIPT"), std::string::npos) << receipt;
    EXPECT_NE(receipt.find("Customer no.   1042"), std::string::npos) << receipt;
    EXPECT_NE(receipt.find("Name           ACME LTD"), std::string::npos) << receipt;
}

// Alt is held by one request and let go by another, so the menu can be looked at in between. A
// wait's text is sought on the status line too, which is how both the menu and the labels that
// replace it are noticed.
TEST(ControlSocket, HoldingAltShowsTheMenuAndTheViewAndPrinterAreReported) {
    DemoSession s;
    s.Start();
    s.Ask({{"request", "hold"}, {"key", "Alt"}});
    json r = s.Ask({{"request", "wait"}, {"text", "eXit"}, {"timeout", 3000}});
    EXPECT_FALSE(r["timedOut"].get<bool>());
    EXPECT_NE(r["screen"]["status"].get<std::string>().find("Capture  Dial  dEbug"), std::string::npos);
    s.Ask({{"request", "release"}, {"key", "Alt"}});
    // Row 25 and column 23 tie the match to the label's own place on the status line, so the same
    // word elsewhere on the screen does not end the wait early.
    r = s.Ask({{"request", "wait"}, {"text", "Print"}, {"row", 25}, {"col", 23}, {"timeout", 3000}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r["screen"]["status"];
    EXPECT_EQ(r["screen"]["status"].get<std::string>().find("eXit"), std::string::npos);
    // The views and the printer as the program holds them.
    s.Ask({{"request", "key"}, {"names", {"Alt-E", "Alt-P"}}});
    // The reply to quiet carries the screen, so the state is read at the moment things have
    // settled and no second request is needed. Both keys are toggles: the same pair sent again
    // below brings back the terminal view and turns the printer off.
    r = s.Ask({{"request", "quiet"}, {"ms", 200}});
    EXPECT_EQ(r["screen"]["view"], "debug");
    EXPECT_TRUE(r["screen"]["printer"].get<bool>());
    s.Ask({{"request", "key"}, {"names", {"Alt-E", "Alt-P"}}});
    r = s.Ask({{"request", "quiet"}, {"ms", 200}});
    EXPECT_EQ(r["screen"]["view"], "terminal");
    EXPECT_FALSE(r["screen"]["printer"].get<bool>());
}

// Checks each kind of condition met and not met, then a condition that comes true only while the
// wait is running.
TEST(ControlSocket, WaitsAreMetOrTimeOut) {
    DemoSession s;
    s.Start();
    struct Case {
        json request;
        bool timesOut;
    };
    // The cases that run out differ from their neighbours by little: the label is at column 3, so
    // asking for it at column 4 of the same row must fail. The cases expected to fail have a
    // timeout of 300 ms, to keep the test short. A quiet of 1e300 ms cannot be reached within that
    // and times out instead of being refused.
    const Case cases[] = {
        {{{"request", "wait"}, {"text", "Customer no."}}, false},
        {{{"request", "wait"}, {"text", "Customer no."}, {"row", 4}, {"col", 3}}, false},
        {{{"request", "wait"}, {"text", "Customer no."}, {"row", 4}, {"col", 4}, {"timeout", 300}}, true},
        {{{"request", "wait"}, {"text", "NOT ON THE FORM"}, {"timeout", 300}}, true},
        {{{"request", "wait"}, {"cursor", {{"row", 4}, {"col", 17}}}}, false},
        {{{"request", "wait"}, {"cursor", {{"row", 5}, {"col", 17}}}, {"timeout", 300}}, true},
        {{{"request", "quiet"}, {"ms", 200}}, false},
        // Times too long to count are the longest wait.
        {{{"request", "wait"}, {"text", "Customer no."}, {"timeout", 9.3e15}}, false},
        {{{"request", "quiet"}, {"ms", 1e300}, {"timeout", 300}}, true},
    };
    for (const Case& c : cases) {
        // A wait that runs out is still a reply with "ok" true and only timedOut set, so Ask's
        // check holds for both kinds of case.
        json r = s.Ask(c.request);
        EXPECT_EQ(r["reply"], c.request["request"]);
        EXPECT_EQ(r["timedOut"].get<bool>(), c.timesOut) << c.request.dump();
        EXPECT_TRUE(r["screen"].contains("rows")) << "a wait ends with the screen";
    }
    // Text that comes later meets a wait that is already waiting.
    s.client->Send({{"request", "wait"}, {"text", "9876"}, {"id", 7}});
    // The typing has to come over a second connection. Requests on one connection are answered in
    // order, so a type sent after the wait would stand behind the very wait it is to end.
    ControlClient other(s.brantel.SocketPath());
    other.Ask({{"request", "type"}, {"text", "9876"}});
    json r = s.client->Reply();
    EXPECT_EQ(r["id"], 7);
    EXPECT_FALSE(r["timedOut"].get<bool>());
    // A line that keeps busy is not quiet.
    s.Ask({{"request", "key"}, {"names", {"F3"}}});  // the long stock list
    r = s.Ask({{"request", "quiet"}, {"ms", 2000}, {"timeout", 500}});
    EXPECT_TRUE(r["timedOut"].get<bool>());
}

// Errors come in two kinds. A bad request costs only an error reply and its connection goes on,
// while a line that grows too long gets its error and then the end of that connection, with the
// other clients untouched.
TEST(ControlSocket, BadRequestsGetAnErrorAndAnOverlongLineClosesTheConnection) {
    DemoSession s;
    s.Start();
    // From text that is not JSON, through JSON of the wrong shape, to known requests with wrong or
    // absent arguments. The 30000 open brackets make a line that is deeply nested but still short
    // enough to be read whole, so it too must be refused with the connection left open.
    const std::string bad[] = {
        "not json", "[1,2]", "{\"text\":\"x\"}", "{\"request\":\"fly\"}", "{\"request\":\"key\",\"names\":[\"F99\"]}",
        "{\"request\":\"type\"}", "{\"request\":\"wait\"}", "{\"request\":\"hold\",\"key\":\"Super\"}",
        "{\"request\":\"quiet\",\"ms\":\"soon\"}", "{\"request\":\"wait\",\"text\":\"x\",\"timeout\":\"soon\"}",
        "{\"request\":\"quiet\",\"ms\":10,\"timeout\":-1}", "{\"request\":\"screen\",\"id\":" + std::string(30000, '[') + "}",
        "{\"request\":\"web\"}",  // no web server
    };
    for (const std::string& line : bad) {
        // Sent as raw text because some of these lines could not be built as a json value. Each
        // reply is read before the next line goes out, so an error is matched with the line that
        // caused it.
        s.client->SendRaw(line + "\n");
        json r = s.client->Reply();
        ASSERT_TRUE(r.is_object()) << line;
        EXPECT_FALSE(r["ok"].get<bool>()) << line;
        EXPECT_FALSE(r["error"].get<std::string>().empty()) << line;
    }
    json r = s.client->Ask({{"request", "screen"}, {"id", "after"}});
    EXPECT_TRUE(r["ok"].get<bool>()) << "the connection stays after errors";
    EXPECT_EQ(r["id"], "after");
    EXPECT_EQ(s.client->Ask({{"request", "fly"}, {"id", 3}})["reply"], "fly");

    ControlClient greedy(s.brantel.SocketPath());
    // 71680 bytes with no newline: the server has to act on the length alone, since the line never
    // ends.
    greedy.SendRaw(std::string(70 * 1024, 'x'));
    r = greedy.Reply();
    ASSERT_TRUE(r.is_object());
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_TRUE(greedy.Reply(3000).is_null());
    // The null above could also mean that nothing came within three seconds; closed tells the end
    // of the connection from mere silence.
    EXPECT_TRUE(greedy.closed);
    EXPECT_TRUE(s.client->Ask({{"request", "screen"}})["ok"].get<bool>()) << "other clients go on";
}

TEST(ControlSocket, SeveralClientsAreServed) {
    DemoSession s;
    s.Start();
    ControlClient second(s.brantel.SocketPath());
    ASSERT_TRUE(second.Connected());
    // Requests sent together are answered in order, each to its own client.
    s.client->Send({{"request", "type"}, {"text", "12"}, {"id", 1}});
    // The wait for 1234 can be met only if 12 is typed before 34, so the test also holds the
    // server to the order in which the two connections sent. None of the replies is read until all
    // three requests are out.
    second.Send({{"request", "type"}, {"text", "34"}, {"id", 2}});
    s.client->Send({{"request", "wait"}, {"text", "1234"}, {"id", 3}});
    EXPECT_EQ(s.client->Reply()["id"], 1);
    EXPECT_EQ(second.Reply()["id"], 2);
    json r = s.client->Reply();
    EXPECT_EQ(r["id"], 3);
    EXPECT_FALSE(r["timedOut"].get<bool>());
    EXPECT_EQ(ScreenText(r["screen"], 4, 17, 4), "1234");
}

// lstat looks at the path itself, so a symlink to a socket would not pass for one. The mode must
// be 0600 exactly: read and write for the owner and nothing for anyone else.
TEST(ControlSocket, TheSocketIsTheUsersAloneAndGoesOnAltX) {
    DemoSession s;
    s.Start();
    struct stat st;
    ASSERT_EQ(lstat(s.brantel.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Ask expects an ok reply even here, so the request has to be answered before the program
    // goes.
    s.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(s.brantel.Exited());
    EXPECT_EQ(s.brantel.status, 0);
    EXPECT_NE(lstat(s.brantel.SocketPath().c_str(), &st), 0) << "removed on Alt-X";
}

// The signal ends the program by another way than a key does, so the removal of the socket is
// checked on that way too.
TEST(ControlSocket, TheSocketGoesOnSigterm) {
    DemoSession s;
    s.Start();
    s.brantel.Signal(SIGTERM);
    ASSERT_TRUE(s.brantel.Exited());
    struct stat st;
    EXPECT_NE(lstat(s.brantel.SocketPath().c_str(), &st), 0) << "removed on SIGTERM";
}

// Three things that are not sockets must stop the start with status 1. Then come the two kinds of
// socket: one that nobody answers on gives way to the new session, and one that a running session
// answers on does not.
TEST(ControlSocket, AnExistingPathIsRefusedUnlessItIsAStaleSocket) {
    TempDir dir(TempDir::kStayOutside);
    const std::string path = dir.path + "/brantel.sock";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    // The symlink points to a target that the test does not create. If that file exists
    // afterwards, the program has written through the link.
    const Case cases[] = {
        {"a file", [&] { WriteFile(path, "keep me"); }, "exists and is not a socket"},
        {"a symlink", [&] { ASSERT_EQ(symlink((dir.path + "/target").c_str(), path.c_str()), 0); }, "not a socket"},
        {"a directory", [&] { mkdir(path.c_str(), 0700); }, "not a socket"},
    };
    for (const Case& c : cases) {
        // Clears what the case before left. On a symlink remove_all takes away the link itself and
        // does not go through it.
        std::filesystem::remove_all(path);
        c.make();
        HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "loopback"}});
        ASSERT_TRUE(b.Exited()) << c.what;
        EXPECT_EQ(b.status, 1) << c.what;
        EXPECT_NE(b.Output().find(c.reason), std::string::npos) << b.Output();
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/target")) << "never follows a symlink";
    }
    // The directory is the last case, so it is what still stands at the path after the loop. Cases
    // added behind it would break this check.
    EXPECT_TRUE(std::filesystem::is_directory(path)) << "left as it was";

    // A socket nobody listens on is a stale one of an earlier session.
    std::filesystem::remove_all(path);
    int fd = BoundSocket(path);
    ASSERT_GE(fd, 0);
    close(fd);
    HeadlessBrantel first(dir.path, {{"BRANTEL_COM1", "loopback"}});
    ASSERT_TRUE(first.Ready());
    ControlClient c(path);
    EXPECT_TRUE(c.Ask({{"request", "screen"}})["ok"].get<bool>());
    // One in use by a running BRANTEL is not taken over.
    HeadlessBrantel second(dir.path, {{"BRANTEL_COM1", "loopback"}});
    // Both sessions were given the same directory and so the same path. The client connected
    // before the second start must still be answered by the first session.
    ASSERT_TRUE(second.Exited());
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(c.Ask({{"request", "screen"}})["ok"].get<bool>());
}

// A socket of another user at the path is refused and left alone, not
// taken for a stale one (as root the probe's connect would pass anyway).
TEST(ControlSocket, AnotherUsersSocketIsRefusedAndLeftAlone) {
    // Only the superuser may give a file to another user, so without root the case cannot be set
    // up.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
    TempDir dir(TempDir::kStayOutside);
    const std::string path = dir.path + "/brantel.sock";
    int fd = BoundSocket(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // With its descriptor closed the socket is as dead as the stale one in the test before, which
    // was replaced. Its owner is the one difference, so the refusal can rest on nothing else.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "loopback"}});
    ASSERT_TRUE(b.Exited());
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.Output().find("is a socket of another user"), std::string::npos) << b.Output();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "left where it was";
    EXPECT_EQ(st.st_uid, 65534u);
}

// Another session that has put its own socket at the path meanwhile keeps
// it: on leaving, BRANTEL removes only the socket it made.
TEST(ControlSocket, OnLeavingOnlyItsOwnSocketIsRemoved) {
    DemoSession s;
    s.Start();
    const std::string path = s.brantel.SocketPath();
    // unlink takes away only the name. The connection already open goes on working, which is why
    // Alt-X can still be sent through it after the path has been taken by another socket.
    ASSERT_EQ(unlink(path.c_str()), 0);
    int fd = BoundSocket(path);
    ASSERT_GE(fd, 0);
    struct stat theirs;
    ASSERT_EQ(lstat(path.c_str(), &theirs), 0);
    s.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(s.brantel.Exited());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the other session's socket was removed";
    // A socket at the path is not enough, it must be the same one: the inode number noted before
    // the exit tells them apart.
    EXPECT_EQ(st.st_ino, theirs.st_ino);
    close(fd);
}

// A host that keeps sending bytes the program shows nothing for (NULs):
// the screen stands still, but the line is not quiet until the host stops.
TEST(ControlSocket, QuietWaitsWhileTheHostSendsBytesThatChangeNothing) {
    TempDir dir(TempDir::kStayOutside);
    const std::string stop = dir.path + "/stop";
    // The host sends two NULs every 50 ms, so no gap comes near the 400 ms of quiet asked for
    // below. When the stop file appears it falls silent but sleeps on, so that the line stays up
    // while the second quiet is measured.
    const std::string host = "exec:while [ ! -e '" + stop + "' ]; do printf '\\000\\000'; sleep 0.05; done; sleep 60";
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", host}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    json r = c.Ask({{"request", "wait"}, {"text", "terminal emulator"}});
    ASSERT_FALSE(r["timedOut"].get<bool>()) << "the program has started";
    const json before = r["screen"];
    // If only the screen counted, this would be met after 400 ms. It has to last the full 1500 ms,
    // and the screen is then compared with the earlier one to show that the NULs changed neither
    // text nor cursor.
    r = c.Ask({{"request", "quiet"}, {"ms", 400}, {"timeout", 1500}});
    EXPECT_TRUE(r["timedOut"].get<bool>()) << "quiet while the host still sends";
    EXPECT_EQ(r["screen"]["rows"], before["rows"]) << "the NULs changed the screen: not the case this tests";
    EXPECT_EQ(r["screen"]["cursor"], before["cursor"]);
    WriteFile(stop, "");
    r = c.Ask({{"request", "quiet"}, {"ms", 400}, {"timeout", 10000}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << "quiet once the host has stopped";
}

// Shell tools that end their input after the requests, socat a real one:
// every request is answered, a wait too, before the connection closes.
TEST(ControlSocket, AClientThatEndsItsInputGetsEveryReply) {
    // The shell's command -v finds out whether socat is there; without it the test is skipped, not
    // failed.
    if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_SKIP() << "socat is not installed";
    DemoSession s;
    s.Start();
    struct Case {
        std::string input;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {R"({"request":"screen"})", {"screen"}},
        {R"({"request":"key","names":["Tab"]})" "\n"
         R"({"request":"wait","cursor":{"row":4,"col":34},"timeout":5000})" "\n"
         R"({"request":"screen"})",
         {"key", "wait", "screen"}},
    };
    for (const Case& c : cases) {
        int status = -1;
        // socat waits -t seconds for the replies once its input has ended.
        std::string out = ShellOutput("printf '%s\\n' '" + c.input + "' | socat -t 10 - UNIX-CONNECT:" + s.brantel.SocketPath(),
                                   status);
        EXPECT_EQ(status, 0) << c.input << ": " << out;
        std::vector<std::string> got;
        for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
            // With exceptions switched off, a line that is not JSON gives a value that is no
            // object. It is entered as "?", as a refusal or a timeout is, so the comparison below
            // shows where in the sequence things went wrong.
            json r = json::parse(out.substr(at, nl - at), nullptr, false);
            const bool answered = r.is_object() && r.value("ok", false) && !r.value("timedOut", false);
            got.push_back(answered ? r["reply"].get<std::string>() : "?");
        }
        EXPECT_EQ(got, c.replies) << c.input << ": " << out;
    }
    EXPECT_TRUE(s.Ask({{"request", "screen"}})["ok"].get<bool>()) << "the session goes on";
}

// The exit status is what a script goes by: 0 for done, 1 for a wait that ran out, 2 for an error
// of usage, request or connection. The message is checked with it, since several failures share a
// status.
TEST(BrantelCtl, ExitCodesSayDoneTimedOutOrError) {
    DemoSession s;
    s.Start();
    const std::string ctl = std::string(BRANTEL_CTL) + " " + s.brantel.SocketPath();
    const std::string heard = s.dir.path + "/heard";
    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    // The cases run in this order on one session. The waits that expect the cursor at row 4,
    // column 17 or in field 0 come before "type 55" moves it, so a new case that types or presses
    // keys belongs behind them.
    const Case cases[] = {
        {"wait 'ORDER ENTRY'", 0, ""},
        {"wait 'Customer no.' --row 4 --col 3 --timeout 2", 0, ""},
        {"wait --cursor 4 17", 0, ""},
        {"quiet 100", 0, ""},
        {"wait --ready --stable 300", 0, ""},
        {"wait --field --at 4 20 --stable 100", 0, ""},
        {"wait --field 0", 0, ""},
        {"wait --field 1 --timeout 0.3", 1, "timed out: the cursor was not in that field"},
        {"wait --field --label 'Customer no.'", 0, ""},
        {"wait --field --label Name --timeout 0.3", 1, "timed out: the cursor was not in that field"},
        {"wait --field --label Nobody --timeout 0.3", 1, "timed out: no field has the label \"Nobody\""},
        {"wait --field --label", 2, "usage: brantel-ctl"},
        {"wait --regex 'Customer (\\w+)' --area 4 1 1 40", 0, "{\"col\":3,\"groups\":[\"no\"],\"row\":4,\"text\":\"Customer no\"}"},
        {"wait --regex Customer --area 5 1 1 40 --timeout 0.3", 1, "timed out: the pattern did not match"},
        {"wait --change 0", 0, ""},
        {"wait --carrier up --port 1", 0, ""},
        {"wait --carrier down --timeout 0.3", 1, "timed out: the carrier was not down"},
        {"wait --printer-idle", 0, ""},
        {"wait --line-quiet 100", 0, ""},
        {"type 55", 0, ""},
        {"key Tab Shift-Tab", 0, ""},
        {"screen", 0, "  BRANTEL DEMO STORES"},
        {"screen --json", 0, "\"rows\":["},
        {"wait 'NOT THERE' --timeout 0.3", 1, "timed out waiting for \"NOT THERE\""},
        {"key NoSuchKey", 2, "unknown key 'NoSuchKey'"},
        {"fly", 2, "usage: brantel-ctl"},
        {"wait", 2, "usage: brantel-ctl"},
        {"quiet soon", 2, "not a number of ms: soon"},
        {"wait --carrier sideways", 2, "carrier is not up or down"},
        {"wait --regex", 2, "usage: brantel-ctl"},
        {"wait --ready --cursor 1 1", 2, "usage: brantel-ctl"},
        {"subscribe --count 1 weather", 2, "not a kind of event: \"weather\""},
        // F5 sounds a tone, pressed until the subscriber has heard one: its one line of output.
        {"subscribe --count 1 tone >" + heard + " & for i in $(seq 100); do [ -s " + heard + " ] && break; " + ctl +
             " key F5; sleep 0.1; done; kill $! 2>/dev/null; wait; cat " + heard,
         0, "{\"event\":\"tone\",\"hz\":"},
    };
    // ExpectCtl puts only the program and socket in front of args, so a case may hold shell
    // syntax. The last one is a small script: a subscriber in the background, F5 pressed up to a
    // hundred times until its file has something in it, and a cat whose status and output are what
    // is checked.
    for (const Case& c : cases) ExpectCtl(ctl, c.args, c.status, c.output);
    int status = -1;
    std::string out = ShellOutput(std::string(BRANTEL_CTL) + " " + s.dir.path + "/nobody.sock screen", status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("cannot connect"), std::string::npos) << out;
    // A failure to connect must be told in exactly one line, so that it reads well in a script's
    // log.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
}

TEST(BrantelCtl, ListsReadsAndFillsTheFormsFields) {
    DemoSession s;
    s.Start();
    const std::string ctl = std::string(BRANTEL_CTL) + " " + s.brantel.SocketPath();
    int status = -1;
    // Taken before anything is typed. The first case hands it back to screen --since and expects
    // status 1 for an unchanged screen, so that case has to stay ahead of the fills.
    const std::string generation = ShellOutput(ctl + " generation", status);
    ASSERT_EQ(status, 0) << generation;
    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    // A fill prints the row and column where the cursor ends. Name starts at column 34 and "ACME
    // LTD" has 8 characters, hence 4 42; 1042 typed from column 17 gives 4 21. The reads that
    // follow depend on these two fills. The number in the first case is cut at its newline, which
    // would otherwise end the shell command early.
    const Case cases[] = {
        {"screen --since " + generation.substr(0, generation.find('\n')), 1, ""},
        {"fields", 0, "*  0  4 17   6 Customer no.     [      ]\n   1  4 34  30 Name "},
        {"fields --json", 0, "\"cursorField\":0"},
        {"fill --label Name 'ACME LTD'", 0, "4 42\n"},
        {"fill --field 0 1042 --key Up --timeout 5", 0, "4 21\n"},
        {"read --label Name", 0, "ACME LTD" + std::string(22, ' ') + "\n"},
        {"read --field 0", 0, "1042  \n"},
        {"read 4 3 1 12", 0, "Customer no.\n"},
        {"screen --since 0", 0, "  Customer no.  1042       Name  ACME LTD\n"},
        {"fill --label Discount 5", 2, "brantel-ctl: no field has the label \"Discount\""},
        {"fill --label Quantity 12345", 2, "holds 4"},
        {"read 25 1 2 1", 2, "not on the screen"},
        {"fill Name x", 2, "usage: brantel-ctl"},
        {"read --row 4", 2, "usage: brantel-ctl"},
    };
    for (const Case& c : cases) {
        const std::string out = ExpectCtl(ctl, c.args, c.status, c.output);
        if (c.output.empty()) {
            EXPECT_EQ(out, "") << c.args;
        }
    }
}

// A script starts BRANTEL and waits for its socket to answer: before the
// socket is there the wait goes on, to its time-out if nothing comes; once
// BRANTEL answers it ends at once.
TEST(BrantelCtl, WaitSocketWaitsUntilBrantelAnswers) {
    TempDir dir(TempDir::kStayOutside);
    // Bounded, should a wait never end.
    const std::string ctl = std::string("timeout 30 ") + BRANTEL_CTL + " " + dir.path + "/brantel.sock wait-socket";
    // The first wait times out with nothing there; the second starts then,
    // before BRANTEL does, and lasts until it answers.
    const std::string first = dir.path + "/first";
    // The first wait's exit status is written to a temporary name and then moved, so that the file
    // named first appears with its content complete. popen returns at once, and the second wait
    // runs in the same shell while the test goes on.
    FILE* waiter = popen((ctl + " --timeout 0.3 2>'" + first + ".err'; echo $? >'" + first + ".tmp'; mv '" + first +
                          ".tmp' '" + first + "'; " + ctl + " --timeout 20 2>&1; echo status $?")
                             .c_str(),
                         "r");
    ASSERT_TRUE(waiter);
    // BRANTEL is started only after this, so the first wait has surely run its time with nobody at
    // the path.
    ASSERT_TRUE(TmuxSession::Until([&] { return std::filesystem::exists(first); }, 60000));
    EXPECT_EQ(ReadFile(first), "1\n") << "timed out";
    const std::string err = ReadFile(first + ".err");
    EXPECT_NE(err.find("brantel-ctl: timed out: no BRANTEL answered at " + dir.path + "/brantel.sock"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;

    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "loopback"}});
    std::string out;
    char buffer[256];
    // Reads until the shell closes its end of the pipe, which happens when the second wait is
    // over. Its own timeout of 20 and the timeout 30 in front of it bound the loop. The output
    // must be the status line alone, so a wait that succeeds prints nothing.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, waiter)) > 0;) out.append(buffer, n);
    pclose(waiter);
    EXPECT_EQ(out, "status 0\n") << b.Output();

    int status = -1;
    // Even with a timeout of 0 the socket is tried once, so this is a way to ask whether a session
    // is there.
    out = ShellOutput(ctl + " --timeout 0", status);
    EXPECT_EQ(status, 0) << "answered at once: " << out;
    ControlClient(b.SocketPath()).Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    // The exit has to be complete before the last wait, or it could still reach the session that
    // is leaving.
    ASSERT_TRUE(b.Exited());
    out = ShellOutput(ctl + " --timeout 0.2", status);
    EXPECT_EQ(status, 1) << "BRANTEL has gone: " << out;
}

// The lines of text from the first line that starts with start to the
// first after it that starts with end (both left out).
std::vector<std::string> LinesBetween(const std::string& text, const std::string& start, const std::string& end) {
    std::vector<std::string> lines;
    bool in = false;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
        // The order of the three tests leaves both marker lines out. The end counts only once
        // inside, so ".SH EXAMPLE" can be the start although it also begins with the end, ".SH".
        // With no end the lines run to the end of the text; with no start the result is empty.
        if (in && line.rfind(end, 0) == 0) break;
        if (in) lines.push_back(line);
        if (!in && line.rfind(start, 0) == 0) in = true;
    }
    return lines;
}

// The README's example is the script's, and the script runs as a fresh
// clone has it, with only the build beside it: build/ need not be on PATH.
// Without brantel anywhere it says so at once.
TEST(BrantelCtl, TheReadmeExampleEntersAnOrderAndChecksTheReceipt) {
    const std::string script = ReadFile(BRANTEL_SOURCE_DIR "/scripts/ctl-example.sh");
    std::vector<std::string> example =
        LinesBetween(ReadFile(BRANTEL_SOURCE_DIR "/README.md"), "The example, `scripts/ctl-example.sh`", "Wait for");
    example.erase(std::remove_if(example.begin(), example.end(),
                                 [](const std::string& l) { return l.find_first_not_of(' ') == std::string::npos; }),
                  example.end());
    // Without this a changed heading in the README would give an empty list, and the loop below
    // would pass with nothing compared.
    ASSERT_GT(example.size(), 10u) << "the README's example is not where it was";
    size_t at = 0;
    for (const std::string& line : example) {
        if (line.rfind("    ", 0) != 0) continue;  // the text around it
        // The search goes on from where the previous line was found, which is what holds the lines
        // to the script's order. The four spaces of indentation are cut off, and the newline added
        // makes the match reach the end of the script's line.
        at = script.find(line.substr(4) + "\n", at);
        EXPECT_NE(at, std::string::npos) << "not in the script, or not in its order: " << line;
        if (at == std::string::npos) break;
    }

    const std::string built = std::filesystem::path(BRANTEL_BINARY).parent_path().string();
    struct Case {
        const char* what;
        bool build;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"the build beside it", true, 0, "ctl-example: the receipt was printed\n"},
        {"no build and none on PATH", false, 1, "ctl-example: brantel not found in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir clone(TempDir::kStayOutside);
        std::filesystem::create_directory(clone / "scripts");
        std::filesystem::copy_file(BRANTEL_SOURCE_DIR "/scripts/ctl-example.sh", clone / "scripts/ctl-example.sh");
        // A link is enough to look like a build directory beside the scripts, and in the second
        // case its absence is the whole difference.
        if (c.build) std::filesystem::create_directory_symlink(built, clone / "build");
        int status = -1;
        // Run from / with a bare PATH, so the script can find the programs only by way of its own
        // location.
        std::string out = RunAlone("cd / && PATH=/usr/bin:/bin " + clone.path + "/scripts/ctl-example.sh", status);
        EXPECT_EQ(status, c.status) << out;
        // The output must begin with the text, not merely contain it, so nothing may be printed
        // before it. In the second case the message goes on with a path that differs from run to
        // run.
        EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    }
}

// brantel-ctl(1)'s example, as the man page shows it, in a shell.
TEST(BrantelCtl, TheManPageExampleRuns) {
    std::string section, example;
    for (const std::string& line : LinesBetween(ReadFile(BRANTEL_SOURCE_DIR "/doc/brantel-ctl.1"), ".SH EXAMPLE", ".SH"))
        (section += line) += '\n';
    // The lines shown as they are, with roff's escapes for \ and - read.
    for (std::string line : LinesBetween(section, ".nf", ".fi")) {
        // erase takes the backslash away, and replace then looks at the character that has moved
        // into its place: an e becomes a backslash, anything else stays, so \- turns into - and \e
        // into \. Stepping e on past the result keeps a backslash just made from being read as
        // another escape.
        for (size_t e = 0; (e = line.find('\\', e)) != std::string::npos; ++e)
            line.erase(e, 1).replace(e, 1, line.compare(e, 1, "e") == 0 ? "\\" : line.substr(e, 1));
        (example += line) += '\n';
    }
    // Guards against a man page whose section or markers have changed: an empty script would run
    // and succeed.
    ASSERT_NE(example.find("brantel-ctl"), std::string::npos) << "no example";
    TempDir dir(TempDir::kStayOutside);
    WriteFile(dir / "example.sh", example);
    const std::string built = std::filesystem::path(BRANTEL_BINARY).parent_path().string();
    int status = -1;
    std::string out =
        RunAlone("cd / && TMPDIR='" + dir.path + "' PATH='" + built + "':/usr/bin:/bin sh -e " + dir.path + "/example.sh", status);
    EXPECT_EQ(status, 0) << example << out;
    EXPECT_NE(out.find("Customer no.  1042"), std::string::npos) << out;
}

// The argument 9 stands where the usage line has the port. The start must fail with status 1 and
// print its usage although no terminal is there to show it on.
TEST(Headless, RunsWithNoTerminalAndWritesItsUsageToStandardOutput) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_CONTROL", ""}, {"BRANTEL_COM1", "loopback"}}, {"9"});
    ASSERT_TRUE(b.Exited());
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.Output().find("BRANTEL [port [speed"), std::string::npos) << b.Output();
}

// With BRANTEL_PACE set to free the same dialogue runs without the usual pacing. F3's long list is
// the load, and the return to the form with its entry intact shows that the screen still follows
// the host afterwards.
TEST(Headless, AnUnpacedLineCarriesTheWholeSession) {
    DemoSession s(std::map<std::string, std::string>{{"BRANTEL_PACE", "free"}});
    s.Start();
    s.Field("1042", 4, 34);
    s.Ask({{"request", "key"}, {"names", {"F3"}}});
    json r = s.Ask({{"request", "wait"}, {"text", "240 stock lines"}});
    EXPECT_FALSE(r["timedOut"].get<bool>());
    // The list numbers its lines, so 0240 on row 23 is the last of the 240.
    EXPECT_EQ(ScreenText(r["screen"], 23, 1, 4), "0240") << "every line came, none lost";
    s.Ask({{"request", "key"}, {"names", {"Space"}}});
    r = s.Ask({{"request", "wait"}, {"text", "1042"}, {"row", 4}, {"col", 17}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << "the form again, as it was";
}

// The socket beside the user's terminal: what a program types shows there,
// and what the user types shows to the program.
TEST(ControlSocket, WorksBesideTheUsersTerminal) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir(TempDir::kStayOutside);
    const std::string sock = dir.path + "/brantel.sock";
    // tmux runs a shell line: BRANTEL with its settings, then its exit status written to a file.
    // Everything that may hold a space or a quote goes through Quote, as the shell reads it once
    // more.
    TmuxSession t("control", "BRANTEL_CONTROL=" + TmuxSession::Quote(sock) + " BRANTEL_COM1=exec:" +
                                 TmuxSession::Quote(BRANTEL_DEMO_HOST) + " " + TmuxSession::Quote(BRANTEL_BINARY) +
                                 "; echo $? > " + TmuxSession::Quote(dir.path + "/exit.status"));
    ASSERT_TRUE(t.WaitForText("Fill in the order")) << t.Capture();
    ControlClient c(sock);
    ASSERT_TRUE(c.Connected());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"cursor", {{"row", 4}, {"col", 17}}}})["timedOut"].get<bool>());
    c.Ask({{"request", "type"}, {"text", "77"}});
    EXPECT_TRUE(t.WaitForRow(4, "  Customer no.  77")) << t.Capture();
    // These keys come from the terminal's side. The wait below wants 7788 in one field, so both
    // sources must type at the same cursor, and the socket's client must see what it did not type
    // itself.
    t.Literal("88");
    json r = c.Ask({{"request", "wait"}, {"text", "7788"}, {"row", 4}, {"col", 17}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r["screen"]["rows"][3];
    c.Ask({{"request", "hold"}, {"key", "Alt"}});
    EXPECT_TRUE(t.WaitForRow(25, "Capture  Dial  dEbug")) << t.Capture();
    c.Ask({{"request", "release"}, {"key", "Alt"}});
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    // tmux may see the output end before it knows the status: the shell tells it.
    EXPECT_TRUE(TmuxSession::Until([&] { return !ReadFile(dir.path + "/exit.status").empty(); }, 10000)) << t.Capture();
    EXPECT_EQ(ReadFile(dir.path + "/exit.status"), "0\n");
    EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(Headless, CtrlBreakAndPrintScreenByName) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", "loopback"},
                                 {"BRANTEL_LPT1", dir.path + "/printer.txt"},
                                 {"BRANTEL_JOURNAL", dir.path + "/journal"}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    c.Ask({{"request", "type"}, {"text", "LOOPED BACK"}});  // the plug sends it back to the screen
    // The text has to be on the screen before PrintScreen is pressed, since what is looked for in
    // the printer's file is a copy of the screen.
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "LOOPED BACK"}})["timedOut"].get<bool>());
    EXPECT_TRUE(c.Ask({{"request", "key"}, {"names", {"Ctrl-Break", "PrintScreen"}}})["ok"].get<bool>());
    // Gives the break time to end and the printing time to finish before Alt-X. The journal must
    // show both the start, break 1, and the end, break 0, and it is read only after the program
    // has gone.
    c.Ask({{"request", "quiet"}, {"ms", 800}});
    c.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    ASSERT_TRUE(b.Exited());
    const std::string journal = ReadFile(dir.path + "/journal");
    EXPECT_NE(journal.find(" COM1 break 1\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find(" COM1 break 0\n"), std::string::npos) << journal;
    EXPECT_NE(ReadFile(dir.path + "/printer.txt").find("LOOPED BACK"), std::string::npos) << "the screen was printed";
}
