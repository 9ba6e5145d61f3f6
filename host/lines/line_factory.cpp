// Parsing BRANTEL_COMn into the back end it names.

#include "host/lines/line_factory.h"

#include <cctype>
#include <string_view>

#include "host/lines/back_ends.h"
#include "host/lines/modem/hayes_modem.h"
#include "host/lines/tcp_dialer.h"

namespace host::lines {
namespace {

// Only s is lowered, so prefix must be given in lower case: "TCP:host" matches "tcp:", but a
// prefix written "Tcp:" would match nothing.
bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool EqualsNoCase(const std::string& s, std::string_view word) {
    // Equal sizes turn the prefix test into a whole-word one, so "nonesuch" is not taken for
    // "none".
    return s.size() == word.size() && StartsWithNoCase(s, word);
}

// HOST:PORT after a scheme (tcp:, telnet:), the host in brackets when it is
// an IPv6 address; a scheme with a default port may leave the port out.
bool HostAndPort(std::string rest, const char* scheme, const char* defaultPort, std::string& host, std::string& port,
                 std::string& reason) {
    const size_t colon = rest.rfind(':');
    const bool bracketed = !rest.empty() && rest.front() == '[';
    // Colons inside brackets belong to the address, so a value ending in ']' has no port yet. With
    // the default "23", "[::1]" becomes "[::1]:23"; without a default it is refused.
    if (colon == std::string::npos || (bracketed && rest.back() == ']')) {
        if (!defaultPort) {
            reason = std::string("expected ") + scheme + "HOST:PORT";
            return false;
        }
        rest += std::string(":") + defaultPort;
    }
    // Splitting at the last colon keeps an IPv6 address whole: "[::1]:23" gives "[::1]" and "23".
    host = rest.substr(0, rest.rfind(':'));
    port = rest.substr(rest.rfind(':') + 1);
    // The brackets come off before the empty check, so "[]:23" is refused as having no host.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        reason = std::string("no host name in ") + scheme + "HOST:PORT";
        return false;
    }
    if (!ValidPort(port)) {
        reason = "the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

std::unique_ptr<pc::LineBackEnd> MakeNamedLine(const std::string& value, std::string& reason) {
    // An empty reason is how a caller tells "none" from a failure, since both give null; text left
    // from an earlier call would blur that.
    reason.clear();
    if (EqualsNoCase(value, "none")) return nullptr;
    if (EqualsNoCase(value, "loopback")) return MakeLoopbackLine();
    if (EqualsNoCase(value, "modem")) return host::modem::MakeModemLine();
    if (StartsWithNoCase(value, "exec:")) {
        std::string command = value.substr(5);
        // Blanks alone count as no command; otherwise the text goes on as typed, leading blanks
        // included.
        if (command.find_first_not_of(" \t") == std::string::npos) {
            reason = "no command after exec:";
            return nullptr;
        }
        return MakeExecLine(command);
    }
    std::string host, port;
    if (StartsWithNoCase(value, "tcp:"))
        return HostAndPort(value.substr(4), "tcp:", nullptr, host, port, reason) ? MakeTcpLine(host, port) : nullptr;
    // Here the port may be left out: "telnet:bbs" gives host "bbs" and port "23".
    if (StartsWithNoCase(value, "telnet:"))
        return HostAndPort(value.substr(7), "telnet:", "23", host, port, reason) ? MakeTelnetLine(host, port) : nullptr;
    if (StartsWithNoCase(value, "rfc2217:"))
        return HostAndPort(value.substr(8), "rfc2217:", nullptr, host, port, reason) ? MakeRfc2217Line(host, port)
                                                                                     : nullptr;
    if (!value.empty() && value[0] == '/') return MakeDeviceLine(value, reason);
    reason = "not a known line; use modem, tcp:HOST:PORT, telnet:HOST:PORT, rfc2217:HOST:PORT, exec:COMMAND, a device path starting with /, "
             "loopback or none";
    return nullptr;
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeLineBackEnd(const std::string& value, std::string& reason) {
    auto line = MakeNamedLine(value, reason);
    // The line keeps the value as the user wrote it, case included. Null, from "none" or a
    // failure, passes through untouched.
    if (line) line->SetWiring(value);
    return line;
}

}  // namespace host::lines
