// The serial driver's port table, opening, line settings and closing, seen
// at the UART's registers and from the far side of the line.
#include <gtest/gtest.h>

#include "pc/pc.h"
#include "pc/uart8250.h"
#include "serial/com.h"
#include "tests/support/serial_driver.h"
#include "tests/support/test_machine.h"

namespace u = pc::uart;

namespace {

// Exercises port selection, opening, closing and ring set-up on an emulated PC, comparing the
// driver's globals, the UART and interrupt-controller registers, and what a scripted host
// observes. A test builds a SerialRig, or a TestMachine with chosen hosts, and passes the start-up
// call a lambda that runs driver functions in order. Later checks go back into the machine through
// On, Reg or tm.Call. Where vectors matter, the old handler is sampled before the open, because a
// close or a failed open has to leave that same handler installed. The case structs pair a request
// with its expected outcome.
constexpr uint16_t kCom1 = 0x3F8;

// ---- line settings -----------------------------------------------------------------------

struct LineCase {
    const char* name;
    uint16_t speed;
    char parity;
    int16_t dataBits, stopBits;
    // The clamp runs from 110 to 57600, so 0 is recorded as 110 and 65535 as 57600. Inside that
    // range the request is kept even if the line runs at another rate: 20000 stays 20000, while
    // 115200 / 20000 truncates to divisor 5 and gives 23040.
    uint16_t currentSpeed;  // recorded after clamping
    // Bits 0-1 hold the data bits minus 5, bit 2 the second stop bit, bit 3 parity on, bit 4 even
    // and bit 5 stick. For 9600M71 that is 02h + 08h + 20h = 2Ah; for 9600s82 it is 03h + 04h +
    // 08h + 10h + 20h = 3Fh.
    uint8_t lcr;            // LCR as left by the open
    pc::LineFormat format;  // what the far side sees
};

class SerialLine : public testing::TestWithParam<LineCase> {};

TEST_P(SerialLine, SpeedAndFormatReachTheLine) {
    const LineCase& c = GetParam();
    SerialRig rig;
    bool opened = false;
    rig.Start(std::nullopt, [&] { opened = OpenLine({1, c.speed, c.parity, c.dataBits, c.stopBits}); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(rig.On([] { return CurrentSpeed; }), c.currentSpeed);
    EXPECT_EQ(rig.Reg(kCom1 + u::kLcr), c.lcr);
    EXPECT_EQ(rig.host.Format(), c.format);
}

INSTANTIATE_TEST_SUITE_P(
    InitBytesSpeedsAndStickParity, SerialLine,
    testing::Values(
        // Init bytes E3h, 9Ah and 4Fh: their low five bits are LCR's.
        LineCase{"9600N81", 9600, 'N', 8, 1, 9600, 0x03, {9600, 8, 'N', 1}},
        LineCase{"1200e71", 1200, 'e', 7, 1, 1200, 0x1A, {1200, 7, 'E', 1}},
        LineCase{"300O82", 300, 'O', 8, 2, 300, 0x0F, {300, 8, 'O', 2}},
        // Above 9600 the divisor is set directly; 14400 has no row and runs at 9600.
        LineCase{"28800N81", 28800, 'N', 8, 1, 28800, 0x03, {28800, 8, 'N', 1}},
        LineCase{"57600N81", 57600, 'N', 8, 1, 57600, 0x03, {57600, 8, 'N', 1}},
        LineCase{"20000N81", 20000, 'N', 8, 1, 20000, 0x03, {23040, 8, 'N', 1}},
        LineCase{"14400N81", 14400, 'N', 8, 1, 14400, 0x03, {9600, 8, 'N', 1}},
        LineCase{"0N81", 0, 'N', 8, 1, 110, 0x03, {110, 8, 'N', 1}},
        LineCase{"65535N81", 65535, 'N', 8, 1, 57600, 0x03, {57600, 8, 'N', 1}},
        // Mark and space parity are written to LCR directly.
        LineCase{"9600M71", 9600, 'M', 7, 1, 9600, 0x2A, {9600, 7, 'M', 1}},
        LineCase{"9600s82", 9600, 's', 8, 2, 9600, 0x3F, {9600, 8, 'S', 2}},
        // Out-of-range data bits mean 8, other letters no parity, other stop counts one.
        LineCase{"2400X93", 2400, 'X', 9, 3, 2400, 0x03, {2400, 8, 'N', 1}},
        LineCase{"4800o40", 4800, 'o', 4, 0, 4800, 0x0B, {4800, 8, 'O', 1}},
        LineCase{"38400E52", 38400, 'E', 5, 2, 38400, 0x1C, {38400, 5, 'E', 2}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string("Speed") + info.param.name; });

// ---- opening ------------------------------------------------------------------------------

TEST(SerialPort, OpenEnablesTheUartAndHooksTheVector) {
    SerialRig rig;
    pc::InterruptHandler before = nullptr;
    bool opened = false;
    rig.Start(std::nullopt, [&] {
        // On a PC, IRQ 4 arrives through vector 08h + 4 = 0Ch. The handler must be read before
        // OpenLine, which replaces it with ComInterrupt and keeps the old one in SavedVector.
        before = pc::GetVector(0x0C);
        opened = OpenLine();
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(rig.On([] { return pc::GetVector(0x0C); }), &ComInterrupt);
    EXPECT_EQ(rig.On([] { return SavedVector; }), before);
    // All four interrupts were enabled; the first transmit interrupt found
    // nothing to send and switched itself off again.
    EXPECT_EQ(rig.Reg(kCom1 + u::kIer), u::kIerRxData | u::kIerLineStatus | u::kIerModemStatus);
    // DTR and RTS tell the far side the port is ready. OUT2 matters just as much: on a PC it gates
    // the UART's interrupt output onto the IRQ line, so without it the enabled interrupts would
    // never reach the CPU.
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), u::kMcrDtr | u::kMcrRts | u::kMcrOut2);
    EXPECT_EQ(rig.Reg(pc::pic::kMaskPort) & 0x10, 0) << "IRQ 4 unmasked";
    EXPECT_TRUE(rig.host.Dtr());
    EXPECT_TRUE(rig.host.Rts());
    EXPECT_TRUE(rig.On([] { return PortOpen && ReceiveOpen; }));
    EXPECT_EQ(rig.On([] { return CurrentPort; }), 1);
}

struct ClampCase {
    int16_t requested;
    int16_t opened;
};
class SerialPortClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(SerialPortClamp, PortNumberIsClampedToOneToFour) {
    const ClampCase& c = GetParam();
    pc::TestMachine tm;
    // The host sits on the port the clamp should choose, not the one requested. For a request of 7
    // it is on port 4, so an open that went to an unwired port would find no UART and fail.
    tm.Host(c.opened);
    bool ok = false;
    int16_t port = 0;
    StartSerial(tm, std::nullopt, [&] {
        // Three times -1 puts the row back to its defaults before the open, so the result doesn't
        // depend on what start-up left in the table.
        ComSetPort(c.opened, -1, -1, -1);
        ok = ComOpen(c.requested, 9600, 'N', 8, 1);
        port = CurrentPort;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(port, c.opened);
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialPortClamp,
                         testing::Values(ClampCase{0, 1}, ClampCase{-3, 1}, ClampCase{7, 4}, ClampCase{4, 4}),
                         [](const testing::TestParamInfo<ClampCase>& info) {
                             const int16_t r = info.param.requested;
                             // Test names may hold only letters, digits and underscores, so the
                             // sign is spelled out: -3 opening port 1 becomes Minus3Opens1.
                             return (r < 0 ? "Minus" + std::to_string(-r) : std::to_string(r)) + "Opens" +
                                    std::to_string(info.param.opened);
                         });

// Where nothing 8250-like answers at IIR the open fails and touches nothing.
// A UART whose IIR reads with high bits is modelled by a port whose IIR
// address is COM1's scratch register.
struct AbsentCase {
    const char* name;
    int16_t port;
    int16_t base;
    uint8_t iir;  // written to COM1's scratch register
};
class SerialPresence : public testing::TestWithParam<AbsentCase> {};

TEST_P(SerialPresence, OpenFailsWithoutAnIir) {
    const AbsentCase& c = GetParam();
    SerialRig rig;
    // Starts as true so that the later false can only have come from ComOpen itself.
    bool opened = true;
    pc::InterruptHandler before = nullptr;
    uint8_t vector = 0;
    rig.Start(std::nullopt, [&] {
        pc::outb(kCom1 + u::kScr, c.iir);
        ComSetPort(c.port, c.base, -1, -1);
        // The vector comes from the row after ComSetPort has filled it in, so the before and after
        // reads look at the entry this open would have hooked.
        vector = uint8_t(PortTable[c.port].vector);
        before = pc::GetVector(vector);
        opened = ComOpen(c.port, 9600, 'N', 8, 1);
    });
    EXPECT_FALSE(opened);
    EXPECT_FALSE(rig.On([] { return PortOpen; }));
    EXPECT_EQ(rig.On([&] { return pc::GetVector(vector); }), before);
    EXPECT_EQ(rig.On([] { return PortBase; }), uint16_t(c.base == -1 ? 0x2F8 : c.base))
        << "the open-port state describes the port that failed";
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), 0) << "COM1 untouched";
}

// The base is picked so that base + kIir lands on COM1's scratch register: 3F8h + 7 - 2 = 3FDh,
// and 3FDh + 2 = 3FFh. The value written there then reads back as the IIR. Unwired instead uses
// port 2's default base, where no host was attached.
INSTANTIATE_TEST_SUITE_P(Absent, SerialPresence,
                         testing::Values(AbsentCase{"Unwired", 2, -1, 0},
                                         AbsentCase{"FifoEnabled16550", 2, kCom1 + u::kScr - u::kIir, 0xC1},
                                         AbsentCase{"Bit3", 2, kCom1 + u::kScr - u::kIir, 0x08}),
                         [](const testing::TestParamInfo<AbsentCase>& info) { return info.param.name; });

TEST(SerialPort, SetPortChangesTheTableAndTheBiosEntry) {
    pc::TestMachine tm;
    tm.Host(1);
    StartSerial(tm, std::nullopt);
    // The BIOS data area starts with one word per COM port, so port 1 is at offset 0 and port 3 at
    // offset 4. Each lookup runs inside tm.Call because it reads the emulated machine's memory.
    auto bios = [&](int port) {
        uint16_t v = 0;
        tm.Call([&] { v = pc::PeekWord(pc::kBiosDataSegment, uint16_t(2 * (port - 1))); });
        return v;
    };
    // Rows are indexed by port number, hence five elements for ports 1 to 4; row 0 is copied but
    // not compared.
    PortEntry rows[5], defaults[5];
    uint16_t before[5];
    for (int p = 1; p <= 4; ++p) before[p] = bios(p);

    // Unlike ComOpen, which clamps 7 to 4, ComSetPort ignores a port outside 1 to 4. Clamping here
    // would overwrite the row and BIOS word of port 4 or port 1, which the loop below would catch.
    tm.Call([] { ComSetPort(5, 0x1234, 2, 0x0A); });
    tm.Call([] { ComSetPort(0, 0x1234, 2, 0x0A); });
    tm.Call([&] {
        std::copy(PortTable, PortTable + 5, rows);
        std::copy(DefaultPortTable, DefaultPortTable + 5, defaults);
    });
    for (int p = 1; p <= 4; ++p) {
        EXPECT_EQ(bios(p), before[p]) << "port " << p;
        EXPECT_EQ(rows[p].base, defaults[p].base) << "port " << p;
        EXPECT_EQ(rows[p].irq, defaults[p].irq) << "port " << p;
    }

    tm.Call([] { ComSetPort(2, -1, -1, -1); });
    tm.Call([&] { std::copy(PortTable, PortTable + 5, rows); });
    EXPECT_EQ(rows[2].base, 0x2F8);
    EXPECT_EQ(rows[2].irq, 3);
    EXPECT_EQ(rows[2].vector, 0x0B);
    EXPECT_EQ(bios(2), 0x2F8);

    // Each argument of -1 falls back on its own. The vector is not worked out from the IRQ: IRQ 5
    // would normally mean 0Dh, yet the row keeps port 3's default 0Ch, so a caller moving a port
    // to another IRQ has to pass the vector too.
    tm.Call([] { ComSetPort(3, 0x2E8, 5, -1); });
    tm.Call([&] { std::copy(PortTable, PortTable + 5, rows); });
    EXPECT_EQ(rows[3].base, 0x2E8);
    EXPECT_EQ(rows[3].irq, 5);
    EXPECT_EQ(rows[3].vector, 0x0C) << "the default vector of port 3";
    EXPECT_EQ(bios(3), 0x2E8);
}

// ---- ComInit -------------------------------------------------------------------------------

struct InitCase {
    int16_t rx, tx, high, repeat, low;
    // The last index is the size minus one, so 100 gives 99. The default thresholds fit
    // whole-number division done first: 99 / 4 = 24 for low water, 24 * 3 = 72 for high water and
    // 99 / 10 * 9 = 81 for the repeat mark. With 4095 the same steps give 1023, 3069 and 3681.
    uint16_t rxLast, txLast;
    int16_t lowWater, highWater, repeatMark;
};
class SerialInit : public testing::TestWithParam<InitCase> {};

// The index is the position in the Values list below, so a case added or moved there needs the
// same change in this array.
std::string InitName(size_t index) {
    const char* names[] = {"AllMinusOne", "AllZero", "Receive100", "AllGiven"};
    return names[index];
}

TEST_P(SerialInit, RingsAndThresholds) {
    const InitCase& c = GetParam();
    pc::TestMachine tm;
    tm.Host(1);
    tm.StartRoutine([c] {
        ComDefaults();
        ComInit(c.rx, c.tx, c.high, c.repeat, c.low);
        return 0;
    });
    tm.Call([&] {
        EXPECT_EQ(RxLast, c.rxLast);
        EXPECT_EQ(TxLast, c.txLast);
        EXPECT_EQ(LowWater, c.lowWater);
        EXPECT_EQ(HighWater, c.highWater);
        EXPECT_EQ(XoffRepeatMark, c.repeatMark);
        EXPECT_EQ(TxWaitLimit, 500);
        EXPECT_FALSE(PortOpen);
        EXPECT_FALSE(ReceiveOpen);
        // These assertions leave just the lambda, not the test, but that is enough to stop the
        // pointer comparison below from running on a null ring.
        ASSERT_NE(ReceiveRing, nullptr);
        ASSERT_NE(TransmitRing, nullptr);
        // Both rings are whole and apart.
        EXPECT_GE(TransmitRing, ReceiveRing + RxLast + 1);
        EXPECT_GT(SpinsPerMs, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Sizes, SerialInit,
                         testing::Values(InitCase{-1, -1, -1, -1, -1, 4095, 1131, 1023, 3069, 3681},
                                         InitCase{0, 0, 0, 0, 0, 4095, 1131, 1023, 3069, 3681},
                                         InitCase{100, -1, -1, -1, -1, 99, 1131, 24, 72, 81},
                                         InitCase{2048, 200, 1500, 1800, 300, 2047, 199, 300, 1500, 1800}),
                         [](const testing::TestParamInfo<InitCase>& info) { return InitName(info.index); });

TEST(SerialInit, RingsThatDoNotFitTheHeapEndTheProgram) {
    pc::TestMachine tm;
    tm.Host(1);
    StartSerial(tm, std::nullopt, {}, 8000);  // the transmit ring no longer fits
    EXPECT_TRUE(tm.Exited());
    EXPECT_EQ(tm.ExitCode(), 1);
    const std::string& out = tm.Stdout();
    // This has to come before the newline check. With empty output, find returns npos and size() -
    // 1 wraps to the same value, so the comparison would pass with nothing printed.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
}

// ---- closing -------------------------------------------------------------------------------

struct CloseCase {
    bool dropDtr;
    uint8_t mcr;
};
class SerialClose : public testing::TestWithParam<CloseCase> {};

TEST_P(SerialClose, CloseMasksSilencesAndGivesTheVectorBack) {
    const CloseCase& c = GetParam();
    SerialRig rig;
    pc::InterruptHandler before = nullptr;
    // Opening and closing share one start-up lambda, so everything checked below is the state
    // after the close.
    rig.Start(std::nullopt, [&] {
        before = pc::GetVector(0x0C);
        OpenLine();
        ComClose(c.dropDtr);
    });
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), c.mcr);
    EXPECT_EQ(rig.Reg(kCom1 + u::kIer), 0);
    EXPECT_NE(rig.Reg(pc::pic::kMaskPort) & 0x10, 0) << "IRQ 4 masked";
    EXPECT_EQ(rig.On([] { return pc::GetVector(0x0C); }), before);
    EXPECT_EQ(rig.host.Dtr(), !c.dropDtr);
    EXPECT_FALSE(rig.host.Rts());
    EXPECT_FALSE(rig.On([] { return PortOpen || ReceiveOpen || XoffSent; }));

    // A second close does nothing.
    rig.tm.Call([&] { ComClose(!c.dropDtr); });
    // The repeated call passes the opposite flag so that a close that still acted would show: in
    // the KeepDtr case it would turn MCR from 01h to 00h.
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), c.mcr);
}

INSTANTIATE_TEST_SUITE_P(Dtr, SerialClose, testing::Values(CloseCase{false, 0x01}, CloseCase{true, 0x00}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.dropDtr ? "DropDtr" : "KeepDtr");
                         });

TEST(SerialPort, OpeningAnotherPortClosesTheFirstWithDtrLeftOn) {
    pc::TestMachine tm;
    pc::ScriptedHost& com1 = tm.Host(1);
    pc::ScriptedHost& com2 = tm.Host(2);
    pc::InterruptHandler irq4 = nullptr;
    bool opened = false;
    StartSerial(tm, std::nullopt, [&] {
        ComSetPort(1, -1, -1, -1);
        ComSetPort(2, -1, -1, -1);
        irq4 = pc::GetVector(0x0C);
        ComOpen(1, 9600, 'N', 8, 1);
        opened = ComOpen(2, 2400, 'N', 8, 1);
    });
    ASSERT_TRUE(opened);
    // The implicit close behaves like ComClose(false): DTR stays up while RTS falls, which leaves
    // MCR with the DTR bit alone.
    EXPECT_TRUE(com1.Dtr());
    EXPECT_FALSE(com1.Rts());
    EXPECT_TRUE(com2.Dtr() && com2.Rts());
    tm.Call([&] {
        EXPECT_EQ(pc::inb(kCom1 + u::kMcr), u::kMcrDtr);
        EXPECT_EQ(pc::GetVector(0x0C), irq4);
        EXPECT_EQ(pc::GetVector(0x0B), &ComInterrupt);
        EXPECT_EQ(pc::inb(pc::pic::kMaskPort) & 0x18, 0x10) << "IRQ 4 masked, IRQ 3 open";
        EXPECT_EQ(CurrentPort, 2);
    });
    com2.Send("on two");
    tm.RunUntilIdle();
    EXPECT_EQ(tm.Get([] { return TakeReceived(); }), "on two");
}

// Whatever a child program did to the UART and the interrupt controller,
// ComEnable puts the open state back.
TEST(SerialPort, EnableRestoresTheOpenState) {
    SerialRig rig;
    rig.Start();
    rig.tm.Call([] {
        // 83h sets the divisor-latch bit as well as 8 data bits. While it is set, the IER address
        // reaches the divisor's high byte, so ComEnable has to restore LCR before its IER write
        // can take effect.
        pc::outb(kCom1 + u::kLcr, 0x83);
        pc::outb(kCom1 + u::kMcr, 0x00);
        pc::outb(pc::pic::kMaskPort, 0xFF);
        ComEnable();
    });
    EXPECT_EQ(rig.Reg(kCom1 + u::kLcr), 0x03);
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), u::kMcrDtr | u::kMcrRts | u::kMcrOut2);
    // Just this port's bit is cleared: FFh without 10h is EFh. The other interrupts stay masked as
    // they were found.
    EXPECT_EQ(rig.Reg(pc::pic::kMaskPort), 0xEF);
    EXPECT_EQ(rig.Reg(kCom1 + u::kIer), u::kIerRxData | u::kIerLineStatus | u::kIerModemStatus);
    rig.host.Send("back");
    rig.tm.RunUntilIdle();
    EXPECT_TRUE(rig.On([] { return ComCharReady(); }));
}

// Closing and opening must not empty the receive ring. The three characters arrive at 9600,
// survive the close and the change to 2400, and are still there to read; the extra character then
// proves that interrupts were hooked up again.
TEST(SerialPort, ReopenKeepsWaitingCharactersAndRestoresTheOpenState) {
    SerialRig rig;
    rig.Start();
    rig.host.Send("abc");
    rig.tm.RunUntilIdle();
    rig.tm.Call([] {
        ComClose(true);
        ComOpen(1, 2400, 'N', 8, 1);
    });
    EXPECT_EQ(rig.host.Format().bitsPerSecond, 2400u);
    EXPECT_EQ(rig.Reg(kCom1 + u::kMcr), u::kMcrDtr | u::kMcrRts | u::kMcrOut2);
    EXPECT_EQ(rig.Read(), "abc");
    rig.host.Send("d");
    rig.tm.RunUntilIdle();
    EXPECT_TRUE(rig.On([] { return ComCharReady(); })) << "the reopened port receives";
}

}  // namespace
