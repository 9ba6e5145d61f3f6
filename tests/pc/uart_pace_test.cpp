// The line's pace: with BRANTEL_PACE=free the UART moves characters with
// no bit times, and still one at a time as the program reads them; a line
// taken in batches comes a batch at a time, in order and at its rate.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/uart8250.h"

using namespace pc;
using namespace pc::uart;

namespace {

class EchoingFarSide : public LineBackEnd {
public:
    std::deque<uint8_t> toSend;
    std::string sent;
    void Transmit(uint8_t byte) override { sent += char(byte); }
    bool Receive(uint8_t& byte) override {
        if (toSend.empty()) return false;
        byte = toSend.front();
        toSend.pop_front();
        return true;
    }
};

// A line taken in batches as on the real clock.
constexpr Micros kBatch = kReceiveBatch;
constexpr double kCharacter = 1e6 / 960;  // 9600 bps, ten bits

struct BatchedUart {
    BatchedUart() : far(new EchoingFarSide), uart(clock, std::unique_ptr<LineBackEnd>(far)) {
        uart.SetReceivePacing({ReceivePacing::Batched});
    }
    void Send(const std::string& text) {
        far->toSend.insert(far->toSend.end(), text.begin(), text.end());
        uart.LineActivity();
    }
    // Serves the UART at t, then reads RBR as a handler does while it has
    // data; what came in.
    std::string TakeAt(Micros t) {
        clock.AdvanceTo(t);
        uart.Service();
        std::string got;
        while (uart.Read(kLsr) & kLsrDataReady) {
            got += char(uart.ReadRbr());
            uart.ServiceReceiver();
        }
        return got;
    }
    VirtualClock clock;
    EchoingFarSide* far;
    Uart8250 uart;
};

std::string Letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('A' + i % 26);
    return s;
}

}  // namespace

TEST(UartPace, AnUnpacedLineMovesCharactersWithoutBitTimesButOneAtATime) {
    for (bool unpaced : {false, true}) {
        VirtualClock clock;
        auto* far = new EchoingFarSide;
        Uart8250 uart(clock, std::unique_ptr<LineBackEnd>(far));
        uart.SetReceivePacing({unpaced ? ReceivePacing::Unpaced : ReceivePacing::HeldWhileFull});
        far->toSend = {'a', 'b', 'c'};
        clock.AdvanceTo(1000);
        std::string received;
        for (int i = 0; i < 3; ++i) {
            uart.Service();
            uart.Service();  // a full receiver takes nothing more, paced or not
            if (uart.Read(kLsr) & kLsrDataReady) received += char(uart.Read(kRbrThr));
        }
        uart.Write(kRbrThr, 'x');
        uart.Service();
        uart.Write(kRbrThr, 'y');
        uart.Service();
        if (unpaced) {
            EXPECT_EQ(received, "abc") << "each one as soon as the last was read";
            EXPECT_EQ(far->sent, "xy") << "sent with no time passing";
            EXPECT_EQ(uart.NextDue(), kNever) << "nothing left to do";
        } else {
            EXPECT_EQ(received, "a") << "one per character time";
            EXPECT_EQ(far->toSend.size(), 2u);
            EXPECT_EQ(far->sent, "");
            clock.AdvanceTo(1000 + 2 * 1042);  // two characters at 9600 bps
            uart.Service();
            EXPECT_EQ(far->sent, "xy");
        }
    }
}

// Received data outranks the transmitter's interrupt, but an unpaced line
// always has its next character: after a run of them the receiver lets the
// handler see THRE (and send the XOFF it may have queued), then goes on.
TEST(UartPace, AnUnpacedReceiverGivesWayToAWaitingTransmitterInterruptAfterARun) {
    VirtualClock clock;
    auto* far = new EchoingFarSide;
    Uart8250 uart(clock, std::unique_ptr<LineBackEnd>(far));
    uart.SetReceivePacing({ReceivePacing::Unpaced});
    const std::string text = Letters(3 * kUnpacedRun);
    far->toSend.assign(text.begin(), text.end());
    uart.Write(kIer, kIerRxData | kIerThre);  // THR is empty: the interrupt is raised at once
    std::string got;
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < kUnpacedRun; ++i) {
            uart.Service();
            ASSERT_EQ(uart.Read(kIir), kIirRxData) << "received data first, character " << i;
            got += char(uart.ReadRbr());
        }
        uart.Service();
        EXPECT_FALSE(uart.Read(kLsr) & kLsrDataReady) << "the handler is to see THRE now";
        EXPECT_EQ(uart.ReceiveDue(), kNever) << "until it has";
        EXPECT_EQ(uart.Read(kIir), kIirThre);  // reading the cause serves it
        uart.Service();
        ASSERT_TRUE(uart.Read(kLsr) & kLsrDataReady);
        got += char(uart.ReadRbr());
        // The handler stops its transmitter, and starts it again with the
        // next character: a new run.
        uart.Write(kIer, kIerRxData);
        uart.Write(kIer, kIerRxData | kIerThre);
    }
    EXPECT_EQ(got, text.substr(0, got.size())) << "every character once, in order";
}

TEST(UartBatch, AFlowingLineComesABatchAtATimeAtItsRate) {
    BatchedUart b;
    const std::string text = Letters(100);
    b.Send(text);
    // A line found idle gives its first character at once, and a batch starts.
    EXPECT_EQ(b.TakeAt(1000), "A");
    EXPECT_EQ(b.uart.ReceiveDue(), 1000 + kBatch);
    EXPECT_EQ(b.TakeAt(20000), "") << "within the batch the line waits";
    // At the batch's end, every character whose slot has come, one by one.
    const int due = int(kBatch / kCharacter);
    std::string got = b.TakeAt(1000 + kBatch);
    EXPECT_EQ(got, text.substr(1, due));
    // Served late, the batches keep their rhythm and the line its rate.
    const Micros late = 1000 + 2 * kBatch + 5000;
    EXPECT_EQ(b.uart.ReceiveDue(), 1000 + 2 * kBatch);
    got += b.TakeAt(late);
    EXPECT_EQ(got, text.substr(1, int((late - 1000) / kCharacter)));
    EXPECT_EQ(b.uart.ReceiveDue(), 1000 + 3 * kBatch);
    got += b.TakeAt(1000 + 4 * kBatch);
    EXPECT_EQ("A" + got, text) << "all of it, in order";
}

// A machine that did not run for seconds (the process stopped, the system
// busy) while the far side held a flood: the line goes on at its rate, with
// no more at once than a short lag brings, and nothing is lost.
TEST(UartBatch, AMachineThatDidNotRunTakesTheLineAtItsRateAgainNotInABurst) {
    BatchedUart b;
    const std::string text = Letters(2000);
    b.Send(text);
    EXPECT_EQ(b.TakeAt(1000), "A");
    const Micros back = 1000 + 5'000'000;
    std::string got = b.TakeAt(back);
    EXPECT_LE(got.size(), size_t(kReceiveLagLimit / kCharacter) + 1) << "not five seconds' worth at once";
    EXPECT_GE(got.size(), size_t(kBatch / kCharacter)) << "but a batch's worth";
    const size_t burst = got.size();
    got += b.TakeAt(back + kBatch);
    EXPECT_NEAR(double(got.size() - burst), kBatch / kCharacter, 1.0) << "then a batch at the line's rate";
    for (Micros t = back + 2 * kBatch; got.size() + 1 < text.size(); t += kBatch) got += b.TakeAt(t);
    EXPECT_EQ("A" + got, text) << "all of it, in order";
}

TEST(UartBatch, ALineFoundIdleStartsAfreshAndAnUnpacedOneIsNotBatched) {
    BatchedUart b;
    b.Send("ab");
    EXPECT_EQ(b.TakeAt(1000), "a");
    EXPECT_EQ(b.TakeAt(1000 + kBatch), "b");
    EXPECT_EQ(b.uart.ReceiveDue(), kNever) << "the far side is found idle";
    b.Send("cd");
    const Micros again = 1000 + kBatch + 3000;
    EXPECT_EQ(b.TakeAt(again), "c") << "at once, not at the batch's end";
    EXPECT_EQ(b.uart.ReceiveDue(), again + kBatch) << "and a batch starts";
    EXPECT_EQ(b.TakeAt(again + kBatch), "d");

    // Unpaced, each service takes the next character at once, a waiting
    // transmitter interrupt or not.
    BatchedUart free;
    free.uart.SetReceivePacing({ReceivePacing::Unpaced});
    free.uart.Write(kIer, kIerRxData | kIerThre);  // THR is empty: the interrupt waits at once
    free.Send("xy");
    free.clock.AdvanceTo(1000);
    std::string got;
    for (int i = 0; i < 2; ++i) {
        free.uart.Service();
        ASSERT_TRUE(free.uart.Read(kLsr) & kLsrDataReady) << "no character time, so nothing to batch";
        got += char(free.uart.ReadRbr());
        free.uart.Write(kIer, kIerRxData);  // the handler stops its transmitter and starts it again
        free.uart.Write(kIer, kIerRxData | kIerThre);
    }
    EXPECT_EQ(got, "xy");
}

// What the far side sends back once the UART has sent a character (an
// echo, the host's answer to a key) comes at its slots, not at the end of
// the batch; the answer window lasts a batch, and a host that goes on
// sending is then taken a batch at a time again.
TEST(UartBatch, AnAnswerToWhatWasSentIsNotHeldForTheBatch) {
    struct Case {
        const char* what;
        Micros answerAfter;  // from the end of the character sent
        std::string answer;
    };
    const Case cases[] = {
        {"an echo there as the character is out", 0, "x"},
        {"an echo a while later", 5000, "x"},
        {"a host's answer of several characters", 0, "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchedUart b;
        b.Send("A");
        EXPECT_EQ(b.TakeAt(1000), "A");
        const Micros batchEnd = 1000 + kBatch;
        EXPECT_EQ(b.uart.ReceiveDue(), batchEnd) << "held for the batch";
        b.clock.AdvanceTo(3000);
        b.uart.Write(kRbrThr, 'x');
        const Micros out = 3000 + Micros(kCharacter) + 1;
        b.clock.AdvanceTo(out);
        if (c.answerAfter == 0) b.far->toSend.insert(b.far->toSend.end(), c.answer.begin(), c.answer.end());
        std::string got = b.TakeAt(out);
        EXPECT_EQ(b.far->sent, "x");
        if (c.answerAfter > 0) {
            EXPECT_EQ(got, "") << "nothing back yet";
            EXPECT_EQ(b.uart.ReceivePending(), false) << "the line was found idle: its descriptor wakes the machine";
            b.Send(c.answer);
            got = b.TakeAt(out + c.answerAfter);
        }
        // Each further character of the answer at its slot.
        for (Micros t = b.uart.ReceiveDue(); got.size() < c.answer.size() && t < batchEnd; t = b.uart.ReceiveDue())
            got += b.TakeAt(t);
        EXPECT_EQ(got, c.answer);
        EXPECT_TRUE(b.uart.Answered()) << "what shows it is drawn at once";
        b.uart.AnswerShown();
        EXPECT_FALSE(b.uart.Answered());
    }

    // A host that answers with a flood: at its slots while the answer
    // window lasts, then a batch at a time.
    BatchedUart b;
    b.Send("A");
    EXPECT_EQ(b.TakeAt(1000), "A");
    b.uart.Write(kRbrThr, 'x');
    const Micros out = 1000 + Micros(kCharacter) + 1;
    b.clock.AdvanceTo(out);
    b.far->toSend.insert(b.far->toSend.end(), 400, 'y');
    std::string got = b.TakeAt(out);
    for (Micros t = b.uart.ReceiveDue(); t < out + kBatch; t = b.uart.ReceiveDue()) got += b.TakeAt(t);
    EXPECT_NEAR(double(got.size()), kBatch / kCharacter, 2.0) << "the line's rate through the window";
    // The window over, the line waits for the batches, which went on in
    // their rhythm meanwhile, and keeps its rate.
    EXPECT_EQ(b.uart.ReceiveDue(), 1000 + 2 * kBatch);
    got += b.TakeAt(1000 + 2 * kBatch);
    EXPECT_EQ(got.size(), size_t((1000 + 2 * kBatch - out) / kCharacter) + 1);
    EXPECT_EQ(b.uart.ReceiveDue(), 1000 + 3 * kBatch);
    b.uart.AnswerShown();
    got += b.TakeAt(1000 + 3 * kBatch);
    EXPECT_FALSE(b.uart.Answered()) << "a batch of a flood is drawn at the frame rate";
    EXPECT_EQ(got, std::string(got.size(), 'y'));
}
