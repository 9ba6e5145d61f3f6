#include "frontend/line_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using frontend::LineReport;
using pc::LineStatus;

// What standard error is told as a line's status goes through a story:
// each failure once, however often the status around it changes, and a
// line that comes back after one.
TEST(LineReport, TellsEachFailureOnceAndALineThatCameBack) {
    struct Step {
        std::string text;
        bool failure;
        uint32_t bps;      // the speed the program set
        std::string told;  // the text told, empty for nothing
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a host that hangs up, then the speed changes",
         {{"connected", false, 9600, ""}, {"closed by the host", true, 9600, "closed by the host"},
          {"closed by the host", true, 2400, ""}}},
        {"a server that keeps refusing, retried every second",
         {{"refused; retrying", true, 9600, "refused; retrying"},
          {"connecting to h:1", false, 9600, ""},
          {"refused; retrying", true, 9600, ""},
          {"connected", false, 9600, "connected"}}},
        {"a device that goes, is held by another, and comes back",
         {{"waiting for /dev/x", true, 9600, "waiting for /dev/x"},
          {"waiting for /dev/x (in use by process 7)", true, 9600, "waiting for /dev/x (in use by process 7)"},
          {"connected again", false, 9600, "connected again"},
          {"waiting for /dev/x", true, 9600, "waiting for /dev/x"}}},
        {"a line that never failed", {{"connecting to h:1", false, 9600, ""}, {"connected", false, 9600, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineReport report;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.text);
            LineStatus status{s.text, s.failure};
            status.format = {s.bps, 8, 'N', 1};
            EXPECT_EQ(report.Note(1, "tcp:h:1", status), s.told.empty() ? "" : "brantel: COM1 (tcp:h:1): " + s.told + "\n");
        }
    }
}

}  // namespace
