// SPDX-License-Identifier: MIT
// The time base on the emulated multimedia timer: pause lengths, the timer resolution raised and given
// back, the counter wrap, and readings of a measurement with pauses inside it.
#include "win/timing.h"

#include "win_fixture.h"

namespace wintest {
namespace {

class TimingTest : public WinFixture {
protected:
    // Pauses are measured on the emulated system clock in 64 bits, so a wrap of the timer counter
    // cannot distort the expected length.
    uint64_t Now() { return sys.SystemClock().NowMs(); }
};

class PauseLength : public TimingTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(PauseLength, LastsAtLeastItsLengthAndGivesTheResolutionBack) {
    uint64_t t0 = Now();
    host.WaitTime(GetParam());
    uint64_t took = Now() - t0;
    EXPECT_GE(took, static_cast<uint64_t>(GetParam()));
    EXPECT_LE(took, static_cast<uint64_t>(GetParam()) + 3);  // a reading costs the emulated millisecond
    EXPECT_TRUE(sys.ActiveTimerPeriods().empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, PauseLength, ::testing::Values(0, 1, 5, 100, 1000, 2000, 45000));

TEST_F(TimingTest, AZeroPauseTakesOneReadingAfterItsStart) {
    host.WaitTime(0);
    // One reading fixes the start; the second already finds the zero length reached and ends the
    // wait.
    EXPECT_EQ(sys.timerReadings, 2);
}

struct PeriodCase {
    unsigned finest;
    uint32_t granted;
};

class TimerPeriod : public TimingTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(TimerPeriod, IsTheFirstOneGrantedCountingUpAndIsGivenBack) {
    sys.minTimerPeriod = GetParam().finest;
    host.StartTimer();
    EXPECT_EQ(win::gTmPeriod, GetParam().granted);
    std::vector<unsigned> asked;
    // Requests start at 1 ms and stop at the first one granted: with a finest period of 5 the list
    // is 1, 2, 3, 4, 5.
    for (unsigned p = 1; p <= GetParam().granted; ++p) asked.push_back(p);
    EXPECT_EQ(sys.timerPeriodsAsked, asked);
    EXPECT_EQ(sys.ActiveTimerPeriods(), (std::vector<unsigned>{GetParam().granted}));
    host.StopTimer();
    EXPECT_TRUE(sys.ActiveTimerPeriods().empty());
}

INSTANTIATE_TEST_SUITE_P(Systems, TimerPeriod,
                         ::testing::Values(PeriodCase{1, 1}, PeriodCase{5, 5}, PeriodCase{16, 16}));

TEST_F(TimingTest, ATimerThatGrantsNoPeriodStillPauses) {
    sys.minTimerPeriod = 5000;
    uint64_t t0 = Now();
    host.WaitTime(100);
    EXPECT_GE(Now() - t0, 100u);
    host.StartTimer();
    // Zero means that no period is held, so StopTimer must leave nothing raised.
    EXPECT_EQ(win::gTmPeriod, 0u);
    host.StopTimer();
    EXPECT_TRUE(sys.ActiveTimerPeriods().empty());
}

TEST_F(TimingTest, APauseAcrossTheCounterWrapLastsItsFullLength) {
    // A 32-bit counter starting at 2^32 - 301 reads 1699 after 2000 ms; only the difference modulo
    // 2^32 still gives 2000.
    sys.timerBase = 0xFFFFFFFFu - 300;
    uint64_t t0 = Now();
    host.WaitTime(2000);
    EXPECT_GE(Now() - t0, 2000u);
    EXPECT_LE(Now() - t0, 2003u);
}

TEST_F(TimingTest, AMeasurementCountsThePausesMadeInsideIt) {
    // The re-flash countdown: whole seconds since the start, with a one-second pause between readings.
    host.StartTimer();
    uint32_t seconds = 0;
    for (int i = 0; i < 3; ++i) {
        // A pause inside a measurement must leave its start alone. Three pauses give at least 3000
        // ms, and their small overshoot stays far below 4000, so the division yields exactly 3.
        host.WaitTime(1000);
        seconds = host.ReadTimer() / 1000;
    }
    host.StopTimer();
    EXPECT_EQ(seconds, 3u);
    EXPECT_TRUE(sys.ActiveTimerPeriods().empty());
}

TEST_F(TimingTest, ReadingsAreMillisecondsSinceTheStartAcrossTheWrap) {
    sys.timerBase = 0xFFFFFFFFu - 10;
    host.StartTimer();
    // The clock is advanced directly, without WaitTime. From 2^32 - 11 the counter wraps and reads
    // 1489 after 1500 ms.
    sys.Sleep(1500);
    uint32_t ms = host.ReadTimer();
    host.StopTimer();
    EXPECT_GE(ms, 1500u);
    EXPECT_LE(ms, 1502u);
}

}  // namespace
}  // namespace wintest
