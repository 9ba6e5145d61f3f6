#include "host/boot.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_posix.h"
#include "host/event_loop.h"
#include "host/lines/line_factory.h"
#include "pc/cp437.h"
#include "pc/line.h"
#include "frontend/terminal_frontend.h"

extern char** environ;

namespace pc {

bool ParseDisplay(const std::string& value, DisplayAdapter& adapter, int& mode) {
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

void WirePorts(Machine& machine, const std::map<std::string, std::string>& env) {
    for (int port = 1; port <= 4; ++port) {
        std::string var = "BRANTEL_COM" + std::to_string(port);
        auto it = env.find(var);
        std::string value = it != env.end() ? it->second : (port == 1 ? "modem" : "none");
        std::string reason;
        auto line = MakeLineBackEnd(value, reason);
        if (!line) {
            if (!reason.empty())
                fprintf(stderr, "brantel: %s=%s: %s; COM%d has no UART\n", var.c_str(), value.c_str(),
                        reason.c_str(), port);
            continue;
        }
        machine.WirePort(port, std::move(line));
    }
}

int PowerOn(int argc, char** argv, ProgramEntry program) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    MachineConfig config;
    config.virtualClock = false;
    config.startTicks = LocalTicksSinceMidnight();
    config.env = env;
    bool colours = TerminalHasColours() && !NoColourAsked();
    config.adapter = colours ? DisplayAdapter::Vga : DisplayAdapter::Mono;
    config.startMode = colours ? kModeCO80 : kModeMono;
    if (auto it = env.find("BRANTEL_DISPLAY"); it != env.end() && !it->second.empty()) {
        if (!ParseDisplay(it->second, config.adapter, config.startMode)) {
            fprintf(stderr, "brantel: BRANTEL_DISPLAY=%s is not a display (vga, vga50, ega, ega43, mono); using %s\n",
                    it->second.c_str(), colours ? "vga" : "mono");
        }
    }
    Machine machine(config, std::make_unique<PosixDos>(env));
    InstallEventLoop(machine);
    TerminalFrontEnd frontEnd;
    machine.SetFrontEnd(&frontEnd);
    WirePorts(machine, env);
    // The PC's command line is in its code page, like every name it uses.
    std::vector<std::string> args(argv, argv + argc);
    std::vector<char*> pcArgv;
    for (std::string& a : args) pcArgv.push_back((a = Utf8ToCp437(a)).data());
    pcArgv.push_back(nullptr);
    int code = 0;
    try {
        code = program(argc, pcArgv.data());
    } catch (const ProgramHalt& h) {
        code = h.code;
    }
    frontEnd.Restore();
    return code;
}

}  // namespace pc
