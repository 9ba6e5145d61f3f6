// The serial driver's delay calibration and paced sending, on the virtual
// clock.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "serial/com.h"
#include "tests/support/serial_driver.h"
#include "tests/support/test_machine.h"

namespace {

// Calibration: the count of one millisecond's turns, measured from the start
// of a tick to the next change of the count, whatever that change is.
struct CalibrationCase {
    const char* name;
    uint32_t startTicks;
};
class SerialCalibration : public testing::TestWithParam<CalibrationCase> {};

TEST_P(SerialCalibration, SpinsPerMsMakesAboutOneMillisecond) {
    pc::MachineConfig config;
    config.startTicks = GetParam().startTicks;
    pc::TestMachine tm(config);
    tm.Host(1);
    pc::Micros calibration = 0;
    tm.StartRoutine([&] {
        pc::Micros start = tm.Now();
        StartDriver();
        calibration = tm.Now() - start;
        return 0;
    });
    EXPECT_GE(calibration, 50000);
    EXPECT_LE(calibration, 115000) << "between one and two ticks";

    pc::Micros oneMs = 0;
    uint16_t spins = 0;
    tm.Call([&] {
        spins = SpinsPerMs;
        pc::Micros start = tm.Now();
        SpinWait(SpinsPerMs);
        oneMs = tm.Now() - start;
    });
    EXPECT_GT(spins, 0);
    EXPECT_GE(oneMs, 800);
    EXPECT_LE(oneMs, 1000) << "a little short rather than long";
}

// 1800B0h ticks make a day: the count goes back to zero at midnight, during
// the wait for a fresh tick or during the measurement itself.
INSTANTIATE_TEST_SUITE_P(Midnight, SerialCalibration,
                         testing::Values(CalibrationCase{"Morning", 0x00010000},
                                         CalibrationCase{"MeasuresAcrossMidnight", 0x1800AE},
                                         CalibrationCase{"StartsAtMidnight", 0x1800AF}),
                         [](const testing::TestParamInfo<CalibrationCase>& info) { return info.param.name; });

// A count that does not fit in 16 bits widens each counted turn instead.
struct FitCase {
    uint64_t spins;
    uint16_t fitted;
    uint32_t width;
};
class SerialSpinFit : public testing::TestWithParam<FitCase> {};

TEST_P(SerialSpinFit, CountFitsSixteenBits) {
    const FitCase& c = GetParam();
    pc::TestMachine tm;
    tm.Host(1);
    uint16_t fitted = 0;
    uint32_t width = 0;
    pc::Micros spun = 0;
    tm.StartRoutine([&] {
        fitted = FitSpinCount(c.spins);
        width = SpinTurnWidth;
        pc::Micros start = tm.Now();
        SpinWait(10);
        spun = tm.Now() - start;
        return 0;
    });
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_EQ(width, c.width);
    // SpinWait spins `width` turns per counted turn.
    pc::Micros perTurn = 0;
    tm.Call([&] {
        SpinTurnWidth = 1;
        pc::Micros start = tm.Now();
        SpinWait(10);
        perTurn = (tm.Now() - start) / 10;
    });
    EXPECT_EQ(spun, perTurn * 10 * c.width);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SerialSpinFit,
                         testing::Values(FitCase{2, 2, 1}, FitCase{65535, 65535, 1}, FitCase{65536, 32768, 2},
                                         FitCase{400000, 50000, 8}, FitCase{uint64_t(1) << 20, 32768, 32}),
                         [](const testing::TestParamInfo<FitCase>& info) {
                             return "Spins" + std::to_string(info.param.spins);
                         });

// Paced sending on the virtual clock: (text, pauses, time taken, the gaps
// between characters as they leave the UART).
struct PacedCase {
    const char* name;
    std::string text;
    int16_t charPause, stringPause;
    pc::Micros took;
    bool spacedByPause;
};
class SerialPaced : public testing::TestWithParam<PacedCase> {};

TEST_P(SerialPaced, PausesSpaceTheCharacters) {
    const PacedCase& c = GetParam();
    pc::TestMachine tm;
    pc::ScriptedHost& host = tm.Host(1);
    StartSerial(tm);
    pc::Micros took = 0;
    int16_t queuedAtEnd = -1;
    tm.Call([&] {
        pc::Micros start = tm.Now();
        ComSendPaced(c.text, c.charPause, c.stringPause);
        took = tm.Now() - start;
        queuedAtEnd = TxCount;
    });
    tm.RunUntilIdle();
    EXPECT_EQ(took, c.took);
    EXPECT_EQ(host.Received(), c.text);
    const auto& line = host.Timeline();
    ASSERT_EQ(line.size(), c.text.size());
    const pc::Micros charTime = pc::LineFormat{9600, 8, 'N', 1}.CharacterTime();
    for (size_t i = 1; i < line.size(); ++i) {
        pc::Micros gap = line[i].first - line[i - 1].first;
        const pc::Micros expected = c.spacedByPause ? pc::Micros(c.charPause) * 1000 : charTime;
        EXPECT_NEAR(gap, expected, 1) << "gap " << i;  // line time rounds to whole microseconds
    }
    if (c.took == 0 && c.text.size() > 1) {
        EXPECT_GT(queuedAtEnd, 0) << "queued at once, not waited for";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, SerialPaced,
    testing::Values(PacedCase{"Escape", "+++", 10, 10, 40000, true},
                    PacedCase{"NoPausesIsSendText", "ATH0\r", 0, 0, 0, false},
                    PacedCase{"EmptyStringStillPauses", "", 10, 10, 10000, true},
                    PacedCase{"NegativeIsNoPause", "AT\r", -5, -1, 0, false},
                    PacedCase{"OnlyAfterTheString", "ATZ\r", 0, 250, 250000, false}),
    [](const testing::TestParamInfo<PacedCase>& info) { return info.param.name; });

}  // namespace
