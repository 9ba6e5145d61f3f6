#include "host/boot.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/control/control_server.h"
#include "frontend/control/snapshot.h"
#include "host/dos_posix.h"
#include "host/event_loop.h"
#include "host/lines/journal.h"
#include "host/lines/line_tap.h"
#include "host/lines/line_factory.h"
#include "pc/ascii.h"
#include "pc/cp437.h"
#include "pc/line.h"
#include "frontend/headless_frontend.h"
#include "frontend/modules.h"
#include "frontend/terminal/colour_detection.h"
#include "frontend/terminal/terminal_frontend.h"
#include <unistd.h>

extern char** environ;

namespace host {

bool ParseDisplay(const std::string& value, pc::DisplayAdapter& adapter, int& mode) {
    using pc::DisplayAdapter, pc::kModeCO80, pc::kFont8x8, pc::kModeMono;
    struct Entry {
        const char* name;
        DisplayAdapter adapter;
        int mode;
    };
    static const Entry kDisplays[] = {
        {"vga", DisplayAdapter::Vga, kModeCO80},
        {"vga50", DisplayAdapter::Vga, kModeCO80 + kFont8x8},
        {"ega", DisplayAdapter::Ega, kModeCO80},
        {"ega43", DisplayAdapter::Ega, kModeCO80 + kFont8x8},
        {"mono", DisplayAdapter::Mono, kModeMono},
    };
    for (const Entry& e : kDisplays) {
        if (value == e.name) {
            adapter = e.adapter;
            mode = e.mode;
            return true;
        }
    }
    return false;
}

void WirePorts(pc::Machine& machine, const std::map<std::string, std::string>& env, const LineWrapper& wrap) {
    for (int port = 1; port <= 4; ++port) {
        std::string var = "BRANTEL_COM" + std::to_string(port);
        auto it = env.find(var);
        std::string value = it != env.end() ? it->second : (port == 1 ? "modem" : "none");
        std::string reason;
        auto line = host::lines::MakeLineBackEnd(value, reason);
        if (!line) {
            if (!reason.empty())
                fprintf(stderr, "brantel: %s=%s: %s; COM%d has no UART\n", var.c_str(), value.c_str(),
                        reason.c_str(), port);
            continue;
        }
        if (wrap) line = wrap(port, std::move(line));
        machine.WirePort(port, std::move(line));
    }
}

namespace {

// ---- scripting: headless, the control socket, the journal, the pace -------------------

std::string EnvValue(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it != env.end() ? it->second : std::string();
}

// The control server hears the lines through the tap on each far side.
class ControlLineListener final : public host::lines::LineListener {
public:
    explicit ControlLineListener(control::ControlServer& server) : server_(server) {}
    void LineBytes(int port, bool, const uint8_t*, size_t) override { server_.LineActive(port); }
    void LineControl(int port, bool dtr, bool rts) override { server_.LineControl(port, dtr, rts); }
    void LineBreak(int port, bool) override { server_.LineActive(port); }
    void LineCarrier(int port, bool dcd) override { server_.LineCarrier(port, dcd); }

private:
    control::ControlServer& server_;
};

// The pace the far sides set: free when BRANTEL_PACE says so (told on
// standard error when it says something else).
bool FreePaceAsked(const std::map<std::string, std::string>& env) {
    std::string pace = EnvValue(env, "BRANTEL_PACE");
    const bool free = pace == "free";
    if (!pace.empty() && !free && pace != "line")
        fprintf(stderr, "brantel: BRANTEL_PACE=%s is not a pace (line, free); using line\n", pace.c_str());
    return free;
}

// What a session driven by programs adds beside the PC; each part only
// when its variable asks for it.
struct Scripting {
    bool freePace = false;
    std::unique_ptr<host::lines::Journal> journal;
    std::unique_ptr<control::ControlServer> control;
    std::unique_ptr<ControlLineListener> controlLines;
    std::unique_ptr<control::ScreenTrace> trace;

    // False (with the reason told on standard error) when a part that was
    // asked for cannot be had; nothing has been changed then.
    bool Open(const std::map<std::string, std::string>& env, pc::Machine& machine, control::ProgramReader reader) {
        std::string reason;
        if (std::string path = EnvValue(env, "BRANTEL_CONTROL"); !path.empty()) {
            control = control::ControlServer::Open(path, machine, reader, reason);
            if (!control) {
                fprintf(stderr, "brantel: BRANTEL_CONTROL=%s: %s\n", path.c_str(), reason.c_str());
                return false;
            }
            controlLines = std::make_unique<ControlLineListener>(*control);
        }
        if (std::string dir = EnvValue(env, "BRANTEL_SCREENTRACE"); !dir.empty()) {
            trace = control::ScreenTrace::Open(dir, EnvValue(env, "BRANTEL_SCREENTRACE_PNG") == "1", machine, reader,
                                               reason);
            if (!trace) {
                fprintf(stderr, "brantel: BRANTEL_SCREENTRACE=%s: %s\n", dir.c_str(), reason.c_str());
                controlLines.reset();
                control.reset();
                return false;
            }
        }
        if (std::string path = EnvValue(env, "BRANTEL_JOURNAL"); !path.empty()) {
            journal = host::lines::Journal::Open(path, machine.GetClock(), reason);
            if (!journal) {
                fprintf(stderr, "brantel: BRANTEL_JOURNAL=%s: %s\n", path.c_str(), reason.c_str());
                trace.reset();
                controlLines.reset();
                control.reset();
                return false;
            }
        }
        return true;
    }

    LineWrapper Lines(pc::Machine& machine) {
        if (!journal && !control && !freePace) return {};
        return [this, &machine](int port, std::unique_ptr<pc::LineBackEnd> line) -> std::unique_ptr<pc::LineBackEnd> {
            line->AttachClock(&machine.GetClock());
            auto tapped = std::make_unique<host::lines::TappedLine>(port, std::move(line));
            if (journal) tapped->AddListener(journal.get());
            if (controlLines) tapped->AddListener(controlLines.get());
            // With no bit times nothing is in flight: the far side heeds the
            // serial driver's XOFF (DC3) and XON (DC1) the moment they leave,
            // or a fast host would overrun its receive ring.
            if (freePace) tapped->StopAtOnce(ascii::XOFF, ascii::XON);
            return tapped;
        };
    }
};

}  // namespace

// The leak checker of a sanitizer build reads this from the executable: the
// window module's D-Bus, which SDL opens, keeps a buffer for the life of the
// process that nothing points to. Weak, so that a program linking the window
// front end itself keeps its own.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// The window front end lives in a module of its own: SDL2 and its
// libraries are mapped only for it.
std::unique_ptr<pc::FrontEnd> LoadWindowFrontEnd(pc::DisplayAdapter adapter, const std::map<std::string, std::string>& env,
                                             std::string& why) {
    using Make = pc::FrontEnd* (*)(pc::DisplayAdapter, const std::map<std::string, std::string>*, std::string*);
    auto make = reinterpret_cast<Make>(frontend::ModuleEntry("brantel-window.so", "BrantelMakeWindowFrontEnd", why));
    if (!make) {
        why = "the window front end (built when SDL2 is installed): " + why;
        return nullptr;
    }
    return std::unique_ptr<pc::FrontEnd>(make(adapter, &env, &why));
}

// The web server lives in a module of its own too: libwebsockets, libuv
// and the TLS libraries behind them are mapped only when BRANTEL_WEB asks.
std::unique_ptr<pc::EventSource> OpenWebServer(const std::string& where, pc::Machine& machine, std::string& why,
                                               std::string& url, std::string& watchOnlyUrl) {
    using Open = pc::EventSource* (*)(const std::string*, pc::Machine*, std::string*, std::string*, std::string*);
    auto open = reinterpret_cast<Open>(frontend::ModuleEntry("brantel-web.so", "BrantelOpenWebServer", why));
    if (!open) {
        why = "the browser front end: " + why;
        return nullptr;
    }
    return std::unique_ptr<pc::EventSource>(open(&where, &machine, &why, &url, &watchOnlyUrl));
}

}  // namespace

int PowerOn(int argc, char** argv, ProgramEntry program, control::ProgramReader reader) {
    using pc::DisplayAdapter;
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    const std::string frontEndName = EnvValue(env, "BRANTEL_FRONTEND");
    const bool headless = frontEndName == "none", window = frontEndName == "window";
    if (!frontEndName.empty() && !headless && !window && frontEndName != "terminal")
        fprintf(stderr, "brantel: BRANTEL_FRONTEND=%s is not a front end (terminal, window, none); using terminal\n",
                frontEndName.c_str());
    const bool freePace = FreePaceAsked(env);
    pc::MachineConfig config;
    config.virtualClock = false;
    // The program runs only when the system lets it: the line is taken in
    // batches, or at the far side's own pace.
    config.receive.kind = freePace ? pc::ReceivePacing::Unpaced : pc::ReceivePacing::Batched;
    config.startTicks = LocalTicksSinceMidnight();
    config.env = env;
    // With no terminal there is none to ask about colours: a colour PC.
    bool colours = (headless || window || frontend::TerminalHasColours()) && !frontend::NoColourAsked();
    config.adapter = colours ? DisplayAdapter::Vga : DisplayAdapter::Mono;
    config.startMode = colours ? pc::kModeCO80 : pc::kModeMono;
    if (auto it = env.find("BRANTEL_DISPLAY"); it != env.end() && !it->second.empty()) {
        if (!ParseDisplay(it->second, config.adapter, config.startMode)) {
            fprintf(stderr, "brantel: BRANTEL_DISPLAY=%s is not a display (vga, vga50, ega, ega43, mono); using %s\n",
                    it->second.c_str(), colours ? "vga" : "mono");
        }
    }
    auto posixDos = std::make_unique<PosixDos>(env);
    const PosixDos& dos = *posixDos;
    pc::Machine machine(config, std::move(posixDos));
    // The loop takes the signals, before any front end starts.
    EventLoop loop(machine, nullptr);
    loop.TakeSignals();
    std::unique_ptr<pc::FrontEnd> real;
    if (window) {
        std::string why;
        real = LoadWindowFrontEnd(config.adapter, env, why);
        if (!real) {
            fprintf(stderr, "brantel: BRANTEL_FRONTEND=window: %s\n", why.c_str());
            return 1;
        }
    }
    Scripting scripting;
    scripting.freePace = freePace;
    if (!scripting.Open(env, machine, reader)) return 1;
    // The session in a browser, beside whatever front end the user has.
    std::unique_ptr<pc::EventSource> web;
    std::string webNotice;
    if (std::string where = EnvValue(env, "BRANTEL_WEB"); !where.empty()) {
        std::string why, url, watchOnlyUrl;
        web = OpenWebServer(where, machine, why, url, watchOnlyUrl);
        if (!web) {
            fprintf(stderr, "brantel: BRANTEL_WEB=%s: %s\n", where.c_str(), why.c_str());
            return 1;
        }
        fprintf(stderr, "brantel: the session in a browser: %s\nbrantel: watching only: %s\n", url.c_str(),
                watchOnlyUrl.c_str());
        if (scripting.control) scripting.control->SetWebAddresses(url, watchOnlyUrl);
        webNotice = "In a browser: " + url;
    }
    if (headless)
        real = std::make_unique<frontend::HeadlessFrontEnd>();
    else if (!real) {
        auto terminal = std::make_unique<frontend::TerminalFrontEnd>();
        // Standard error is hidden once the screen is taken: the address
        // shows on it for a while too.
        if (!webNotice.empty()) terminal->TellAtFirstFrame(webNotice);
        real = std::move(terminal);
    }
    pc::FrontEnd& frontEnd = *real;
    machine.SetFrontEnd(&frontEnd);
    loop.SetFrontEnd(&frontEnd);
    // The control server is a front end of its own beside the user's.
    if (scripting.control) loop.AddSource(scripting.control.get());
    if (scripting.trace) loop.AddSource(scripting.trace.get());
    if (web) loop.AddSource(web.get());
    loop.Install();
    WirePorts(machine, env, scripting.Lines(machine));
    // The PC's command line is in its code page, like every name it uses.
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> pcArgv;
    for (std::string& a : args) pcArgv.push_back((a = pc::Utf8ToCp437(a)).data());
    pcArgv.push_back(nullptr);
    int code = 0;
    try {
        code = program(argc, pcArgv.data());
    } catch (const pc::ProgramHalt& h) {
        code = h.code;
    } catch (const frontend::TerminalUnusable& unusable) {
        fprintf(stderr, "brantel: %s\n", unusable.reason.c_str());
        code = 1;
    }
    if (scripting.control) loop.RemoveSource(scripting.control.get());
    if (scripting.trace) loop.RemoveSource(scripting.trace.get());
    if (web) loop.RemoveSource(web.get());
    frontEnd.Restore();
    web.reset();  // the viewers hear that the session has ended
    for (const std::string& trouble : dos.PrinterTroubles()) fprintf(stderr, "brantel: %s\n", trouble.c_str());
    return code;
}

}  // namespace host
