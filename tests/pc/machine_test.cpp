// The emulated PC itself: interrupt controller, interrupt flag, vectors,
// the BIOS services and data area, the heap, idle and the clock.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/support/test_machine.h"
#include "pc/uart8250.h"
#include "host/dos_posix.h"

using namespace pc;

namespace {

TEST(Pic8259, PriorityMaskAndEndOfInterrupt) {
    Pic8259 pic;
    pic.WriteMask(0x00);
    pic.SetLine(4, true);
    pic.SetLine(3, true);
    EXPECT_EQ(pic.Pending(), 3);  // the lower number wins
    pic.Acknowledge(3);
    EXPECT_EQ(pic.Pending(), -1) << "IRQ 4 waits while IRQ 3 is in service";
    pic.WriteCommand(pic::kNonSpecificEoi);
    EXPECT_EQ(pic.Pending(), 4);
    pic.Acknowledge(4);
    pic.SetLine(3, false);
    pic.SetLine(3, true);
    EXPECT_EQ(pic.Pending(), 3) << "a higher priority interrupts a lower one in service";
    pic.WriteMask(0x08);
    EXPECT_EQ(pic.Pending(), -1) << "masked";
    pic.WriteMask(0x00);
    EXPECT_EQ(pic.Pending(), 3);
}

TEST(Pic8259, EdgeTriggered) {
    Pic8259 pic;
    pic.WriteMask(0x00);
    pic.SetLine(4, true);
    pic.Acknowledge(4);
    pic.WriteCommand(pic::kNonSpecificEoi);
    pic.SetLine(4, true);  // still high: no new edge
    EXPECT_EQ(pic.Pending(), -1);
}

int g_irq4Count = 0;
bool g_irq4SendsEoi = true;

void CountingHandler() {
    ++g_irq4Count;
    // Reading IIR clears the transmit-empty cause.
    (void)inb(0x3F8 + uart::kIir);
    if (g_irq4SendsEoi) outb(pic::kCommandPort, pic::kNonSpecificEoi);
}

// Raises COM1's transmit-empty interrupt: IER bit 1 with OUT2 on.
void RaiseCom1Interrupt() {
    outb(0x3F8 + uart::kIer, 0);
    outb(0x3F8 + uart::kIer, uart::kIerThre);
}

TEST(Machine, InterruptsAreDeliveredAtCheckPointsOnlyWhileEnabledAndUnmasked) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        SetVector(0x0C, CountingHandler);
        outb(0x3F8 + uart::kMcr, uart::kMcrOut2);
        return 0;
    });
    m.Call([] {
        outb(pic::kMaskPort, 0xFF);
        RaiseCom1Interrupt();
    });
    EXPECT_EQ(g_irq4Count, 0) << "masked at the controller";
    m.Call([] {
        DisableInterrupts();
        outb(pic::kMaskPort, 0xEF);
        RaiseCom1Interrupt();
        (void)inb(0x3F8 + uart::kLsr);  // a check point with IF clear
    });
    EXPECT_EQ(g_irq4Count, 0) << "no delivery while interrupts are disabled";
    m.Call([] { EnableInterrupts(); });
    EXPECT_EQ(g_irq4Count, 1) << "delivered as soon as STI";
    m.Call([] {
        g_irq4SendsEoi = false;
        RaiseCom1Interrupt();
        RaiseCom1Interrupt();
    });
    EXPECT_EQ(g_irq4Count, 2) << "without EOI the IRQ stays blocked";
    m.Call([] {
        g_irq4SendsEoi = true;
        outb(pic::kCommandPort, pic::kNonSpecificEoi);
        (void)inb(0x3F8 + uart::kLsr);
    });
    EXPECT_EQ(g_irq4Count, 3) << "the request latched meanwhile is delivered after the EOI";
}

void MyBreak() {}

TEST(Machine, VectorsAreExchangedAroundAChildAndStartValuesKept) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] { return 0; });
    InterruptHandler original = nullptr;
    m.Call([&] {
        original = GetVector(kVecCtrlBreak);
        SetVector(kVecCtrlBreak, MyBreak);
        SwapVectors();
    });
    m.Call([&] { EXPECT_EQ(GetVector(kVecCtrlBreak), original) << "the child sees the start value"; });
    m.Call([&] {
        SwapVectors();
        EXPECT_EQ(GetVector(kVecCtrlBreak), MyBreak);
    });
    EXPECT_EQ(m.M().InitialVector(kVecCtrlBreak), original);
}

TEST(Machine, Int14InitialisesThePortFoundInTheDataArea) {
    struct Case {
        uint8_t init;
        uint32_t bps;
        int dataBits;
        char parity;
        int stopBits;
    };
    const Case cases[] = {
        {0xE3, 9600, 8, 'N', 1},
        {0x9A, 1200, 7, 'E', 1},
        {0x4F, 300, 8, 'O', 2},
        {0x02, 110, 7, 'N', 1},
    };
    TestMachine m;
    ScriptedHost& host = m.Host(2);
    m.StartRoutine([] { return 0; });
    m.Call([] { EXPECT_EQ(PeekWord(kBiosDataSegment, kBdaSerialTable), 0x2F8) << "the only port is listed first"; });
    for (const Case& c : cases) {
        m.Call([&] { BiosSerialInit(0, c.init); });
        EXPECT_EQ(host.Format().bitsPerSecond, c.bps) << std::hex << int(c.init);
        EXPECT_EQ(host.Format().dataBits, c.dataBits);
        EXPECT_EQ(host.Format().parity, c.parity);
        EXPECT_EQ(host.Format().stopBits, c.stopBits);
    }
    // A table entry of 0 means no port: nothing is programmed.
    m.Call([] {
        PokeWord(kBiosDataSegment, kBdaSerialTable, 0);
        BiosSerialInit(0, 0x80);
    });
    EXPECT_EQ(host.Format().bitsPerSecond, 110u);
}

TEST(Machine, UnwiredAddressesReadFF) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] { return 0; });
    m.Call([] {
        EXPECT_EQ(inb(0x2F8 + uart::kIir), 0xFF);
        EXPECT_NE(inb(0x3F8 + uart::kIir) & 0xF8, 0xF8);
    });
}

TEST(Machine, TimerTicksAtAbout18Hz) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] { return 0; });
    uint16_t before = 0, after = 0;
    m.Call([&] { before = PeekWord(kBiosDataSegment, kBdaTickLow); });
    m.Advance(10000);
    m.Call([&] { after = PeekWord(kBiosDataSegment, kBdaTickLow); });
    EXPECT_EQ(after - before, 182);
}

TEST(Machine, TickCountGoesBackToZeroAtMidnight) {
    MachineConfig config;
    config.startTicks = 0x1800B0 - 1;
    TestMachine m(config);
    m.Host(1);
    m.StartRoutine([] { return 0; });
    uint32_t t = 1;
    m.Advance(110);
    m.Call([&] { t = PeekWord(kBiosDataSegment, kBdaTickLow) | uint32_t(PeekWord(kBiosDataSegment, kBdaTickHigh)) << 16; });
    EXPECT_LT(t, 3u);
}

TEST(Machine, WaitingForTheTimerIsIdleOnTheVirtualClock) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        uint16_t t = PeekWord(kBiosDataSegment, kBdaTickLow);
        while (PeekWord(kBiosDataSegment, kBdaTickLow) == t) {
        }
        return 0;
    });
    EXPECT_GT(m.Now(), 0);
    EXPECT_LT(m.Now(), 55000);
}

TEST(Machine, HeapIsFixedAt8192Bytes) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        EXPECT_NE(HeapAlloc(4096), nullptr);
        EXPECT_NE(HeapAlloc(1132), nullptr);
        EXPECT_EQ(HeapAlloc(4096), nullptr);
        return 0;
    });
}

TEST(Machine, DelayCostsNothingOnTheVirtualClock) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        Delay(5000);
        return 0;
    });
    EXPECT_EQ(m.Now(), 5000000);
}

TEST(Machine, SpeakerKeepsALogOfTones) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        Sound(220);
        Delay(200);
        NoSound();
        return 0;
    });
    ASSERT_EQ(m.Tones().size(), 1u);
    EXPECT_EQ(m.Tones()[0].hz, 220u);
    EXPECT_EQ(m.Tones()[0].end - m.Tones()[0].start, 200000);
}

// A host that rings for hours: the log keeps the latest tones, in order,
// and no more than its size.
TEST(Machine, ToneLogIsBounded) {
    TestMachine m;
    m.Host(1);
    constexpr unsigned kTones = 5 * Machine::kToneLogSize;
    m.StartRoutine([] {
        for (unsigned i = 1; i <= kTones; ++i) {
            Sound(i);
            Delay(1);
            NoSound();
        }
        return 0;
    });
    const auto& tones = m.Tones();
    ASSERT_LE(tones.size(), Machine::kToneLogSize);
    ASSERT_GE(tones.size(), Machine::kToneLogSize / 2);
    EXPECT_EQ(tones.back().hz, kTones);
    for (size_t i = 1; i < tones.size(); ++i) EXPECT_EQ(tones[i].hz, tones[i - 1].hz + 1);
}

int g_breaks = 0;
void CountBreak() { ++g_breaks; }

TEST(Machine, CtrlBreakEmptiesTheKeyBufferAndRaisesInt1B) {
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] {
        SetCheckBreak(false);
        SetVector(kVecCtrlBreak, CountBreak);
        return 0;
    });
    m.Type("ab");
    m.CtrlBreak();
    EXPECT_EQ(g_breaks, 1);
    m.Call([] { EXPECT_FALSE(KeyPressed()); });
}

// Keys queued far faster than the program reads them (a long paste) all
// arrive, in the order typed, characters and extended keys alike.
TEST(Machine, ManyQueuedKeysAllArriveInOrder) {
    constexpr int kKeys = 100000;
    auto typed = [](int i) { return i % 2 ? KeyCode{0, uint8_t(1 + i / 2 % 254)} : KeyCode{uint8_t(1 + i / 2 % 255), 0x1E}; };
    TestMachine m;
    m.Host(1);
    m.StartRoutine([] { return 0; });
    for (int i = 0; i < kKeys; ++i) m.M().KeyStroke(typed(i));
    int wrong = -1;
    m.Call([&] {
        for (int i = 0; i < kKeys && wrong < 0; ++i) {
            const KeyCode k = typed(i);
            if (ReadKey() != k.ch || (k.ch == 0 && ReadKey() != k.scan)) wrong = i;
        }
        if (wrong < 0 && KeyPressed()) wrong = kKeys;
    });
    EXPECT_EQ(wrong, -1) << "the first key not as typed";
}

}  // namespace

namespace {

// A machine on the real clock with a scripted host on COM1, its UART set to
// a divisor, 8N1, DTR and OUT2 up and no interrupts; the host's waits are
// counted, not waited.
struct RealClockLine {
    static constexpr uint16_t kBase = 0x3F8;
    Machine machine;
    ScriptedHost& host;
    int waits = 0;
    RealClockLine(ReceivePacing::Kind pacing, uint8_t divisor)
        : machine(Config(pacing), std::make_unique<host::PosixDos>(std::map<std::string, std::string>{})),
          host(Wire(machine)) {
        machine.waitHook = [this](Micros) { ++waits; };
        machine.Out(kBase + uart::kLcr, uart::kLcrDlab);
        machine.Out(kBase + uart::kRbrThr, divisor);
        machine.Out(kBase + uart::kIer, 0);
        machine.Out(kBase + uart::kLcr, 0x03);
        machine.Out(kBase + uart::kMcr, uart::kMcrDtr | uart::kMcrOut2);
    }
    static MachineConfig Config(ReceivePacing::Kind pacing) {
        MachineConfig config;
        config.virtualClock = false;
        config.receive.kind = pacing;
        return config;
    }
    static ScriptedHost& Wire(Machine& m) {
        auto line = std::make_unique<ScriptedHost>();
        ScriptedHost& host = *line;
        m.WirePort(1, std::move(line));
        return host;
    }
};

}  // namespace

// On the real clock a short delay while the line flows in batches passes on
// the machine's clock: what the program waits for is in or comes within the
// batch, and the machine sleeps once a batch rather than at every delay.
// The clock never runs more than a batch ahead of the real time, and a line
// with nothing coming waits as before.
TEST(Machine, ShortDelaysWhileTheLineFlowsPassWithoutAWait) {
    struct Case {
        const char* what;
        size_t hostBytes;  // what the far side has to send
        unsigned delays, ms;
        bool waits;
    };
    const Case cases[] = {
        {"a flowing line, short delays", 4000, 10, 1, false},
        {"a flowing line, a delay past the batch", 4000, 1, 40, true},
        {"a quiet line", 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealClockLine r(ReceivePacing::Batched, 2);  // 57600 bps
        Machine& machine = r.machine;
        ScriptedHost& host = r.host;
        const uint16_t base = RealClockLine::kBase;
        if (c.hostBytes) {
            host.Send(std::string(c.hostBytes, 'x'));
            while (!(machine.In(base + uart::kLsr) & uart::kLsrDataReady)) machine.SampleClock();
            (void)machine.In(base + uart::kRbrThr);
        }
        for (unsigned i = 0; i < c.delays; ++i) {
            machine.Delay(c.ms);
            EXPECT_LE(machine.Lead(), Machine::kLineBatch);
        }
        EXPECT_EQ(r.waits > 0, c.waits) << r.waits << " waits";
        if (c.hostBytes) {
            EXPECT_GT(host.Pending(), 0u) << "the far side still has characters to send";
        }
    }
}

// Unpaced, a burst is taken in whole as soon as it comes, and the program
// then works through it in short delays: those pass on the machine's clock
// while the burst is recent, running it a second ahead at most. A longer
// delay, or a short one with nothing come in, waits as before.
TEST(Machine, ShortDelaysAfterAnUnpacedBurstPassWithoutAWait) {
    struct Case {
        const char* what;
        size_t hostBytes;  // the burst, all of it taken before the delays
        unsigned delays, ms;
        bool waits;
    };
    const Case cases[] = {
        {"a burst, short delays", 2000, 300, 1, false},
        {"a burst, a message's delay", 2000, 1, 40, true},
        {"nothing come in", 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealClockLine r(ReceivePacing::Unpaced, 12);  // 9600 bps
        Machine& machine = r.machine;
        ScriptedHost& host = r.host;
        const uint16_t base = RealClockLine::kBase;
        host.Send(std::string(c.hostBytes, 'x'));
        size_t taken = 0;
        while (machine.In(base + uart::kLsr) & uart::kLsrDataReady) {
            (void)machine.In(base + uart::kRbrThr);
            ++taken;
        }
        ASSERT_EQ(taken, c.hostBytes);
        for (unsigned i = 0; i < c.delays; ++i) {
            machine.Delay(c.ms);
            EXPECT_LE(machine.Lead(), Machine::kFreeLead);
        }
        EXPECT_EQ(r.waits > 0, c.waits) << r.waits << " waits";
    }
}
