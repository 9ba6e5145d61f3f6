// Modem dialling and hang-up: the DTR drop, the escape sequence and ATH for
// a modem that keeps carrier, the port that does not reopen, and dialling.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/startup.h"
#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "serial/com.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

constexpr pc::Micros Ms = 1000;

// A modem on the far side that keeps carrier until told otherwise, noting
// each change of DTR and, while armed, each new text of the status line,
// with the times they happened.
class WatchingModem : public StatusWatchingHost {
public:
    explicit WatchingModem(const pc::TestMachine& tm) : StatusWatchingHost(tm) {}
    void SetControlLines(bool dtr, bool rts) override {
        if (dtr != Dtr()) dtrChanges.emplace_back(clock_->Now(), dtr);
        ScriptedHost::SetControlLines(dtr, rts);
    }
    // The time the n-th character (from 0) left the terminal.
    pc::Micros SentAt(size_t n) const { return n < Timeline().size() ? Timeline()[n].first : -1; }

    std::vector<std::pair<pc::Micros, bool>> dtrChanges;
};

// BRANTEL against a watching modem with carrier on COM1, in a directory of its own.
struct Terminal {
    explicit Terminal(pc::MachineConfig config = {}) : tm(config) {
        auto modem = std::make_unique<WatchingModem>(tm);
        host = modem.get();
        tm.Wire(1, std::move(modem));
        host->SetCarrier(true);
        tm.Start();
        host->dtrChanges.clear();  // DTR raised by start-up
    }
    void Send(std::string_view bytes) {
        host->Send(bytes);
        tm.RunUntilIdle();
    }
    // A key pressed with the line and the status line watched for ms.
    void PressWatched(pc::KeyCode key, unsigned ms) {
        tm.M().KeyStroke(key);
        host->Watch(ms);
        tm.RunUntilIdle();
    }
    std::string Status() const { return StatusText(tm); }
    TempDir dir;
    pc::TestMachine tm;
    WatchingModem* host = nullptr;
};

TEST(HangUp, WithoutCarrierDropsDtrAndSendsNoCommand) {
    Terminal t;
    t.host->SetCarrier(false);
    t.PressWatched({0, pc::scan::kAltH}, 4000);
    ASSERT_EQ(t.host->dtrChanges.size(), 2u);
    EXPECT_FALSE(t.host->dtrChanges[0].second);
    EXPECT_TRUE(t.host->dtrChanges[1].second);
    const pc::Micros down = t.host->dtrChanges[1].first - t.host->dtrChanges[0].first;
    EXPECT_GE(down, 1100 * Ms);
    EXPECT_LE(down, 1101 * Ms);
    EXPECT_EQ(t.host->Received(), "");
    EXPECT_GE(t.host->Shown("Hanging up the modem..."), 1100);
    EXPECT_GE(t.host->Shown("The modem has hung up..."), 1000);
    EXPECT_EQ(t.host->Appeared("The modem won't hang up..."), -1);
    // The port is open again: the line works.
    t.Send("back");
    EXPECT_EQ(t.tm.RowText(1), "back");
    t.tm.Type("k");
    EXPECT_EQ(t.host->Received(), "k");
}

TEST(HangUp, AModemThatKeepsCarrierGetsTheEscapeAndATH) {
    Terminal t;
    t.PressWatched({0, pc::scan::kAltH}, 5000);
    EXPECT_EQ(t.host->Received(), "+++\rATH\r");
    // 10 ms after each character and after the string, then 1100 ms.
    EXPECT_NEAR(double(t.host->SentAt(1) - t.host->SentAt(0)), 10 * Ms, 1 * Ms);
    EXPECT_NEAR(double(t.host->SentAt(3) - t.host->SentAt(2)), 1120 * Ms, 1 * Ms);
    EXPECT_NEAR(double(t.host->SentAt(3) - t.host->dtrChanges.at(1).first), 1140 * Ms, 2 * Ms);
    EXPECT_GE(t.host->Shown("The modem won't hang up..."), 1000);
    EXPECT_EQ(t.host->Appeared("The modem has hung up..."), -1);

    // This time the modem drops carrier as the hang-up command ends.
    t.host->TakeReceived();
    t.host->log.clear();
    int returns = 0;
    t.host->onByte = [&](uint8_t b) {
        if (b == '\r' && ++returns == 2) t.host->SetCarrier(false);
    };
    t.PressWatched({0, pc::scan::kAltH}, 5000);
    EXPECT_EQ(t.host->Received(), "+++\rATH\r");
    EXPECT_GE(t.host->Shown("The modem has hung up..."), 1000);
    EXPECT_EQ(t.host->Appeared("The modem won't hang up..."), -1);
}

TEST(HangUp, APortThatCannotBeReopenedEndsTheProgramWithCode1) {
    TempDir printer;
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = printer.path + "/lpt1.txt";
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    Terminal t(config);
    t.tm.AltKey('l');  // to 25 rows: the start-up mode comes back at the end
    t.tm.AltKey('p');
    t.tm.AltKey('c');
    t.tm.Type("cap.txt\r");
    t.Send("to both");
    t.tm.Call([] { PortNumber = 3; });  // no UART at COM3
    t.tm.AltKey('h');
    ASSERT_TRUE(t.tm.Exited());
    EXPECT_EQ(t.tm.ExitCode(), 1);
    EXPECT_EQ(t.tm.Stdout(), "");
    // The printer flushed and the capture closed; no hook outlives the program.
    EXPECT_EQ(ReadFile(printer.path + "/lpt1.txt"), "to both");
    EXPECT_EQ(ReadFile("cap.txt"), "to both");
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecPrintScreen), t.tm.M().InitialVector(pc::kVecPrintScreen));
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecCtrlBreak), t.tm.M().InitialVector(pc::kVecCtrlBreak));
    EXPECT_EQ(t.tm.Rows(), 50);
}

TEST(Dial, AnEmptyAnswerSendsNothingAndDoesNotHangUp) {
    Terminal t;
    t.tm.AltKey('d');
    EXPECT_EQ(t.Status(), "Number to dial ...");
    t.tm.Type("\r");
    t.tm.Advance(3000);
    EXPECT_EQ(t.host->Received(), "");
    EXPECT_TRUE(t.host->dtrChanges.empty());
}

TEST(Dial, SendsTheFirst40CharactersOfTheAnswer) {
    Terminal t;
    t.host->SetCarrier(false);
    const std::string typed = "T,555-0199,,,W*70P1234567890ABCDEFGHIJKLMNOPQRSTUV";
    ASSERT_EQ(typed.size(), 50u);
    t.tm.AltKey('d');
    t.tm.Type(typed + "\r");
    EXPECT_EQ(t.host->Received(), "\rATD" + typed.substr(0, 40) + "\r");
    EXPECT_NEAR(double(t.host->SentAt(44) - t.host->SentAt(0)), 440 * Ms, 1 * Ms);
    EXPECT_TRUE(t.host->dtrChanges.empty());
}

TEST(Dial, WhileConnectedHangsUpFirst) {
    Terminal t;
    t.tm.AltKey('d');
    t.tm.Type("5551234");
    t.PressWatched({13, 0x1C}, 6000);  // Enter
    EXPECT_EQ(t.host->Received(), "+++\rATH\r\rATD5551234\r");
    const pc::Micros hungUp = t.host->Appeared("The modem won't hang up...");
    ASSERT_GE(hungUp, 0);
    EXPECT_GE(t.host->Appeared("The modem won't hang up..."), t.host->Appeared("Hanging up the modem..."));
    // The dial command follows the hang-up's closing second.
    EXPECT_GE(t.host->SentAt(8), hungUp + 1000 * Ms);
    ASSERT_EQ(t.host->dtrChanges.size(), 2u);
}

}  // namespace
