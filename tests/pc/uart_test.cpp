// The 8250/16450 UART on its own: registers, interrupt causes, the modem
// status, line pacing and what the far side of the line is told.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/uart8250.h"

using namespace pc;
using namespace pc::uart;

namespace {

// A far side that logs what it is told and sends what the test queues.
class FakeLine : public LineBackEnd {
public:
    // Receive pops from the front, so what is still here shows how much the UART has taken: a size
    // unchanged after a service means the line was not heard.
    std::deque<uint8_t> toSend;
    std::vector<std::pair<Micros, uint8_t>> sent;  // with the time it arrived
    std::vector<std::string> events;               // control lines, break, format
    // Tests change this directly. The UART sees a change when it next samples the inputs, at a
    // service or at a read of MSR.
    LineSignals signals;
    // Transmit stamps each byte through this pointer, so it has to be set before a character can
    // be shifted out to this line. Rig sets it; the power-on test sends nothing and leaves it
    // null.
    Clock* clock = nullptr;

    void Transmit(uint8_t byte) override { sent.emplace_back(clock->Now(), byte); }
    bool Receive(uint8_t& byte) override {
        if (toSend.empty()) return false;
        byte = toSend.front();
        toSend.pop_front();
        return true;
    }
    // Upper case means on and lower case off, so "lines DTR rts" is DTR on with RTS off.
    void SetControlLines(bool dtr, bool rts) override {
        events.push_back(std::string("lines ") + (dtr ? "DTR" : "dtr") + (rts ? " RTS" : " rts"));
    }
    void SetBreak(bool on) override { events.push_back(on ? "break on" : "break off"); }
    void SetFormat(const LineFormat& f) override {
        events.push_back("format " + std::to_string(f.bitsPerSecond) + " " + std::to_string(f.dataBits) +
                         f.parity + std::to_string(f.stopBits));
    }
    LineSignals Signals() override { return signals; }
    void Queue(const std::string& bytes) {
        for (char c : bytes) toSend.push_back(uint8_t(c));
    }
};

// A UART on a virtual clock with its fake far side. The UART owns the line, and the raw pointer
// stays good as long as the UART does. The clock is declared first because members are built in
// that order and the UART is constructed with it.
struct Rig {
    VirtualClock clock;
    FakeLine* line;
    Uart8250 uart;

    Rig() : line(new FakeLine), uart(clock, std::unique_ptr<LineBackEnd>(line)) {
        line->clock = &clock;
        line->events.clear();  // the power-on format is checked on its own
    }
    uint8_t In(uint8_t reg) { return uart.Read(reg); }
    void Out(uint8_t reg, uint8_t v) { uart.Write(reg, v); }
    // Opens the divisor latch, writes the low and then the high byte, and puts LCR back as it was.
    // For 384 (0x0180) the bytes are 0x80 and 0x01.
    void SetDivisor(uint16_t d) {
        uint8_t lcr = In(kLcr);
        Out(kLcr, lcr | kLcrDlab);
        Out(kRbrThr, uint8_t(d));
        Out(kIer, uint8_t(d >> 8));
        Out(kLcr, lcr);
    }
    // Services the line at every due time up to t, running onService after
    // each call, as the machine does at its check points.
    void RunTo(Micros t, const std::function<void()>& onService = [] {}) {
        // The clock stops at each due time in turn, so a byte in line->sent carries the exact time
        // it was due. An idle line reports kNever and ends the loop.
        for (;;) {
            Micros due = uart.NextDue();
            if (due > t) break;
            clock.AdvanceTo(due);
            uart.Service();
            onService();
        }
        // This last service happens even when nothing is due at t, so onService runs at least
        // once, and changed input signals are sampled.
        clock.AdvanceTo(t);
        uart.Service();
        onService();
    }
};

// Built without Rig, which throws away the format event that the constructor sends and this test
// looks for.
TEST(Uart, PowerOnStateIs9600EightNoneOne) {
    VirtualClock clock;
    auto* line = new FakeLine;
    Uart8250 uart(clock, std::unique_ptr<LineBackEnd>(line));
    EXPECT_EQ(line->events, std::vector<std::string>{"format 9600 8N1"}) << "the far side learns the start format";
    EXPECT_EQ(uart.Read(kLcr), 0x03);
    EXPECT_EQ(uart.Read(kMcr), 0x00);
    EXPECT_EQ(uart.Read(kIer), 0x00);
    EXPECT_EQ(uart.Read(kIir), kIirNonePending);
    EXPECT_EQ(uart.Read(kLsr), kLsrThre | kLsrTemt);
    EXPECT_EQ(uart.NextDue(), 0) << "a line that may have data is polled";
    uart.Service();
    EXPECT_EQ(uart.NextDue(), kNever) << "an idle line is not polled";
    clock.AdvanceTo(5000);
    uart.LineActivity();
    EXPECT_EQ(uart.NextDue(), 0) << "until the far side may have news: due at once";
    line->Queue("a");
    uart.Service();
    EXPECT_EQ(uart.Read(kLsr) & kLsrDataReady, kLsrDataReady);
    // Ten bits at 9600 bps take 1041.67 microseconds, which gives 1042. The time counts from the
    // service at 5000, not from the power-on poll.
    EXPECT_EQ(uart.NextDue(), 5000 + 1042) << "then one character time later";
}

TEST(Uart, DlabSwitchesBasePlusZeroAndOneToTheDivisorLatch) {
    Rig r;
    r.Out(kIer, kIerRxData);
    r.Out(kScr, 0x5A);
    r.Out(kLcr, kLcrDlab | kLcrWordLength);
    EXPECT_EQ(r.In(kRbrThr), 12) << "DLL";
    EXPECT_EQ(r.In(kIer), 0) << "DLM";
    r.Out(kRbrThr, 0x80);
    r.Out(kIer, 0x01);
    EXPECT_EQ(r.In(kRbrThr), 0x80);
    EXPECT_EQ(r.In(kIer), 0x01);
    EXPECT_TRUE(r.line->sent.empty()) << "a divisor write is not a character";
    r.Out(kLcr, kLcrWordLength);
    EXPECT_EQ(r.In(kIer), kIerRxData) << "IER kept its value behind the latch";
    EXPECT_EQ(r.In(kScr), 0x5A);
    // The latch now holds 0x0180, that is 384, and 115200 / 384 = 300.
    EXPECT_EQ(r.uart.Format().bitsPerSecond, 300u);
    r.Out(kIer, 0xFF);
    EXPECT_EQ(r.In(kIer), 0x0F) << "IER has four bits";
}

TEST(Uart, InterruptCausesComeInPriorityOrderAndClearAsOnTheDataSheet) {
    Rig r;
    // All four causes are enabled before anything happens. THR is empty, so THRE is pending from
    // here on, and the reads below can peel the causes off one at a time.
    r.Out(kIer, kIerRxData | kIerThre | kIerLineStatus | kIerModemStatus);
    r.line->Queue("ab");
    // 'a' comes in at 0 and 'b' one character time later, at 1042. Nobody has read RBR, so 'b'
    // overwrites 'a' and sets the overrun bit.
    r.RunTo(1042);  // two characters in, none read: an overrun
    r.line->signals.dcd = true;
    r.uart.Service();

    uint8_t iir = r.In(kIir);
    EXPECT_EQ(iir, kIirLineStatus);
    EXPECT_EQ(iir & 0xF8, 0) << "bits 3 to 7 read 0";
    // This read has a side effect the next line relies on: it clears the overrun, while data ready
    // stays until RBR is read.
    EXPECT_EQ(r.In(kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
    EXPECT_EQ(r.In(kIir), kIirRxData) << "reading LSR cleared the line status";
    EXPECT_EQ(r.In(kRbrThr), 'b') << "the new character replaced the unread one";
    // The IIR read here both reports THRE and clears it, so the next read finds the modem status.
    // A second look at IIR in between would break the sequence.
    EXPECT_EQ(r.In(kIir), kIirThre) << "reading RBR cleared received data";
    EXPECT_EQ(r.In(kIir), kIirModemStatus) << "reading IIR cleared the reported THRE";
    EXPECT_EQ(r.In(kMsr), kMsrDcd | kMsrDeltaDcd);
    EXPECT_EQ(r.In(kIir), kIirNonePending) << "reading MSR cleared the modem status";
    EXPECT_EQ(r.In(kLsr), kLsrThre | kLsrTemt) << "OE cleared by the read";
}

// A cause is remembered while its IER bit is off. Both events happen with IER at 0, and each shows
// up once its bit is set, received data ahead of the modem status.
TEST(Uart, DisabledCausesAreNotReported) {
    Rig r;
    r.line->Queue("a");
    r.uart.Service();
    r.line->signals.cts = true;
    r.uart.Service();
    EXPECT_EQ(r.In(kIir), kIirNonePending);
    r.Out(kIer, kIerModemStatus);
    EXPECT_EQ(r.In(kIir), kIirModemStatus);
    r.Out(kIer, kIerModemStatus | kIerRxData);
    EXPECT_EQ(r.In(kIir), kIirRxData);
}

TEST(Uart, HoldingRegisterEmptyInterrupt) {
    Rig r;
    r.Out(kIer, kIerThre);
    EXPECT_EQ(r.In(kIir), kIirThre) << "enabling it while THR is empty raises it at once";
    EXPECT_EQ(r.In(kIir), kIirNonePending);
    // The transition of the enable bit from off to on raises the interrupt again, although THR has
    // been empty all along and the last one was already served.
    r.Out(kIer, 0);
    r.Out(kIer, kIerThre);
    EXPECT_EQ(r.In(kIir), kIirThre) << "and again after a disable";

    r.Out(kRbrThr, 'x');  // straight into the empty shift register
    EXPECT_EQ(r.In(kLsr), kLsrThre);
    EXPECT_EQ(r.In(kIir), kIirThre) << "THR emptied again at once";
    r.Out(kRbrThr, 'y');  // waits behind 'x'
    EXPECT_EQ(r.In(kLsr), 0);
    EXPECT_EQ(r.In(kIir), kIirNonePending) << "writing THR cleared it";
    r.Out(kIer, 0);
    r.Out(kIer, kIerThre);
    EXPECT_EQ(r.In(kIir), kIirNonePending) << "enabling while THR is full raises nothing";

    // 'x' went into the shift register at 0, so at 1041 its last bit is still on the line.
    r.RunTo(1041);
    EXPECT_TRUE(r.line->sent.empty());
    r.RunTo(1042);
    ASSERT_EQ(r.line->sent.size(), 1u);
    EXPECT_EQ(r.In(kIir), kIirThre) << "'y' moved to the shift register";
    EXPECT_EQ(r.In(kLsr), kLsrThre);
    // Two characters take 2 x 1041.67 = 2083.33 microseconds, and 2084 is the first whole
    // microsecond by which 'y' is out.
    r.RunTo(2084);
    EXPECT_EQ(r.In(kLsr), kLsrThre | kLsrTemt);
    ASSERT_EQ(r.line->sent.size(), 2u);
    EXPECT_EQ(r.line->sent[1], std::make_pair(Micros(2084), uint8_t('y')));
}

// The steps form one sequence on one UART: each delta bit compares the inputs with those of the
// step before, so reordering the table changes what is expected. The last step drops three lines
// at once and shows that a fall counts as a change just as a rise does.
TEST(Uart, ModemStatusDeltasAndInterrupt) {
    struct Step {
        LineSignals in;
        uint8_t msr;  // as read after the change
    };
    const Step steps[] = {
        {{true, false, false, false}, kMsrCts | kMsrDeltaCts},
        {{true, true, false, false}, kMsrCts | kMsrDsr | kMsrDeltaDsr},
        {{true, true, true, false}, kMsrCts | kMsrDsr | kMsrDcd | kMsrDeltaDcd},
        {{true, true, true, true}, kMsrCts | kMsrDsr | kMsrDcd | kMsrRi},  // RI's leading edge: no delta
        {{true, true, true, false}, kMsrCts | kMsrDsr | kMsrDcd | kMsrTrailingRi},
        {{false, false, false, false}, kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd},
    };
    Rig r;
    // The interrupt output is gated by OUT2; without it IrqLine would stay low at every step.
    r.Out(kMcr, kMcrOut2);
    r.Out(kIer, kIerModemStatus);
    for (const Step& s : steps) {
        r.line->signals = s.in;
        r.uart.Service();
        // The low four bits of MSR are the change bits, and they alone raise the interrupt. In the
        // fourth step RI comes on with none of them set, so nothing is pending.
        bool delta = s.msr & 0x0F;
        EXPECT_EQ(r.uart.IrqLine(), delta) << std::hex << int(s.msr);
        EXPECT_EQ(r.In(kIir), delta ? kIirModemStatus : kIirNonePending);
        // The first read returns the changes and clears them, the second must find only the
        // levels. Both are needed, or old change bits would leak into the next step.
        EXPECT_EQ(r.In(kMsr), s.msr);
        EXPECT_EQ(r.In(kMsr), s.msr & 0xF0) << "reading MSR clears the deltas";
        EXPECT_FALSE(r.uart.IrqLine());
    }
    // Reading MSR samples the inputs itself.
    r.line->signals.dcd = true;
    EXPECT_EQ(r.In(kMsr), kMsrDcd | kMsrDeltaDcd);
}

TEST(Uart, Out2GatesTheInterruptOutput) {
    Rig r;
    r.Out(kIer, kIerThre);
    EXPECT_FALSE(r.uart.IrqLine()) << "OUT2 off: the line stays low";
    // The THRE cause was pending before the gate opened, so turning OUT2 on is enough to raise the
    // line.
    r.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    EXPECT_TRUE(r.uart.IrqLine());
    r.Out(kMcr, kMcrDtr | kMcrRts | kMcrOut2 | kMcrLoop);
    EXPECT_FALSE(r.uart.IrqLine()) << "loop mode holds OUT2 off the card";
    // Leaving loop mode lets the still pending cause through again; only the IIR read that follows
    // clears it.
    r.Out(kMcr, kMcrOut2);
    (void)r.In(kIir);
    EXPECT_FALSE(r.uart.IrqLine()) << "no cause pending";
}

TEST(Uart, PacingFollowsDivisorAndFormat) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        int bits;
        int chars;
        // Characters x bits x divisor / 115200 seconds. For the last case, 72 x 10 x 1047 / 115200
        // = 6.54375 s: the divisor sets the pace, not the nominal 110 bps, which would give about
        // 6.5455 s.
        Micros total;  // the last of the characters is out exactly then
    };
    const Case cases[] = {
        {12, 0x03, 10, 960, 1000000},  // 9600 8N1: 960 characters a second
        {384, 0x0F, 12, 25, 1000000},  // 300 8O2
        {2, 0x03, 10, 288, 50000},     // 57600 8N1
        {1047, 0x1A, 10, 72, 6543750}, // 110 7E1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " LCR " << std::hex << int(c.lcr));
        Rig r;
        r.SetDivisor(c.divisor);
        r.Out(kLcr, c.lcr);
        EXPECT_EQ(r.uart.Format().BitsPerCharacter(), c.bits);

        // Transmit: keep the holding register full.
        int written = 0;
        // The first call writes two characters, one passing straight to the shift register and one
        // waiting behind it. Later calls refill THR after each service, so the transmitter never
        // has a gap.
        auto feed = [&] {
            while (written < c.chars && (r.In(kLsr) & kLsrThre)) r.Out(kRbrThr, uint8_t(written++));
        };
        feed();
        // One microsecond short of the total the last character must still be on its way. This
        // catches rounding that adds up: 960 characters of 1042 microseconds each would end 320
        // microseconds late.
        r.RunTo(c.total - 1, feed);
        EXPECT_EQ(int(r.line->sent.size()), c.chars - 1);
        r.RunTo(c.total, feed);
        ASSERT_EQ(int(r.line->sent.size()), c.chars);
        EXPECT_EQ(r.line->sent.back().first, c.total);

        // Receive: the far side has more than the time allows; each
        // character is read as soon as it is in.
        r.line->toSend.assign(c.chars + 10, 'r');
        r.uart.LineActivity();
        Micros start = r.clock.Now();
        int received = 0;
        // Slots fall at 0, 1, 2 and so on character times after start. With 960 characters to a
        // second, slots 0 to 959 lie before the end, and the next falls on the end itself, which
        // is why the run stops one microsecond earlier.
        r.RunTo(start + c.total - 1, [&] {
            if (r.In(kLsr) & kLsrDataReady) {
                (void)r.In(kRbrThr);
                ++received;
            }
        });
        EXPECT_EQ(received, c.chars) << "the first comes at once, then one per character time";
        EXPECT_EQ(r.In(kLsr) & kLsrOverrun, 0);
    }
}

// Time missed in a stall is not made up here. The second service at the same moment must leave 'c'
// with the far side; taking it would overwrite 'b' and set the overrun bit.
TEST(Uart, ReceiverClocksInOneCharacterPerServiceAfterAStall) {
    Rig r;
    r.line->Queue("abc");
    r.uart.Service();
    EXPECT_EQ(r.In(kRbrThr), 'a');
    r.clock.AdvanceTo(20000);  // twenty character times pass unserviced
    r.uart.Service();
    r.uart.Service();
    EXPECT_EQ(r.In(kLsr), kLsrDataReady | kLsrThre | kLsrTemt) << "one character, no overrun";
    EXPECT_EQ(r.In(kRbrThr), 'b');
    EXPECT_EQ(r.uart.NextDue(), 20000 + 1042) << "paced afresh from now";
}

TEST(Uart, FarSideIsToldOfLinesBreakAndFormat) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        // Exactly what the far side hears, in order. Repeated values and OUT2 give no event, and a
        // new divisor is announced once, when DLAB is cleared, not for each half of the latch.
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"DTR and RTS", {{kMcr, kMcrDtr}, {kMcr, kMcrDtr | kMcrRts | kMcrOut2}, {kMcr, kMcrDtr | kMcrRts}, {kMcr, 0}},
         {"lines DTR rts", "lines DTR RTS", "lines dtr rts"}},
        {"break", {{kLcr, kLcrBreak | 0x03}, {kLcr, kLcrBreak | 0x03}, {kLcr, 0x03}}, {"break on", "break off"}},
        {"divisor then LCR",
         {{kLcr, 0x80}, {kRbrThr, 0x80}, {kIer, 0x01}, {kLcr, 0x0F}, {kLcr, 0x0F}},
         {"format 300 8O2"}},
        {"DLAB set and cleared, nothing changed", {{kLcr, 0x83}, {kRbrThr, 12}, {kLcr, 0x03}}, {}},
        {"word length, parity, stop bits",
         {{kLcr, 0x1A}, {kLcr, 0x2B}, {kLcr, 0x3B}, {kLcr, 0x04}},
         {"format 9600 7E1", "format 9600 8M1", "format 9600 8S1", "format 9600 5N2"}},
        {"loop mode holds the outputs off", {{kMcr, kMcrDtr}, {kMcr, kMcrDtr | kMcrLoop}, {kMcr, kMcrDtr}},
         {"lines DTR rts", "lines dtr rts", "lines DTR rts"}},
    };
    for (const Case& c : cases) {
        Rig r;
        for (auto [reg, v] : c.writes) r.Out(reg, v);
        EXPECT_EQ(r.line->events, c.events) << c.what;
    }
}

// A break that overlaps any part of a character loses it: 'a' starts before the break and ends in
// it, 'b' starts in it and ends after it. Only 'c', wholly after the break, arrives.
TEST(Uart, CharacterShiftedOutDuringABreakIsLost) {
    Rig r;
    r.Out(kRbrThr, 'a');
    r.Out(kLcr, kLcrBreak | 0x03);
    r.Out(kRbrThr, 'b');
    // Stops at the moment 'a' is out and 'b' has moved to the shift register, so the break ends
    // with 'b' under way.
    r.RunTo(1042);
    r.Out(kLcr, 0x03);
    r.Out(kRbrThr, 'c');
    r.RunTo(10000);
    ASSERT_EQ(r.line->sent.size(), 1u);
    EXPECT_EQ(r.line->sent[0].second, 'c');
}

TEST(Uart, LoopModeFeedsTheReceiverAndTheModemStatus) {
    Rig r;
    r.line->Queue("far");
    r.Out(kMcr, kMcrLoop | kMcrRts | kMcrOut1);
    // RTS comes back as CTS and OUT1 as RI. The mask drops the change bits, which the switch to
    // loop mode may set.
    EXPECT_EQ(r.In(kMsr) & 0xF0, kMsrCts | kMsrRi);
    r.Out(kRbrThr, 'x');
    r.RunTo(1042);
    EXPECT_TRUE(r.line->sent.empty());
    EXPECT_EQ(r.In(kLsr) & kLsrDataReady, kLsrDataReady);
    EXPECT_EQ(r.In(kRbrThr), 'x');
    EXPECT_EQ(r.line->toSend.size(), 3u) << "the far side is not heard in loop mode";
}

TEST(LineFormat, BitsAndCharacterTime) {
    EXPECT_EQ((LineFormat{9600, 8, 'N', 1}.BitsPerCharacter()), 10);
    // One start bit, eight data bits, parity and two stop bits make 12; at 300 bps that is 40000
    // microseconds.
    EXPECT_EQ((LineFormat{300, 8, 'O', 2}.BitsPerCharacter()), 12);
    EXPECT_EQ((LineFormat{300, 8, 'O', 2}.CharacterTime()), 40000);
    EXPECT_EQ((LineFormat{9600, 8, 'N', 1}.CharacterTime()), 1042);  // 1041.67, rounded
    EXPECT_EQ((LineFormat{}.CharacterTime()), 0) << "no speed programmed";
}

}  // namespace

// The line keeps its rate however late the receiver is looked at, as long
// as the far side always has more: serviced half a character late every
// time, or only every few milliseconds with the characters that fell due
// meanwhile taken one after another as each is read (a real clock, where
// the far side keeps what the one-byte receiver cannot yet hold).
TEST(Uart, ReceiverKeepsTheLineRateWhenServicedLate) {
    struct Case {
        const char* what;
        bool hold;
        Micros every;  // service interval; 0: half a character after each slot
    };
    const Case cases[] = {
        {"half a character late", false, 0},
        {"half a character late, holding", true, 0},
        {"every 5 ms, holding", true, 5000},
        {"every 20 ms, holding", true, 20000},
    };
    for (const Case& c : cases) {
        Rig r;  // 9600 bps 8N1: 960 characters a second
        r.uart.SetReceivePacing({c.hold ? ReceivePacing::HeldWhileFull : ReceivePacing::DataSheet});
        // About 960 characters fit in the second that is run, so 2000 keep the far side from
        // running dry.
        r.line->toSend.assign(2000, 'x');
        r.uart.LineActivity();
        int received = 0;
        // Serves and reads in turn until a service brings nothing. Each read empties the receiver
        // for the next character already due: after 20 ms about 19 are taken in one go when
        // holding.
        auto drain = [&] {
            for (;;) {
                r.uart.Service();
                if (!(r.In(kLsr) & kLsrDataReady)) break;
                (void)r.In(kRbrThr);
                ++received;
            }
        };
        drain();  // the first character comes in at once
        while (r.clock.Now() < 1000000) {
            Micros due = r.uart.NextDue();
            Micros next = c.every ? r.clock.Now() + c.every : due + 1042 / 2;
            // The clock moves on by at least one microsecond, so the loop always ends, and it
            // stops at exactly one second, so the count below is a rate.
            r.clock.AdvanceTo(std::min<Micros>(std::max(next, r.clock.Now() + 1), 1000000));
            drain();
        }
        EXPECT_NEAR(received, 960, 2) << c.what;
    }
}
