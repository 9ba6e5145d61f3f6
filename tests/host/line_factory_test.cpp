// The far side built from a BRANTEL_COMn value: every kind accepted without
// touching the far side, bad values refused with a reason of one line.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/lines/line_factory.h"
#include "pc/line.h"

namespace {

TEST(MakeLineBackEnd, NoneMeansNoUartAndNoComplaint) {
    for (const char* value : {"none", "NONE"}) {
        // Filled beforehand to show that the call clears it. A null result with an empty reason is
        // what tells "none" from a refused value.
        std::string reason = "stale";
        EXPECT_EQ(host::lines::MakeLineBackEnd(value, reason), nullptr);
        EXPECT_EQ(reason, "") << value;
    }
}

TEST(MakeLineBackEnd, RefusesBadValuesWithOneLineReason) {
    struct Case {
        const char* value;
        // A fragment of the expected reason. Values of no known kind, the empty one and a device
        // path without its leading slash among them, get the list of kinds. A known kind with a
        // bad part gets a reason about that part. /dev/null exists, so it gets past the
        // missing-file error and is refused for what it is.
        const char* inReason;
    } cases[] = {
        {"", "modem, tcp:HOST:PORT"},
        {"serial", "modem, tcp:HOST:PORT"},
        {"dev/ttyS0", "modem, tcp:HOST:PORT"},
        {"tcp:localhost", "tcp:HOST:PORT"},
        {"tcp::23", "host"},
        {"tcp:localhost:0", "1 to 65535"},
        {"tcp:localhost:65536", "1 to 65535"},
        {"tcp:localhost:telnet", "1 to 65535"},
        {"rfc2217:localhost", "rfc2217:HOST:PORT"},
        {"RFC2217::3001", "no host name in rfc2217:"},
        {"rfc2217:localhost:0", "1 to 65535"},
        {"tcp:[::1]", "tcp:HOST:PORT"},
        {"telnet:", "host"},
        {"telnet::23", "host"},
        {"telnet:[]", "host"},
        {"telnet:bbs.example:0", "1 to 65535"},
        {"exec:", "command"},
        {"exec:   ", "command"},
        {"/nonexistent/ttyS9", std::strerror(ENOENT)},
        {"/dev/null", "not a serial device"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(host::lines::MakeLineBackEnd(c.value, reason), nullptr) << c.value;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << c.value << " gave: " << reason;
        // A reason must fit on one line, whatever the value.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.value;
    }
}

TEST(MakeLineBackEnd, AcceptsEveryKindWithoutTouchingTheFarSide) {
    // Nothing is dialled, started or resolved until DTR rises (a remote
    // serial port's connection: until the machine first services it).
    for (const char* value : {"modem", "Modem", "loopback", "LOOPBACK", "tcp:no-such-host.invalid:23", "tcp:[::1]:2323",
                              "telnet:bbs.invalid", "TELNET:[::1]", "telnet:[::1]:2323", "telnet:127.0.0.1:23",
                              "exec:exit 3", "EXEC:true", "rfc2217:no-such-host.invalid:3001",
                              "RFC2217:[::1]:3001"}) {
        std::string reason;
        auto line = host::lines::MakeLineBackEnd(value, reason);
        // Stops here on null, because the line is used below.
        ASSERT_NE(line, nullptr) << value << ": " << reason;
        EXPECT_EQ(reason, "");
        // No descriptor to watch means that no connection, process or device has been opened yet.
        EXPECT_EQ(line->WatchFd(), -1) << value;
    }
}

}  // namespace
