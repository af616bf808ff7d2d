// The real-time pipeline refuses fits that are not plausible: a frame whose ICP result turns
// faster than a hand, or whose fit is far worse than the recent frames', is abandoned (never
// fused); a run of refusals breaks tracking. Registration is scripted: each frame carries the
// yaw the scanner had, the overlap and the residual its fit will show. The checks that do not
// need the frames' times run through both entries: frames with their stream times (the live
// queue's) and frames without (a replayed list, a scan in step with its frames).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/FitGate.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace {

using RIR::Matrix4x4;
using RIR::PointCloud;
using RIR::RegistrateDepthSeqs;
using RIR::Vector3;

Matrix4x4 Yaw(double degrees) {
  const double a = degrees * 0.017453292519943295;
  Matrix4x4 m;
  m.InitIdentityTransform();
  m.SetValue(0, 0, std::cos(a));
  m.SetValue(0, 1, -std::sin(a));
  m.SetValue(1, 0, std::sin(a));
  m.SetValue(1, 1, std::cos(a));
  return m;
}

// What a frame will show: point 0 holds (yaw, residual, overlap).
struct Shot {
  double yaw, seconds, residual = 0.3, overlap = 0.8;
};

PointCloud* CloudOf(const Shot& s) {
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->InsertPoint(Vector3(s.yaw, s.residual, s.overlap), Vector3(0, 0, 1));
  for (int i = 1; i < 9; ++i) cloud->InsertPoint(Vector3(i, 2 * i, 100), Vector3(0, 0, 1));
  return cloud;
}

std::shared_ptr<RIR::DepthSeqHooks> ScriptedHooks() {
  auto h = std::make_shared<RIR::DepthSeqHooks>();
  h->forceStopPollSeconds = 0.005;
  h->forceStopGiveUpSeconds = 0.05;
  // ICP finds the true turn between the frames, whatever it started from.
  h->icp = [](const RIR::IPointCloud* ref, RIR::PointCloudInfo*, const RIR::IPointCloud* from,
              RIR::PointCloudInfo*, Matrix4x4* result, const Matrix4x4* init,
              const RIR::RegistratePointCloud::ICPParm*) {
    const Matrix4x4 turn = Yaw(from->GetPointCoord(0).x - ref->GetPointCoord(0).x);
    *result = init ? turn * init->AffineInverse() : turn;
    return 0;
  };
  h->overlap = [](const RIR::IPointCloud*, RIR::PointCloudInfo*, const double*,
                  const RIR::IPointCloud* from, const std::vector<int>&, const Matrix4x4*, double,
                  double& overlap) {
    overlap = from->GetPointCoord(0).z;
    return 0;
  };
  h->residual = [](const RIR::IPointCloud*, const RIR::IPointCloud* from, const std::vector<int>&,
                   const Matrix4x4&, double, double& residual) {
    residual = from->GetPointCoord(0).y;
    return 0;
  };
  h->density = [](const RIR::IPointCloud*, RIR::PointCloudInfo&, double& d) {
    d = 1.0;
    return 0;
  };
  return h;
}

const std::vector<int> kSamples = {0, 1, 2, 3, 4, 5, 6, 7, 8};

enum class Entry { kTimed, kUntimed };
constexpr Entry kEntries[] = {Entry::kTimed, Entry::kUntimed};
const char* NameOf(Entry entry) { return entry == Entry::kTimed ? "timed" : "untimed"; }

class FitGatePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "depthseq_gate_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    mFolder = pattern;
    mLogName = mFolder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
               ".log";
    RIR::LogSystem::SetLogFileName(mLogName);
  }
  void TearDown() override {
    RIR::LogSystem::SetLogFileName("/dev/null");
    std::remove(mLogName.c_str());
    rmdir(mFolder.c_str());
  }
  std::string Log() const {
    std::ifstream in(mLogName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the shots through a one-sequence pipeline (two abandons before a break), with their
  // stream times or without; the sequence id of each frame. The log holds this run's lines.
  std::vector<int> Run(const std::vector<Shot>& shots, bool* filled = nullptr,
                       std::shared_ptr<RIR::DepthSeqHooks> hooks = ScriptedHooks(),
                       Entry entry = Entry::kTimed) {
    RIR::LogSystem::SetLogFileName(mLogName);
    RegistrateDepthSeqs seqs(hooks);
    EXPECT_EQ(seqs.Init(Vector3(0, 0, 0), 1.0, 10, 2, 0.5, 60 * RIR::ONE_RADIAN, 3.0, 3.0, 1.0,
                        false, 0, 1000, 2, RegistrateDepthSeqs::OPTIMISE_NONE, 1, false),
              0);
    // One frame at a time, each after the result of the one before: a deterministic run.
    int added = 0;
    for (const Shot& s : shots) {
      if (seqs.IsSeqFilled()) break;
      RegistrateDepthSeqs::DepthParm parm;
      parm.sampleIndexList = &kSamples;
      parm.streamSeconds = entry == Entry::kTimed ? &s.seconds : nullptr;
      seqs.AddDepthFrame(CloudOf(s), &parm);
      ++added;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (seqs.GetRawRegFrameCount() < added && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::vector<int> ids;
    for (int i = 0; i < seqs.GetRawRegFrameCount(); ++i) {
      int seqId = 99;
      seqs.GetRawRegFrameInfo(i, nullptr, &seqId);
      ids.push_back(seqId);
    }
    if (filled) *filled = seqs.IsSeqFilled();
    seqs.Finish();
    return ids;
  }

  std::string mFolder, mLogName;
};

// Ten frames at a steady 45 degrees a second of stream time.
std::vector<Shot> SteadyStart(int count = 10) {
  std::vector<Shot> shots;
  for (int i = 0; i < count; ++i) shots.push_back({1.5 * i, i / 30.0});
  return shots;
}

// Without times only the steps tell the pace: steps of any steady size are accepted.
TEST_F(FitGatePipeline, SteadyPaceIsAcceptedAtAnyFrameRateAndJudgedByStreamTime) {
  struct Case {
    const char* name;
    double stepDeg, stepSeconds;
    bool timedAccepted, untimedAccepted;
  };
  const Case cases[] = {
      {"45 deg/s, every frame of 30 fps", 1.5, 1.0 / 30, true, true},
      {"40 deg/s, one frame in 7 taken", 10, 0.25, true, true},
      {"the same steps 1/30 s apart: 300 deg/s", 10, 1.0 / 30, false, true},
  };
  for (const Case& c : cases) {
    for (Entry entry : kEntries) {
      SCOPED_TRACE(std::string(c.name) + ", " + NameOf(entry));
      std::vector<Shot> shots;
      for (int i = 0; i < 12; ++i) shots.push_back({c.stepDeg * i, c.stepSeconds * i});
      const std::vector<int> ids = Run(shots, nullptr, ScriptedHooks(), entry);
      ASSERT_GE(ids.size(), 2u);
      EXPECT_EQ(ids[0], 0);
      if (entry == Entry::kTimed ? c.timedAccepted : c.untimedAccepted) {
        EXPECT_EQ(ids, std::vector<int>(12, 0));
      } else {
        EXPECT_EQ(ids[1], -1);
      }
    }
  }
}

// A fit far worse than the recent ones is refused with its reason, and the next good frame is
// accepted against the last accepted one.
TEST_F(FitGatePipeline, WrongFitIsRefusedAndTheNextGoodFrameAccepted) {
  for (Entry entry : kEntries) {
    SCOPED_TRACE(NameOf(entry));
    const long long before = RegistrateDepthSeqs::RefusedFitCount();
    std::vector<Shot> shots = SteadyStart();
    shots.push_back({15, 10 / 30.0, 2.0, 0.8});  // floats above the surface
    shots.push_back({16.5, 11 / 30.0});
    const std::vector<int> ids = Run(shots, nullptr, ScriptedHooks(), entry);
    std::vector<int> expected(12, 0);
    expected[10] = -1;
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(RegistrateDepthSeqs::RefusedFitCount(), before + 1);
    const std::string log = Log();
    EXPECT_NE(log.find("fit refused: residual far above the recent frames', frameId=10"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("fit accepted again after 1 refused, frameId=11"), std::string::npos);
  }
}

// A view that moves past an edge loses overlap at the steady pace: its fit lies where the
// motion predicts and is accepted; a fit with the same overlap that jumped off the pace is
// refused.
// Without times the steady motion is the recent frames' steps.
TEST_F(FitGatePipeline, LowOverlapOnTheSteadyMotionIsAcceptedAndOffItRefused) {
  for (Entry entry : kEntries) {
    SCOPED_TRACE(NameOf(entry));
    const long long before = RegistrateDepthSeqs::RefusedFitCount();
    std::vector<Shot> steady = SteadyStart();
    steady.push_back({15, 10 / 30.0, 0.3, 0.55});
    steady.push_back({16.5, 11 / 30.0, 0.3, 0.6});
    steady.push_back({18, 12 / 30.0});
    EXPECT_EQ(Run(steady, nullptr, ScriptedHooks(), entry), std::vector<int>(13, 0)) << Log();
    EXPECT_EQ(RegistrateDepthSeqs::RefusedFitCount(), before);

    std::vector<Shot> jumped = SteadyStart();
    jumped.push_back({18, 10 / 30.0, 0.3, 0.55});  // 3 degrees beyond the pace
    jumped.push_back({16.5, 11 / 30.0});
    std::vector<int> expected(12, 0);
    expected[10] = -1;
    EXPECT_EQ(Run(jumped, nullptr, ScriptedHooks(), entry), expected) << Log();
    EXPECT_NE(Log().find("fit refused: overlap far below the recent frames', frameId=10"),
              std::string::npos)
        << Log();
  }
}

// A swing: every fit after it turns faster than a hand, so the run of refusals breaks
// tracking, which ends a one-sequence pipeline; the run is logged once.
// Without times the swing is a step far beyond the recent steps.
TEST_F(FitGatePipeline, RunOfRefusalsBreaksTrackingAndIsLoggedOnce) {
  for (Entry entry : kEntries) {
    SCOPED_TRACE(NameOf(entry));
    const long long before = RegistrateDepthSeqs::RefusedFitCount();
    std::vector<Shot> shots = SteadyStart();
    for (int i = 10; i < 14; ++i) shots.push_back({60 + 1.5 * i, i / 30.0});
    bool filled = false;
    const std::vector<int> ids = Run(shots, &filled, ScriptedHooks(), entry);
    EXPECT_TRUE(filled);
    std::vector<int> expected(13, 0);
    for (int i = 10; i < 13; ++i) expected[i] = -1;
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(RegistrateDepthSeqs::RefusedFitCount(), before + 3);
    const std::string log = Log();
    EXPECT_NE(log.find("fit refused: rotation faster than a hand turns, frameId=10"),
              std::string::npos)
        << log;
    size_t count = 0;
    for (size_t at = log.find("fit refused"); at != std::string::npos;
         at = log.find("fit refused", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u);
    EXPECT_NE(log.find("loop break, frameId=12"), std::string::npos);
  }
}

// Refusals with accepted fits between them (fits that stick near the old pose pass now and
// then) still break tracking once they are many among the recent fits.
TEST_F(FitGatePipeline, RefusalsAmongAcceptedFitsBreakTracking) {
  for (Entry entry : kEntries) {
    SCOPED_TRACE(NameOf(entry));
    std::vector<Shot> shots = SteadyStart();
    for (int i = 10; i < 20; ++i) {
      shots.push_back({1.5 * i, i / 30.0, i % 2 == 0 ? 2.0 : 0.3, 0.8});
    }
    bool filled = false;
    const std::vector<int> ids = Run(shots, &filled, ScriptedHooks(), entry);
    EXPECT_TRUE(filled);
    std::vector<int> expected(17, 0);
    for (int i = 10; i < 17; i += 2) expected[i] = -1;
    EXPECT_EQ(ids, expected);
    EXPECT_NE(Log().find("tracking break after 4 refused of the last 10 fits, frameId=16"),
              std::string::npos)
        << Log();
  }
}

// ICP that converges only from a start within `reach` degrees of the true turn (5 by
// default), and otherwise stays where it started; only the true turn overlaps well.
using Reach = std::function<double(const RIR::RegistratePointCloud::ICPParm*)>;
std::shared_ptr<RIR::DepthSeqHooks> LocalIcpHooks(
    Reach reach = [](const RIR::RegistratePointCloud::ICPParm*) { return 5.0; }) {
  auto h = ScriptedHooks();
  h->icp = [reach](const RIR::IPointCloud* ref, RIR::PointCloudInfo*, const RIR::IPointCloud* from,
                   RIR::PointCloudInfo*, Matrix4x4* result, const Matrix4x4* init,
                   const RIR::RegistratePointCloud::ICPParm* parm) {
    const Matrix4x4 turn = Yaw(from->GetPointCoord(0).x - ref->GetPointCoord(0).x);
    Matrix4x4 start;
    start.InitIdentityTransform();
    if (init) start = *init;
    double off = 0;
    RIR::RigidMotion(start.AffineInverse() * turn, &off, nullptr);
    result->InitIdentityTransform();
    if (off < reach(parm)) *result = turn * start.AffineInverse();
    return 0;
  };
  h->overlap = [](const RIR::IPointCloud* ref, RIR::PointCloudInfo*, const double*,
                  const RIR::IPointCloud* from, const std::vector<int>&, const Matrix4x4* t, double,
                  double& overlap) {
    const Matrix4x4 turn = Yaw(from->GetPointCoord(0).x - ref->GetPointCoord(0).x);
    double off = 0;
    RIR::RigidMotion(t->AffineInverse() * turn, &off, nullptr);
    overlap = off < 0.5 ? from->GetPointCoord(0).z : 0.1;
    return 0;
  };
  return h;
}

// Frames taken unevenly at a steady 40 degrees a second: ICP starts from the recent motion
// carried over the time since the last frame, so frames two and a half or two times as far
// as the step before are still found.
TEST_F(FitGatePipeline, IcpStartsFromTheMotionPredictedForTheFramesTime) {
  std::vector<Shot> shots;
  double t = 0;
  for (int i = 0; i < 12; ++i) {
    shots.push_back({40 * t, t});
    t += i < 4 ? 0.1 : i % 2 == 0 ? 0.25 : 0.5;
  }
  const std::vector<int> ids = Run(shots, nullptr, LocalIcpHooks());
  EXPECT_EQ(ids, std::vector<int>(12, 0)) << Log();
}

// A stall while the scanner turns: the recent motion no longer tells where the next frame is,
// so tracking is lost at once rather than after a run of refusals; a slow scan that stalls
// keeps its track.
TEST_F(FitGatePipeline, AStallAtATurnLosesTrackingAtOnce) {
  std::vector<Shot> fast = SteadyStart();
  fast.push_back({13.5 + 90, 9 / 30.0 + 2.0});
  fast.push_back({13.5 + 91.5, 10 / 30.0 + 2.0});
  bool filled = false;
  std::vector<int> ids = Run(fast, &filled);
  EXPECT_TRUE(filled);
  std::vector<int> expected(11, 0);
  expected[10] = -1;
  EXPECT_EQ(ids, expected);
  EXPECT_NE(Log().find("fit refused: too long since the last accepted frame"), std::string::npos)
      << Log();

  std::vector<Shot> slow;
  for (int i = 0; i < 10; ++i) slow.push_back({2.0 * i, 0.5 * i});
  slow.push_back({18 + 8, 4.5 + 2.0});  // 4 degrees a second over a 2 s stall
  EXPECT_EQ(Run(slow), std::vector<int>(11, 0));
}

// A first step, and a step far larger than the one before, lie beyond the usual tolerance's
// reach from their start: a wide first pass finds them.
TEST_F(FitGatePipeline, LargeStepsFromAnUncertainStartAreFoundByAWidePass) {
  std::vector<Shot> shots;
  for (int i = 0; i < 8; ++i) shots.push_back({12.0 * i, 0.3 * i});
  // Reach grows with the pairing tolerance: 5 degrees at the usual one, 20 at four times it.
  const Reach widening = [](const RIR::RegistratePointCloud::ICPParm* parm) {
    return 5 * parm->maxDistTolCount / 3.0;
  };
  EXPECT_EQ(Run(shots, nullptr, LocalIcpHooks(widening)), std::vector<int>(8, 0)) << Log();
}

}  // namespace
