// brantel-ctl: one request to a running BRANTEL's control socket, for
// shell scripts, a wait for the socket to answer, or the events of a
// subscription. Exit status 0 when done, 1 when a wait timed out, 2 on an
// error (with a one-line reason on standard error), 3 when the line went
// away during a wait.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/key_names.h"

namespace {

using nlohmann::json;

constexpr int kTimedOut = 1;
constexpr int kError = 2;
constexpr int kLineGone = 3;

const char* const kUsage =
    "usage: brantel-ctl SOCKET wait-socket [--timeout S]\n"
    "       brantel-ctl SOCKET screen [--json] [--since G]\n"
    "       brantel-ctl SOCKET generation\n"
    "       brantel-ctl SOCKET fields [--json]\n"
    "       brantel-ctl SOCKET read R C ROWS COLS | read --field N | read --label LABEL\n"
    "       brantel-ctl SOCKET fill --field N|--label LABEL TEXT [--key NAME] [--timeout S]\n"
    "       brantel-ctl SOCKET type TEXT\n"
    "       brantel-ctl SOCKET key NAME...\n"
    "       brantel-ctl SOCKET hold|release Alt|Shift|Ctrl|Ctrl-Shift...\n"
    "       brantel-ctl SOCKET wait TEXT [--row R --col C] [--timeout S]\n"
    "       brantel-ctl SOCKET wait --cursor R C [--timeout S]\n"
    "       brantel-ctl SOCKET wait --ready [--quiet MS] [--stable MS] [--timeout S]\n"
    "       brantel-ctl SOCKET wait --change GENERATION | --field [N | --at R C | --label LABEL]\n"
    "                              | --regex PATTERN [--area R C ROWS COLS]\n"
    "                              | --carrier up|down [--port N] | --printer-idle\n"
    "                              | --line-quiet MS   [--stable MS] [--timeout S]\n"
    "       brantel-ctl SOCKET quiet MS [--timeout S]\n"
    "       brantel-ctl SOCKET subscribe [--count N] [KIND...]\n"
    "       brantel-ctl SOCKET snapshot PATH [--no-png]\n"
    "       brantel-ctl SOCKET break|hangup\n"
    "       brantel-ctl SOCKET dial NUMBER\n"
    "       brantel-ctl SOCKET web\n";

// Ends the process with status 2, so code after a call can rely on the check having passed;
// descriptors still open are left for the exit to close.
[[noreturn]] void Fail(const std::string& why) {
    fprintf(stderr, "brantel-ctl: %s\n", why.c_str());
    exit(kError);
}

// The names `key` takes, as the control server knows them, wrapped.
void KeyNamesHelp(FILE* out) {
    // Modifier prefixes are listed without commas. The whole text is built first and wrapped
    // below, so new entries in either table need no layout work here.
    std::string text = "NAME is one character or";
    for (const frontend::KeyName& k : frontend::kKeyNames) (text += ' ') += std::string(k.name) + ',';
    text += " after any of";
    for (const frontend::KeyModifierName& m : frontend::kKeyModifierNames) (text += ' ') += m.prefix;
    text += " (Shift-F1, Alt-X, Ctrl-Home)";
    size_t column = 0;
    // Each turn takes one word up to the next space. After the last word start is size() + 1,
    // which ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const size_t length = end - start;
        // The 1 is the space before the word: at column 69 a six-letter word ends at 76 and stays,
        // at column 70 it would end at 77 and goes to a new line. The two spaces of indent count
        // as column 2.
        if (column > 0 && column + 1 + length > 76) {
            fputs("\n  ", out);
            column = 2;
        } else if (column > 0) {
            fputc(' ', out);
            ++column;
        }
        fwrite(text.data() + start, 1, length, out);
        column += length;
        start = end + 1;
    }
    fputc('\n', out);
}

[[noreturn]] void Usage() {
    fputs(kUsage, stderr);
    KeyNamesHelp(stderr);
    exit(kError);
}

// strtol stops at the first character it can't use, so "12x" leaves end on the x and is refused.
// The empty string needs its own test, because there *end is already the terminator, and errno
// catches values too large for a long. Zero is accepted; what names the value in the message.
long Number(const std::string& s, const char* what) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || v < 0) Fail(std::string("not a ") + what + ": " + s);
    return v;
}

// Fractions are accepted, so 0.5 is half a second. strtod also reads "inf" and "nan" and turns an
// overflow into infinity; isfinite refuses all three, which is why errno isn't looked at here.
double Seconds(const std::string& s) {
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (s.empty() || *end || !std::isfinite(v) || v < 0) Fail("not a number of seconds: " + s);
    return v;
}

// A connection to the socket at path, or -1 with errno set.
int Connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below takes the terminating zero
    // along.
    if (path.size() >= sizeof addr.sun_path) Fail("socket path too long: " + path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail(std::string("cannot make a socket: ") + strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // close may change errno, and callers need the one from connect: WaitSocket decides on it
    // whether to try again, Ask and Subscribe print it.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
}

// Sends one request on fd as a line; false, with why set, when it could not.
bool SendRequest(int fd, const json& request, std::string& why) {
    // dump without an indent writes one line and escapes newlines inside strings, so the newline
    // added here is the only one and ends the request.
    const std::string line = request.dump() + "\n";
    for (size_t done = 0; done < line.size();) {
        // With MSG_NOSIGNAL a closed peer gives an error that can be reported, where a plain send
        // would end the process by SIGPIPE. send may take only part of the line; done marks where
        // the next call goes on.
        ssize_t n = send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::string("cannot send the request: ") + strerror(errno);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Sends one request on fd and gives its reply line, waiting up to limitMs
// for it; closes fd. Empty, with why set, when none came.
std::string Exchange(int fd, const json& request, int limitMs, std::string& why) {
    // From here on fd belongs to this function, and each way out closes it.
    if (!SendRequest(fd, request, why)) {
        close(fd);
        return "";
    }
    std::string reply;
    char buffer[65536];
    // A reply may come in several pieces, so reading goes on until a newline has arrived.
    while (reply.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, limitMs);
        if (r < 0 && errno == EINTR) continue;
        // When poll timed out, recv is not called and n is 0, which joins the path for a closed
        // connection; r then tells the two apart for the message.
        ssize_t n = r > 0 ? recv(fd, buffer, sizeof buffer, 0) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = r == 0 ? "no reply from BRANTEL" : "BRANTEL closed the connection";
            close(fd);
            return "";
        }
        reply.append(buffer, size_t(n));
    }
    close(fd);
    return reply.substr(0, reply.find('\n'));
}

// Sends one request and gives its reply; waits up to limitMs for it.
json Ask(const std::string& path, const json& request, int limitMs) {
    // Each failure on the way, a refusal by the server included, goes to Fail, so a caller gets an
    // object whose ok is true and needs no checks of its own for errors.
    int fd = Connect(path);
    if (fd < 0) Fail("cannot connect to " + path + ": " + strerror(errno));
    std::string why;
    std::string line = Exchange(fd, request, limitMs, why);
    if (line.empty()) Fail(why);
    // The false makes a parse error give a discarded value instead of an exception. The object
    // test must come before value(), which throws on other types.
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) Fail("a reply that is not JSON");
    if (!j.value("ok", false)) Fail(j.value("error", std::string("the request failed")));
    return j;
}

// Waits until a BRANTEL answers at path (a screen request answered), for
// a script that has just started it: the socket may not be there yet, or
// be there before it is listened on. Other failures end it at once.
int WaitSocket(const std::string& path, double timeout) {
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the deadline right when the system time is set. Microseconds keep the
    // fraction: 0.25 s becomes 250000.
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(int64_t(timeout * 1e6));
    for (;;) {
        // Taken before the attempt and tested after it, so a time-out of 0 still makes one
        // attempt.
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        int fd = Connect(path);
        if (fd >= 0) {
            std::string why;
            // The reply gets at least 100 ms, even at the deadline. A failed exchange gives an
            // empty string, which parses to a discarded value, fails the object test and leads to
            // another attempt.
            json j = json::parse(Exchange(fd, {{"request", "screen"}}, int(std::max<int64_t>(left, 100)), why),
                                 nullptr, false);
            if (j.is_object() && j.value("ok", false)) return 0;
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            Fail("cannot connect to " + path + ": " + strerror(errno));
        }
        if (left <= 0) {
            fprintf(stderr, "brantel-ctl: timed out: no BRANTEL answered at %s within %g s\n", path.c_str(), timeout);
            return kTimedOut;
        }
        // Sleeps 20 ms, or just what is left: with 7 ms to go it sleeps 7, and the next turn makes
        // the last attempt at the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 20)));
    }
}

// A field named by --field N or --label LABEL at args[at], into request.
bool TakeField(const std::vector<std::string>& args, size_t at, json& request) {
    // False means the option is another one or lacks its value, and callers answer with the usage
    // text. Nothing is removed from args, so callers check the total count themselves: 2 for read,
    // 3 for fill.
    if (args.size() < at + 2) return false;
    if (args[at] == "--field")
        request["field"] = Number(args[at + 1], "field index");
    else if (args[at] == "--label")
        request["label"] = args[at + 1];
    else
        return false;
    return true;
}

// One field a line: index, row, column, length, label and the text in
// brackets; the cursor's field marked with '*'.
void PrintFields(const json& reply) {
    for (const json& f : reply["fields"]) {
        // Compared as JSON values, so a null cursorField marks no field.
        const bool here = reply["cursorField"] == f["index"];
        printf("%c%3d %2d %2d %3d %-16s [%s]\n", here ? '*' : ' ', f["index"].get<int>(), f["row"].get<int>(),
               f["col"].get<int>(), f["length"].get<int>(), f["label"].get<std::string>().c_str(),
               f["text"].get<std::string>().c_str());
    }
}

// Subscribes on one connection and writes each event, a JSON line, to
// standard output as it comes, until BRANTEL closes the connection or
// count events (when not 0) have come.
int Subscribe(const std::string& path, const json& request, long count) {
    // The first line to come back answers the request itself; the lines after it are events. Only
    // events are printed and counted.
    int fd = Connect(path);
    if (fd < 0) Fail("cannot connect to " + path + ": " + strerror(errno));
    std::string why;
    if (!SendRequest(fd, request, why)) Fail(why);
    // Holds what has been received but not yet handled: one recv may bring part of a line or
    // several lines, so a line is cut off only once its newline is there.
    std::string in;
    char buffer[65536];
    bool answered = false;
    for (long seen = 0; count == 0 || seen < count;) {
        size_t nl = in.find('\n');
        if (nl == std::string::npos) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            // A close by the other side is a normal end with status 0, also before count events
            // have come. A line without its newline is not printed.
            if (n <= 0) break;
            in.append(buffer, size_t(n));
            continue;
        }
        const std::string text = in.substr(0, nl);
        in.erase(0, nl + 1);
        if (!answered) {
            json j = json::parse(text, nullptr, false);
            if (!j.is_object() || !j.value("ok", false)) Fail(j.is_object() ? j.value("error", std::string("refused")) : "a reply that is not JSON");
            answered = true;
            continue;
        }
        printf("%s\n", text.c_str());
        // Standard output to a pipe is buffered in blocks; without the flush a script would see
        // events late and in bunches.
        fflush(stdout);
        ++seen;
    }
    close(fd);
    return 0;
}

void PrintRows(const json& screen) {
    for (const json& row : screen["rows"]) {
        std::string text = row.get<std::string>();
        // "AB  " has its last non-blank at 1 and is cut from 2. In a blank row nothing is found,
        // and npos + 1 wraps to 0, which erases the whole text; the row still prints as an empty
        // line, so line numbers match screen rows.
        text.erase(text.find_last_not_of(' ') + 1);
        printf("%s\n", text.c_str());
    }
}

}  // namespace

// The first chain of branches turns the arguments into members of request, and wrong usage ends
// there before any connection is made. One Ask follows, and the second chain prints its reply by
// command. wait-socket and subscribe return from their own branches, as they do their own
// exchange.
int main(int argc, char** argv) {
    if (argc < 3) Usage();
    const std::string path = argv[1], command = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    json request = {{"request", command}};
    // Commands that take no --timeout keep this value too, and it sets how long their reply is
    // waited for.
    double timeout = 10;
    // Takes --timeout and its value out of args wherever they stand, so the count checks after it
    // see only the command's own arguments. It must therefore be called before them. The request
    // gets the time in ms, 2.5 becoming 2500, also when the default holds.
    auto takeTimeout = [&]() {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--timeout") {
                if (i + 1 >= args.size()) Usage();
                timeout = Seconds(args[i + 1]);
                args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
                break;
            }
        }
        request["timeout"] = int64_t(timeout * 1000);
    };
    bool asJson = false;
    if (command == "wait-socket") {
        takeTimeout();
        if (!args.empty()) Usage();
        return WaitSocket(path, timeout);
    } else if (command == "screen") {
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--json")
                asJson = true;
            else if (args[i] == "--since" && i + 1 < args.size())
                request["since"] = Number(args[++i], "generation");
            else
                Usage();
        }
    } else if (command == "generation") {
        if (!args.empty()) Usage();
        // There is no request of this name: the number is taken from the reply to a screen
        // request.
        request["request"] = "screen";
    } else if (command == "fields") {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "--json")) Usage();
        asJson = args.size() == 1;
    } else if (command == "read") {
        // The count tells the forms apart: four arguments are a rectangle, two are a field option
        // with its value.
        if (args.size() == 4) {
            request["row"] = Number(args[0], "row");
            request["col"] = Number(args[1], "column");
            request["rows"] = Number(args[2], "number of rows");
            request["cols"] = Number(args[3], "number of columns");
        } else if (args.size() != 2 || !TakeField(args, 0, request)) {
            Usage();
        }
    } else if (command == "fill") {
        takeTimeout();
        // The bound leaves a --key without a value in args, where the count check below refuses
        // it. In `--field 2 TEXT --key NAME --timeout 5`, the time-out goes first, then the key,
        // and the three left are option, value and text.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--key") {
                request["key"] = args[i + 1];
                args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
                break;
            }
        }
        if (args.size() != 3 || !TakeField(args, 0, request)) Usage();
        request["text"] = args[2];
    } else if (command == "type") {
        if (args.size() != 1) Usage();
        request["text"] = args[0];
    } else if (command == "key") {
        if (args.empty()) Usage();
        // An array, also for a single name.
        request["names"] = args;
    } else if (command == "hold" || command == "release") {
        if (args.size() != 1) Usage();
        request["key"] = args[0];
    } else if (command == "wait") {
        takeTimeout();
        // An option with its values, taken out of args; false when not given.
        auto take = [&args](const char* option, size_t values, std::vector<std::string>& out) {
            // The option may stand anywhere, but its values must follow it directly; too few of
            // them end in the usage text. On success out is overwritten, so v has to be used
            // before the next take.
            auto it = std::find(args.begin(), args.end(), option);
            if (it == args.end()) return false;
            if (size_t(args.end() - it) < values + 1) Usage();
            out.assign(it + 1, it + 1 + long(values));
            args.erase(it, it + 1 + long(values));
            return true;
        };
        std::vector<std::string> v;
        // Taken before the conditions, so it goes with each form of wait, plain text and --cursor
        // included.
        if (take("--stable", 1, v)) request["stable"] = Number(v[0], "number of ms");
        bool named = true;  // a condition named by its option
        // The first condition found in this order wins, and its secondary options are looked for
        // only in its branch. A second condition, or an option of another one, stays in args and
        // is refused below.
        if (take("--ready", 0, v)) {
            request["ready"] = true;
            if (take("--quiet", 1, v)) request["ms"] = Number(v[0], "number of ms");
        } else if (take("--change", 1, v)) {
            request["change"] = Number(v[0], "generation");
        } else if (take("--field", 0, v)) {
            // The plain true stands unless a position, a label or an index replaces it.
            request["field"] = true;
            if (take("--at", 2, v))
                request["field"] = {{"row", Number(v[0], "row")}, {"col", Number(v[1], "column")}};
            else if (take("--label", 1, v))
                request["field"] = {{"label", v[0]}};
            else if (args.size() == 1) {
                // The index has no option of its own, so it is what remains when all else is
                // taken; args is cleared to pass the check for leftovers.
                request["field"] = Number(args[0], "field index");
                args.clear();
            }
        } else if (take("--regex", 1, v)) {
            request["regex"] = v[0];
            if (take("--area", 4, v))
                request["area"] = {{"row", Number(v[0], "row")}, {"col", Number(v[1], "column")},
                                   {"rows", Number(v[2], "number of rows")}, {"cols", Number(v[3], "number of columns")}};
        } else if (take("--carrier", 1, v)) {
            request["carrier"] = v[0];
            if (take("--port", 1, v)) request["port"] = Number(v[0], "port");
        } else if (take("--printer-idle", 0, v)) {
            request["printer"] = "idle";
        } else if (take("--line-quiet", 1, v)) {
            request["line"] = "quiet";
            // The same member as for --quiet; the line member tells the two requests apart.
            request["ms"] = Number(v[0], "number of ms");
        } else {
            named = false;
        }
        if (named) {
            // A named condition must have used up all the arguments by now.
            if (!args.empty()) Usage();
        } else if (args.size() == 3 && args[0] == "--cursor") {
            // Unlike the options above, --cursor is known by its place: it must come first, with
            // exactly its two values after it.
            request["cursor"] = {{"row", Number(args[1], "row")}, {"col", Number(args[2], "column")}};
        } else if (args.size() == 1 || args.size() == 5) {
            // One argument is the text alone, five are the text and its place. args is left as it
            // is, because the time-out message below prints args[0].
            request["text"] = args[0];
            if (args.size() == 5) {
                // The order is fixed, --row before --col.
                if (args[1] != "--row" || args[3] != "--col") Usage();
                request["row"] = Number(args[2], "row");
                request["col"] = Number(args[4], "column");
            }
        } else {
            Usage();
        }
    } else if (command == "quiet") {
        takeTimeout();
        if (args.size() != 1) Usage();
        request["ms"] = Number(args[0], "number of ms");
    } else if (command == "break" || command == "hangup" || command == "web") {
        if (!args.empty()) Usage();
    } else if (command == "dial") {
        if (args.size() != 1) Usage();
        request["number"] = args[0];
    } else if (command == "snapshot") {
        if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--no-png")) Usage();
        // BRANTEL may run in another directory: a relative path is this one's.
        std::string base = args[0];
        if (!base.empty() && base[0] != '/') {
            // With a null buffer getcwd allocates the result, which is freed here. If it fails,
            // the path is sent as given. From /tmp, "a" becomes "/tmp/a".
            if (char* cwd = getcwd(nullptr, 0)) {
                base = std::string(cwd) + "/" + base;
                free(cwd);
            }
        }
        request["path"] = base;
        // The check above lets only --no-png be a second argument, so the count alone decides.
        request["png"] = args.size() == 1;
    } else if (command == "subscribe") {
        long count = 0;
        // --count is known only in front of the kinds. Without it, or with 0, there is no limit.
        if (args.size() >= 2 && args[0] == "--count") {
            count = Number(args[1], "number of events");
            args.erase(args.begin(), args.begin() + 2);
        }
        // With no kinds given the member is left out, not sent as an empty list.
        if (!args.empty()) request["events"] = args;
        return Subscribe(path, request, count);
    } else {
        Usage();
    }
    // A wait gets its answer when its time is up; a little more for the reply.
    const int limitMs = int(timeout * 1000) + 5000;
    json reply = Ask(path, request, limitMs);
    // A reply without the member counts as changed, so the screen is printed.
    if (command == "screen" && !reply.value("changed", true)) {
        return kTimedOut;  // nothing changed since that generation: nothing to show
    } else if (command == "generation") {
        // The cast makes the argument match %llu on platforms where uint64_t is an unsigned long.
        printf("%llu\n", static_cast<unsigned long long>(reply["generation"].get<uint64_t>()));
    } else if (command == "fields") {
        if (asJson)
            printf("%s\n", reply.dump().c_str());
        else
            PrintFields(reply);
    } else if (command == "read") {
        printf("%s\n", reply["text"].get<std::string>().c_str());
    } else if (command == "fill") {
        printf("%d %d\n", reply["cursor"]["row"].get<int>(), reply["cursor"]["col"].get<int>());
    } else if (command == "screen") {
        if (asJson)
            printf("%s\n", reply["screen"].dump().c_str());
        else
            PrintRows(reply["screen"]);
    } else if (command == "web") {
        // The order of the two lines is what a script relies on to tell them apart.
        printf("%s\n%s\n", reply["url"].get<std::string>().c_str(), reply["watchOnlyUrl"].get<std::string>().c_str());
    } else if (command == "snapshot") {
        // The paths come in this order, and a kind that the reply lacks gives no line.
        for (const char* kind : {"png", "text", "json"})
            if (reply["files"].contains(kind)) printf("%s\n", reply["files"][kind].get<std::string>().c_str());
    } else if ((command == "wait" || command == "quiet") && reply.value("lineGone", false)) {
        // Tested before the time-out, so a reply that has both members gives status 3.
        fprintf(stderr, "brantel-ctl: %s\n", reply.value("failed", std::string("the line went away")).c_str());
        return kLineGone;
    } else if ((command == "wait" || command == "quiet") && reply.value("timedOut", false)) {
        // args[0] may be used only for quiet and for a wait on plain text, the forms that keep it.
        // The other waits have no text member and may have emptied args, so their message comes
        // from the reply.
        if (command == "quiet")
            fprintf(stderr, "brantel-ctl: timed out: the screen or the line did not stay quiet for %s ms\n",
                    args[0].c_str());
        else if (request.contains("text"))
            fprintf(stderr, "brantel-ctl: timed out waiting for \"%s\"\n", args[0].c_str());
        else
            fprintf(stderr, "brantel-ctl: timed out: %s\n", reply.value("failed", std::string("the wait was not met")).c_str());
        return kTimedOut;
    } else if (command == "wait" && reply.contains("match")) {
        // Printed as JSON, a string with its quotes. Commands with no branch here print nothing,
        // and success is seen from the status alone.
        printf("%s\n", reply["match"].dump().c_str());
    }
    return 0;
}
