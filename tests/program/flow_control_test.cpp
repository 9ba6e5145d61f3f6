// Flow control through a real far side: a host on an exec: line writes a
// flood of form pages as fast as its pseudo-terminal takes them. The
// terminal handles forms slower than the line brings them (it waits before
// every byte of an escape sequence), so its ring fills and it sends XOFF;
// the pages that follow must wait at the host, and the screen end exact.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/lines/line_factory.h"
#include "host/lines/line_tap.h"
#include "pc/line.h"
#include "tests/support/file_helpers.h"
#include "tests/support/form_pages.h"
#include "tests/support/forwarding_line.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/test_machine.h"

namespace {

using namespace form_pages;

// Between the terminal and the host's line: counts the XOFFs and XONs the
// terminal sends, and keeps the machine's clock from running more than ten
// times ahead of real time while data comes in, so that the host, which runs
// in real time, has a real moment to act on an XOFF, as on a cable.
class Pace : public pc::ForwardingLine {
public:
    using ForwardingLine::ForwardingLine;

    void Transmit(uint8_t byte) override {
        if (byte == 0x13) ++xoffs;
        if (byte == 0x11) ++xons;
        Inner().Transmit(byte);
    }
    bool Receive(uint8_t& byte) override {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        if (!started_) {
            started_ = true;
            realStart_ = now;
            machineStart_ = clock_->Now();
        }
        const auto ahead = microseconds((clock_->Now() - machineStart_) / kSpeedUp) - (now - realStart_);
        if (ahead > microseconds(0)) std::this_thread::sleep_for(ahead);
        return Inner().Receive(byte);
    }
    int xoffs = 0, xons = 0;

private:
    static constexpr pc::Micros kSpeedUp = 10;
    bool started_ = false;
    std::chrono::steady_clock::time_point realStart_;
    pc::Micros machineStart_ = 0;
};

// A host whose terminal driver honours XON/XOFF, as a Unix host on a serial
// line does: cat writes as fast as the line takes it, the driver stops it.
TEST(FlowControl, FormsWrittenAtOnceByAHostWhoseDriverHonoursXonXoffEndExact) {
    TempDir dir;
    const std::string pages = Pages();
    ASSERT_GT(pages.size(), 55'000u);
    WriteFile("pages", pages);

    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = dir.path + "/printed";  // in case lost bytes make ESC P
    pc::TestMachine tm(config);
    std::string reason;
    auto line = host::lines::MakeLineBackEnd("exec:stty ixon -ixany; cat " + dir.path + "/pages; exec sleep 60", reason);
    ASSERT_NE(line, nullptr) << reason;
    auto pace = std::make_unique<Pace>(std::move(line));
    Pace& counts = *pace;
    tm.Wire(1, std::move(pace));
    tm.Start({"1", "57600"});
    const std::string last = Value(kPages, 24, 2);
    EXPECT_TRUE(tm.RunUntil([&] { return tm.RowText(24).find(last) != std::string::npos; }, 30'000)) << tm.Screen();
    tm.Advance(500);
    int wrong = 0;
    for (int row = 1; row <= 24; ++row) {
        if (tm.RowText(row) != ExpectedRow(row)) ++wrong;
        EXPECT_EQ(tm.RowText(row), ExpectedRow(row)) << "row " << row;
    }
    EXPECT_EQ(wrong, 0) << tm.Screen();
    EXPECT_GT(counts.xoffs, 0) << "the flood was held back";
    EXPECT_GT(counts.xons, 0) << "and let go again";
}

// A line with no bit times, as BRANTEL_PACE=free runs it: the host sends a
// listing many times the receive ring at once and stops the moment XOFF
// leaves, goes on at XON. The capture file holds every byte the program
// fetched: all of them, once each, in order.
TEST(FlowControl, AnUnpacedFloodStoppedAtOnceByXoffArrivesWhole) {
    TempDir dir;
    pc::MachineConfig config;
    config.receive.kind = pc::ReceivePacing::Unpaced;
    pc::TestMachine tm(config);
    auto scripted = std::make_unique<pc::ScriptedHost>();
    pc::ScriptedHost& host = *scripted;
    scripted->AttachClock(&tm.M().GetClock());
    auto tapped = std::make_unique<host::lines::TappedLine>(1, std::move(scripted));
    tapped->StopAtOnce(0x13, 0x11);
    tm.Wire(1, std::move(tapped));
    tm.Start({"1", "57600"});
    tm.AltKey('c');
    ASSERT_EQ(StatusText(tm), "Capture file name ...");
    tm.Type("flood.cap\r");
    std::string listing;
    for (int i = 0; listing.size() < 60000; ++i)
        listing += "Line " + std::to_string(i) + std::string(size_t(i % 37), char('a' + i % 26)) + "\r\n";
    host.Send(listing);
    tm.RunUntilIdle();
    EXPECT_EQ(host.Pending(), 0u) << "the host was left stopped";
    tm.AltKey('c');
    tm.Advance(1500);
    const std::string captured = ReadFile("flood.cap");
    EXPECT_EQ(captured.size(), listing.size());
    EXPECT_TRUE(captured == listing) << "fetched, but not once each and in order";
    const std::string sent = host.Received();
    EXPECT_NE(sent.find('\x13'), std::string::npos) << "the flood was held back";
    EXPECT_NE(sent.find('\x11'), std::string::npos) << "and let go again";
}

}  // namespace
