// The serial driver's interrupt service, rings and flow control, driven by a
// scripted host on COM1.
#include <gtest/gtest.h>

#include <algorithm>

#include "pc/pc.h"
#include "pc/uart8250.h"
#include "serial/com.h"
#include "tests/support/serial_driver.h"
#include "tests/support/test_machine.h"

namespace u = pc::uart;

namespace {

// Follows characters through the driver's two rings while a scripted host plays the far side of
// COM1. Host characters enter the receive ring by way of the interrupt routine, and the count of
// waiting ones decides when the sender is told to stop or go on. In the other direction, sent
// characters queue in the transmit ring until the line is free and the remote permits them. Tests
// step to one character short of a threshold, then over it, so an off-by-one in the driver shows.
// Rig fixes the line settings, and its arguments vary the receive ring size and option flags.
constexpr uint16_t kCom1 = 0x3F8;
const std::string kXoff(1, char(XOFF));
const std::string kXon(1, char(XON));

// The driver open on COM1 at 9600 8N1 with a scripted host.
struct Rig : SerialRig {
    explicit Rig(int16_t rxSize = -1, std::function<void()> options = {}) { Start(ComLine{}, options, rxSize); }
    // Reads until exactly `left` characters wait.
    void ReadDownTo(int16_t left) { Read(Waiting() - left); }
};

// A ring of 4096 bytes holds 4095 characters, so the last one sent is dropped and recorded as an
// overrun. Reception then stays off until a read. The scripted host keeps sending despite the XOFF
// it gets at high water, which is what lets the ring fill.
TEST(SerialRings, FullReceiveRingDropsUntilTheNextRead) {
    Rig rig;
    rig.HostSends(std::string(4095, 'a') + "b");
    EXPECT_EQ(rig.Waiting(), 4095);
    EXPECT_EQ(rig.On([] { return RxCountMax; }), 4095);
    EXPECT_EQ(rig.On([] { return uint8_t(LineErrors); }), u::kLsrOverrun);

    rig.HostSends("c");
    EXPECT_EQ(rig.Waiting(), 4095);

    EXPECT_EQ(rig.Read(1), "a");
    EXPECT_EQ(rig.On([] { return uint8_t(LineErrors); }), 0) << "a read resumes reception";
    rig.HostSends("d");
    // The freed slot went to the d; neither the b nor the c was kept anywhere.
    EXPECT_EQ(rig.Read(), std::string(4094, 'a') + "d");
    EXPECT_EQ(rig.Waiting(), 0);
}

TEST(SerialRings, OverrunSuspendsReceptionUntilTheNextRead) {
    Rig rig;
    // Characters pile up in the UART while interrupts are off.
    rig.tm.Call([] { pc::DisableInterrupts(); });
    // The 8250 buffers one received character, so with interrupts off the later ones overwrite it.
    // This overrun is the UART's own, with the ring almost empty, yet it suspends reception as a
    // full ring does.
    rig.host.Send("abcdef");
    rig.tm.Call([] {
        pc::Delay(20);
        pc::EnableInterrupts();
    });
    EXPECT_NE(rig.On([] { return uint8_t(LineErrors); }) & u::kLsrOverrun, 0);
    EXPECT_NE(rig.On([] { return uint8_t(LineErrorsSeen); }) & u::kLsrOverrun, 0);
    rig.HostSends("xy");
    EXPECT_FALSE(rig.On([] { return ComCharReady(); })) << "reception is suspended";

    // Preset to a nonzero value to show that ComReadChar stores 0 when it has nothing to return.
    uint8_t c = 0xFF;
    EXPECT_FALSE(rig.On([&] { return ComReadChar(c); }));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(rig.On([] { return uint8_t(LineErrors); }) & u::kLsrOverrun, 0) << "even an empty read resumes";
    EXPECT_NE(rig.On([] { return uint8_t(LineErrorsSeen); }) & u::kLsrOverrun, 0) << "seen stays";
    rig.HostSends("ok");
    EXPECT_EQ(rig.Read(), "ok");
}

TEST(SerialRings, XoffAtHighWaterAgainAtTheRepeatMarkAndXonAtLowWater) {
    Rig rig;
    rig.HostSends(std::string(3068, 'a'));
    EXPECT_EQ(rig.host.Received(), "");
    EXPECT_TRUE(rig.On([] { return bool(ReceiveOpen); }));

    rig.HostSends("a");  // the 3069th
    EXPECT_EQ(rig.host.Received(), kXoff);
    EXPECT_TRUE(rig.On([] { return XoffSent && !ReceiveOpen && !XoffPending; }));

    // Adds 611 characters to reach 3680, one below the repeat mark. The second XOFF comes at
    // exactly 3681, and the four characters after it trigger no more.
    rig.HostSends(std::string(3680 - 3069, 'a'));
    EXPECT_EQ(rig.host.Received(), kXoff);
    rig.HostSends("a");  // the 3681st
    EXPECT_EQ(rig.host.Received(), kXoff + kXoff);
    rig.HostSends("aaaa");
    EXPECT_EQ(rig.host.Received(), kXoff + kXoff);

    // Stops one above the low-water mark of 1023, so the single read that follows is the one that
    // releases the sender.
    rig.ReadDownTo(1024);
    EXPECT_EQ(rig.host.Received(), kXoff + kXoff);
    rig.Read(1);
    rig.tm.RunUntilIdle();
    EXPECT_EQ(rig.host.Received(), kXoff + kXoff + kXon);
    EXPECT_TRUE(rig.On([] { return !XoffSent && ReceiveOpen; }));
    rig.ReadDownTo(0);
    EXPECT_EQ(rig.host.Received(), kXoff + kXoff + kXon) << "one XON only";
}

TEST(SerialRings, RemoteXonXoffOffStoresThemAsData) {
    Rig rig;
    rig.HostSends(kXoff + "a" + kXon);
    EXPECT_EQ(rig.Read(), kXoff + "a" + kXon);
    rig.tm.Call([] { ComSendText("ok"); });
    rig.tm.RunUntilIdle();
    EXPECT_EQ(rig.host.Received(), "ok");
    EXPECT_FALSE(rig.On([] { return RemoteHeld || XoffReceived || XonReceived; }));
}

TEST(SerialRings, RemoteXoffHoldsTheRingButNotOurOwnXoff) {
    Rig rig(-1, [] { RemoteXonXoff = true; });
    rig.HostSends(std::string(3067, 'a') + kXoff);
    EXPECT_EQ(rig.Waiting(), 3067) << "XOFF is not stored";
    EXPECT_TRUE(rig.On([] { return RemoteHeld && XoffReceived; }));

    // The text is accepted into the ring while the remote holds us, so TxCount stays at 5 until
    // its XON arrives.
    rig.tm.Call([] { ComSendText("hello"); });
    rig.tm.RunUntilIdle();
    EXPECT_EQ(rig.host.Received(), "");
    EXPECT_EQ(rig.On([] { return int16_t(TxCount); }), 5);

    // Our own XOFF must bypass the hold. If it waited behind the text for the remote's XON, the
    // receive ring could overflow in the meantime.
    rig.HostSends("zz");  // the 3069th: our XOFF goes out ahead of the held data
    EXPECT_EQ(rig.host.Received(), kXoff);

    rig.HostSends(kXon);
    EXPECT_EQ(rig.host.Received(), kXoff + "hello");
    EXPECT_TRUE(rig.On([] { return !RemoteHeld && XonReceived && TxCount == 0; }));
    EXPECT_EQ(rig.Waiting(), 3069) << "XON is not stored";
}

TEST(SerialRings, SendCharGivesUpAfterAboutHalfASecondWhileHeld) {
    Rig rig(-1, [] { RemoteXonXoff = true; });
    rig.HostSends(kXoff);
    // Exactly the transmit ring's capacity, so queuing it sets no overflow and the next character
    // is the first that must wait.
    const std::string queued(1131, 'x');
    rig.tm.Call([&] { ComSendText(queued); });
    EXPECT_FALSE(rig.On([] { return TxOverflow; }));

    pc::Micros waited = 0;
    rig.tm.Call([&] {
        pc::Micros start = rig.tm.Now();
        ComSendChar('!');
        waited = rig.tm.Now() - start;
    });
    EXPECT_GE(waited, 400000);
    EXPECT_LE(waited, 520000);
    EXPECT_TRUE(rig.On([] { return TxOverflow; }));
    EXPECT_EQ(rig.On([] { return int16_t(TxCount); }), 1131);

    rig.HostSends(kXon);
    EXPECT_EQ(rig.host.Received(), queued) << "earlier characters stay queued, the last is dropped";
}

// The release XON that cannot be queued behind a full, held ring goes out
// ahead of it, and the release completes.
TEST(SerialRings, ReleaseXonGoesAheadOfAFullHeldRing) {
    Rig rig(100, [] { RemoteXonXoff = true; });  // high water 72, low water 24
    rig.HostSends(kXoff);
    const std::string queued(1131, 't');
    rig.tm.Call([&] { ComSendText(queued); });
    // Reaches high water, and the XOFF gets out although the transmit ring is full and held. The
    // XON at low water meets the same full ring, and TxOverflow records that it could not be
    // queued.
    rig.HostSends(std::string(72, 'a'));
    EXPECT_EQ(rig.host.Received(), kXoff);

    rig.ReadDownTo(24);
    rig.tm.RunUntilIdle();
    EXPECT_EQ(rig.host.Received(), kXoff + kXon);
    EXPECT_TRUE(rig.On([] { return ReceiveOpen && !XoffSent && !XonPending && TxOverflow; }));
    EXPECT_EQ(rig.On([] { return int16_t(TxCount); }), 1131);

    rig.HostSends(kXon);
    EXPECT_EQ(rig.host.Received(), kXoff + kXon + queued);
}

// The handshake options throttle with a modem-control line instead of XOFF
// and hold the transmitter while their input is missing.
struct HandshakeCase {
    const char* name;
    bool cts;  // CtsHandshake (RTS, CTS) or DsrHandshake (DTR, DSR)
};
class SerialHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(SerialHandshake, LineDropsAtHighWaterAndRisesAtLowWater) {
    const bool cts = GetParam().cts;
    Rig rig(100, [cts] {
        // With XOFF turned off, the modem-control line is the only throttle left, so a change on
        // it can be put down to the chosen handshake.
        LocalXonXoff = false;
        (cts ? CtsHandshake : DsrHandshake) = true;
    });
    auto line = [&] { return cts ? rig.host.Rts() : rig.host.Dtr(); };
    auto otherLine = [&] { return cts ? rig.host.Dtr() : rig.host.Rts(); };
    // One below the high-water mark of 72 that a 100-byte ring gets; the 25 further down is
    // likewise one above its low-water mark of 24.
    rig.HostSends(std::string(71, 'a'));
    EXPECT_TRUE(line());
    rig.HostSends("a");
    EXPECT_FALSE(line());
    EXPECT_TRUE(otherLine());
    EXPECT_FALSE(rig.On([] { return bool(ReceiveOpen); }));
    EXPECT_EQ(rig.host.Received(), "") << "no XOFF without LocalXonXoff";

    rig.ReadDownTo(25);
    EXPECT_FALSE(line());
    rig.Read(1);
    EXPECT_TRUE(line());
    EXPECT_TRUE(rig.On([] { return bool(ReceiveOpen); }));

    // Takes the same signals that are restored below and drops just the input this handshake
    // watches.
    pc::LineSignals s{true, true, true, false};
    (cts ? s.cts : s.dsr) = false;
    rig.host.SetSignals(s);
    rig.tm.Advance(10);
    rig.tm.Call([] { ComSendChar('q'); });
    rig.tm.Advance(10);
    EXPECT_EQ(rig.host.Received(), "") << "held while the input is missing";
    rig.host.SetSignals({true, true, true, false});
    rig.host.Send("");  // has the UART look at the far side, and so sample its inputs
    rig.tm.Advance(10);
    EXPECT_EQ(rig.host.Received(), "q") << "the modem-status interrupt restarts it";
}

INSTANTIATE_TEST_SUITE_P(Options, SerialHandshake,
                         testing::Values(HandshakeCase{"Cts", true}, HandshakeCase{"Dsr", false}),
                         [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

TEST(SerialRings, InjectedCharactersThrottleNothing) {
    Rig rig;
    rig.tm.Call([] {
        // One more than the ring holds. The excess sets InjectOverflow instead of a line error,
        // and passing 3069 sends no XOFF, since these characters did not come from the remote and
        // stopping it would not help.
        for (int i = 0; i < 4096; ++i) ComInjectChar('e');
    });
    rig.tm.RunUntilIdle();
    EXPECT_EQ(rig.Waiting(), 4095);
    EXPECT_TRUE(rig.On([] { return InjectOverflow && ReceiveOpen && !XoffPending; }));
    EXPECT_EQ(rig.On([] { return uint8_t(LineErrors); }), 0);
    EXPECT_EQ(rig.host.Received(), "");
    EXPECT_EQ(rig.Read(2), "ee");
}

TEST(SerialRings, BreakLastsFourHundredMillisecondsAndRestoresLcr) {
    pc::TestMachine tm;
    pc::ScriptedHost& host = tm.Host(1);
    // Mark parity with 7 data bits gives an LCR unlike the usual 03h, so a break that put back a
    // fixed value would be noticed.
    StartSerial(tm, ComLine{1, 9600, 'M', 7, 1});  // LCR 2Ah
    uint8_t lcr = 0;
    tm.Call([&] {
        ComSendBreak();
        lcr = pc::inb(kCom1 + u::kLcr);
    });
    ASSERT_EQ(host.Breaks().size(), 1u);
    // Times are in microseconds, so the break must last exactly 400 ms on the virtual clock.
    EXPECT_EQ(host.Breaks()[0].second - host.Breaks()[0].first, 400000);
    EXPECT_EQ(lcr, 0x2A);
    EXPECT_FALSE(host.InBreak());
}

struct CarrierCase {
    bool dcd, force, carrier;
};
class SerialCarrier : public testing::TestWithParam<CarrierCase> {};

// ForceCarrier overrides a missing DCD: with the line off and the flag set, ComCarrier still
// reports true.
TEST_P(SerialCarrier, CarrierFollowsDcdUnlessForced) {
    const CarrierCase& c = GetParam();
    Rig rig(-1, [c] { ForceCarrier = c.force; });
    rig.host.SetCarrier(c.dcd);
    rig.tm.Advance(10);
    EXPECT_EQ(rig.On([] { return ComCarrier(); }), c.carrier);
}

INSTANTIATE_TEST_SUITE_P(Dcd, SerialCarrier,
                         testing::Values(CarrierCase{true, false, true}, CarrierCase{false, false, false},
                                         CarrierCase{false, true, true}),
                         [](const testing::TestParamInfo<CarrierCase>& info) {
                             return std::string(info.param.dcd ? "DcdOn" : "DcdOff") + (info.param.force ? "Forced" : "");
                         });

}  // namespace
