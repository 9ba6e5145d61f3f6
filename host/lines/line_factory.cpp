// Parsing BRANTEL_COMn into the back end it names.

#include "host/lines/line_factory.h"

#include <cctype>
#include <string_view>

#include "host/lines/back_ends.h"
#include "host/lines/modem/hayes_modem.h"
#include "host/lines/tcp_dialer.h"

namespace host::lines {
namespace {

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool EqualsNoCase(const std::string& s, std::string_view word) {
    return s.size() == word.size() && StartsWithNoCase(s, word);
}

// HOST:PORT after kind: ([::1]:PORT for an IPv6 address); false and a
// reason when it is not.
bool SplitHostPort(const std::string& kind, const std::string& rest, std::string& host, std::string& port,
                   std::string& reason) {
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        reason = "expected " + kind + ":HOST:PORT";
        return false;
    }
    host = rest.substr(0, colon), port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        reason = "no host name in " + kind + ":HOST:PORT";
        return false;
    }
    if (!ValidPort(port)) {
        reason = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

template <typename MakeLine>
std::unique_ptr<pc::LineBackEnd> MakeNetworkLine(const std::string& kind, const std::string& rest,
                                                 std::string& reason, MakeLine make) {
    std::string host, port;
    if (!SplitHostPort(kind, rest, host, port, reason)) return nullptr;
    return make(host, port);
}

std::unique_ptr<pc::LineBackEnd> MakeNamedLine(const std::string& value, std::string& reason) {
    reason.clear();
    if (EqualsNoCase(value, "none")) return nullptr;
    if (EqualsNoCase(value, "loopback")) return MakeLoopbackLine();
    if (EqualsNoCase(value, "modem")) return host::modem::MakeModemLine();
    if (StartsWithNoCase(value, "exec:")) {
        std::string command = value.substr(5);
        if (command.find_first_not_of(" \t") == std::string::npos) {
            reason = "no command after exec:";
            return nullptr;
        }
        return MakeExecLine(command);
    }
    if (StartsWithNoCase(value, "tcp:")) return MakeNetworkLine("tcp", value.substr(4), reason, MakeTcpLine);
    if (StartsWithNoCase(value, "rfc2217:"))
        return MakeNetworkLine("rfc2217", value.substr(8), reason, MakeRfc2217Line);
    if (!value.empty() && value[0] == '/') return MakeDeviceLine(value, reason);
    reason = "not a known line; use modem, tcp:HOST:PORT, rfc2217:HOST:PORT, exec:COMMAND, a device path starting with /, "
             "loopback or none";
    return nullptr;
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeLineBackEnd(const std::string& value, std::string& reason) {
    auto line = MakeNamedLine(value, reason);
    if (line) line->SetWiring(value);
    return line;
}

}  // namespace host::lines
