// The unpaced line: with BRANTEL_PACE=free the UART moves characters with
// no bit times, and still one at a time as the program reads them.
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

}  // namespace

TEST(UartPace, AnUnpacedLineMovesCharactersWithoutBitTimesButOneAtATime) {
    for (bool unpaced : {false, true}) {
        VirtualClock clock;
        auto* far = new EchoingFarSide;
        Uart8250 uart(clock, std::unique_ptr<LineBackEnd>(far));
        uart.HoldWhileFull(true);
        uart.SetUnpaced(unpaced);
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

TEST(UartPace, AnUnpacedReceiverGivesWayToAWaitingTransmitterInterrupt) {
    VirtualClock clock;
    auto* far = new EchoingFarSide;
    Uart8250 uart(clock, std::unique_ptr<LineBackEnd>(far));
    uart.HoldWhileFull(true);
    uart.SetUnpaced(true);
    far->toSend = {'a', 'b'};
    uart.Write(kIer, kIerRxData | kIerThre);  // THR is empty: the interrupt is raised at once
    uart.Service();
    EXPECT_FALSE(uart.Read(kLsr) & kLsrDataReady) << "the handler is to see THRE first";
    EXPECT_EQ(uart.Read(kIir), kIirThre);  // reading the cause serves it
    uart.Service();
    EXPECT_TRUE(uart.Read(kLsr) & kLsrDataReady);
    EXPECT_EQ(uart.Read(kRbrThr), 'a');
}
