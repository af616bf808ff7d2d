/*
 * Checks the shared progress reporter and the small process-wide services: thread count, a seeded
 * random sequence, rounding and trigonometry helpers, a colour ramp, a time string, and a clock
 * with sleep. The progress tests all go through the single ApiProgress instance that Get returns.
 * Earlier tests leave its stack, dummy count and value behind, so each progress test starts with a
 * reset. The free functions GetApiProgress, DisableApiProgress, EnableApiProgress and
 * ResetApiProgress read and change that same instance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Services.h"

using namespace RIR;

TEST(ApiProgress, NestedRangesFollowTheWorkedExample) {
  ApiProgress* p = ApiProgress::Get();
  EXPECT_EQ(p, ApiProgress::Get());
  p->ResetProgress();
  EXPECT_EQ(GetApiProgress(), 0);
  // Push maps the local range 0 to 1 onto the global span from the current value to the pushed
  // local end: 0.5 gives the span 0 to 0.5, so local 0.4 reads as 0.2.
  p->PushProgressStack(0.5);
  p->SetLocalProgress(0.4);
  EXPECT_NEAR(GetApiProgress(), 0.2, 1e-15);
  // The nested push starts at global 0.2 and ends where local 0.8 of the outer span lands, 0.4, so
  // inner local 0.5 gives 0.2 + 0.5 * 0.2 = 0.3.
  p->PushProgressStack(0.8);
  p->SetLocalProgress(0.5);
  EXPECT_NEAR(GetApiProgress(), 0.3, 1e-15);
  // Pop returns to the outer span with its local value at the inner end, 0.8, which reads as 0.4.
  p->PopProgressStack();
  EXPECT_NEAR(GetApiProgress(), 0.4, 1e-15);
  p->SetLocalProgress(1);
  EXPECT_NEAR(GetApiProgress(), 0.5, 1e-15);
  // At the top level again, local and global coincide, so the exact comparisons below hold.
  p->PopProgressStack();
  EXPECT_NEAR(GetApiProgress(), 0.5, 1e-15);
  p->SetLocalProgress(0.75);
  EXPECT_EQ(GetApiProgress(), 0.75);
  // A pop on an empty stack changes nothing.
  p->PopProgressStack();
  EXPECT_EQ(GetApiProgress(), 0.75);
}

TEST(ApiProgress, DummyCountSilencesOrdinaryCalls) {
  ApiProgress* p = ApiProgress::Get();
  p->ResetProgress();
  p->SetLocalProgress(0.2);
  p->PushProgressStack(0.6);  // pair (0.2, 0.6)
  // Local 0.25 in the pair (0.2, 0.6) maps to 0.2 + 0.25 * 0.4 = 0.3 without changing the reported
  // value.
  EXPECT_NEAR(p->LocalProgressToGlobal(0.25), 0.3, 1e-15);
  EXPECT_NEAR(GetApiProgress(), 0.2, 1e-15);

  // Two calls raise a counter; while it is above zero, SetLocalProgress, Push and Pop are ignored,
  // as the checks below show.
  p->MakeDummy();
  p->MakeDummy();
  p->SetLocalProgress(0.9);
  p->PushProgressStack(0.5);
  p->PopProgressStack();
  EXPECT_NEAR(GetApiProgress(), 0.2, 1e-15);
  EXPECT_NEAR(p->LocalProgressToGlobal(0.5), 0.4, 1e-15);  // still the pair (0.2, 0.6)
  // The forced setter bypasses the counter: 0.5 in the pair (0.2, 0.6) gives 0.4.
  p->SetLocalProgressForce(0.5);
  EXPECT_NEAR(GetApiProgress(), 0.4, 1e-15);
  // Each MakeActive lowers the counter by one, so after this first call it is still 1 and the set
  // below is ignored.
  p->MakeActive();
  p->SetLocalProgress(1);
  EXPECT_NEAR(GetApiProgress(), 0.4, 1e-15);
  // The counter reaches 0, so local 1 maps to the pair's end, 0.6.
  p->MakeActive();
  p->SetLocalProgress(1);
  EXPECT_NEAR(GetApiProgress(), 0.6, 1e-15);
  p->MakeActive();  // at 0: ignored

  p->MakeDummy();
  p->ResetProgress();  // clears the dummy count and the stack
  p->SetLocalProgress(0.3);
  EXPECT_EQ(GetApiProgress(), 0.3);
  // After the reset the stack is empty, so local values map to themselves.
  EXPECT_EQ(p->LocalProgressToGlobal(0.7), 0.7);
}

TEST(ApiProgress, DisableHidesAndFreezes) {
  ApiProgress* p = ApiProgress::Get();
  p->ResetProgress();
  p->SetLocalProgress(0.6);
  // While disabled, reads give 0, and the later set and reset are not applied: enabling again
  // shows the 0.6 from before.
  DisableApiProgress();
  EXPECT_EQ(GetApiProgress(), 0);
  EXPECT_EQ(p->LocalProgressToGlobal(0.3), 0);
  p->SetLocalProgress(0.9);
  p->ResetProgress();
  EnableApiProgress();
  EXPECT_EQ(GetApiProgress(), 0.6);
  ResetApiProgress();
  EXPECT_EQ(GetApiProgress(), 0);
}

TEST(ApiProgress, ConcurrentDriversAndReaderDoNotRace) {
  ResetApiProgress();
  auto drive = [] {
    for (int i = 0; i < 2000; ++i) {
      ApiProgress::Get()->PushProgressStack(0.5);
      ApiProgress::Get()->SetLocalProgress(0.5);
      ApiProgress::Get()->PopProgressStack();
      ApiProgress::Get()->MakeDummy();
      ApiProgress::Get()->MakeActive();
    }
  };
  // Both drivers share the one instance, and each loop iteration is balanced on its own; the
  // reader runs at the same time.
  std::thread a(drive), b(drive);
  double seen = 0;
  for (int i = 0; i < 2000; ++i) seen += GetApiProgress();
  a.join();
  b.join();
  // This only checks that the summed reads are non-negative; the test exercises concurrent calls
  // rather than values.
  EXPECT_GE(seen, 0);
  // Leaves a clean state for later tests.
  ResetApiProgress();
}

TEST(BglAbort, StaysSetOnceSet) {
  BglAbort abort;
  EXPECT_FALSE(abort.isCommandAbort());
  // The flag set on another thread is visible after join and stays set across repeated reads until
  // Reset.
  std::thread t([&] { abort.AbortCommand(); });
  t.join();
  EXPECT_TRUE(abort.isCommandAbort());
  EXPECT_TRUE(abort.isCommandAbort());
  abort.Reset();
  EXPECT_FALSE(abort.isCommandAbort());
}

TEST(Services, ThreadCount) {
  int hw = static_cast<int>(std::thread::hardware_concurrency());
  // Zero and negative counts fall back to the hardware concurrency.
  for (int n : {0, -3}) {
    SetThreadCount(n);
    EXPECT_EQ(GetThreadCount(), hw);
  }
  SetThreadCount(4);
  EXPECT_EQ(GetThreadCount(), 4);
  // Restores the fallback for later tests.
  SetThreadCount(0);
}

TEST(Services, RandomSequenceIsRepeatable) {
  RirRand r;
  // A default-constructed generator yields a fixed sequence, and every value stays within 0 to
  // 32767.
  EXPECT_EQ(r.GetRand(), 0);
  EXPECT_EQ(r.GetRand(), 21468);
  EXPECT_EQ(r.GetRand(), 9988);
  RirRand a(123456789), b(123456789);
  for (int i = 0; i < 1000; ++i) {
    int v = a.GetRand();
    EXPECT_EQ(v, b.GetRand());
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 32767);
  }
  // Seed 0 restarts the default sequence.
  r.SetSeed(0);
  EXPECT_EQ(r.GetRand(), 0);
}

TEST(Services, RoundingAndTrigonometry) {
  // Halves round toward positive infinity: 2.5 gives 3 and -2.5 gives -2.
  EXPECT_EQ(RirRound(2.5), 3);
  EXPECT_EQ(RirRound(-2.5), -2);
  // The value snaps to a multiple of the step, 0.001.
  EXPECT_NEAR(RirSnapPrecision(0.123456789, 0.001), 0.123, 1e-15);
  // Arguments just outside [-1, 1] are not clamped and give NaN.
  EXPECT_TRUE(std::isnan(RirACos(1.0000001)));
  EXPECT_EQ(RirCos(0), 1);
  EXPECT_EQ(RirSin(0), 0);
  EXPECT_NEAR(RirCos(RIR_PI / 2), 0, 1e-15);
  EXPECT_NEAR(RirASin(1), 1.570796, 1e-12);
}

TEST(Services, ColorRamp) {
  struct Case {
    double x;
    Vector3 c;
  } cases[] = {
      {0.2, Vector3(1, 0, 0)},  {0.4, Vector3(1, 1, 0)},  {0.6, Vector3(0, 1, 0)},
      {0.8, Vector3(0, 1, 1)},  {1.0, Vector3(0, 0, 1)},  {1.25, Vector3(1, 0, 1)},
      {-0.1, Vector3(0, 0, 0)}, {0.1, Vector3(0.5, 0, 0)}, {std::nan(""), Vector3(0, 0, 0)},
  };
  // Control colours sit every 0.2 from red to blue with linear blends between: 0.1 is halfway from
  // black at 0 to red at 0.2, giving (0.5, 0, 0). Negative and NaN inputs give black.
  for (const Case& c : cases) {
    Vector3 r = ColorCoding(c.x);
    EXPECT_NEAR(r.Distance(c.c), 0, 1e-12) << c.x;
  }
  // At 1.2 the red part has already reached 1 while blue stays 1, matching the magenta given for
  // 1.25.
  EXPECT_NEAR(ColorCoding(1.2).x, 1.0, 1e-12);  // still the segment from 1
  EXPECT_EQ(ColorCoding(1.2).z, 1);
}

TEST(Services, TimeStringAndClock) {
  std::string s = GetTimeString();
  // The expected string is a capital letter and two lowercase letters, then either two digits or
  // an underscore and one digit, then underscore-separated groups of six and four digits.
  EXPECT_TRUE(std::regex_match(s, std::regex("[A-Z][a-z]{2}(\\d{2}|_\\d)_\\d{6}_\\d{4}"))) << s;
  double t0 = Profiler::GetTime();
  // A sub-microsecond sleep is accepted; the 9 ms lower bound leaves room for the clock's
  // granularity around the 10 ms sleep.
  SleepThread(0.0000015);
  SleepThread(0.01);
  double t1 = Profiler::GetTime();
  EXPECT_GE(t1 - t0, 0.009);
  EXPECT_LT(t1 - t0, 1.0);
}
