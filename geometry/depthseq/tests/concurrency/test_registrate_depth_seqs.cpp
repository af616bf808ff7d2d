// The real-time pipeline with its registration operations replaced by scripted ones: frame
// order, sequence ids, breaks, fragments, preview, back-pressure, and the ways a run ends
// (Finish, force stop, destruction and re-Init with work queued).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace {

using RIR::Matrix4x4;
using RIR::PointCloud;
using RIR::RegistrateDepthSeqs;
using RIR::Vector3;

const Vector3 kFragmentColor(0.09, 0.48627, 0.69);
const Vector3 kOptimisedColor(0.13, 0.69, 0.29);

Matrix4x4 Translation(double x) {
  Matrix4x4 m;
  m.GenerateTranslation(Vector3(x, 0, 0));
  return m;
}

double TranslationX(const Matrix4x4& m) { return m.GetValue(0, 3); }

// A flat patch of side x side points one unit apart. The scripted overlap tells scenes apart
// by the patch's height: frames of one scene overlap, frames of two scenes do not.
PointCloud* Patch(double scene, int side = 10) {
  std::vector<Vector3> coords, normals;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      coords.push_back(Vector3(x, y, scene));
      normals.push_back(Vector3(0, 0, 1));
    }
  }
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

PointCloud* Points(int count) {
  std::vector<Vector3> coords, normals;
  for (int i = 0; i < count; ++i) {
    coords.push_back(Vector3(3.0 * i, 0, 0));
    normals.push_back(Vector3(0, 0, 1));
  }
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

struct Script {
  std::atomic<int> icpDelayMs{0};
  std::atomic<int> fuseDelayMs{0};
  std::atomic<int> failFuseAt{-1};
  std::atomic<bool> gateOpen{true};
  std::atomic<bool> atGate{false};
  std::vector<double> densities;  // measured density per measurement, then 1.0
  std::atomic<int> densityCalls{0};
  std::vector<double> icpTols;    // distanceTol seen by each ICP call
  std::mutex mutex;
};

// Installs scripted operations: overlap 0.9 within one scene and 0 across scenes, ICP that
// moves every frame one unit along x from its reference, and densities from the script.
void InstallScript(RIR::DepthSeqHooks& h, Script& s) {
  h.forceStopPollSeconds = 0.005;
  h.forceStopGiveUpSeconds = 0.05;
  h.overlap = [](const RIR::IPointCloud* ref, RIR::PointCloudInfo*, const double*,
                 const RIR::IPointCloud* from, const std::vector<int>&, const Matrix4x4*, double,
                 double& overlap) {
    // Scene 5 overlaps everything exactly at the acceptance bound (0.5), which does not accept.
    double zr = ref->GetPointCoord(0).z, zf = from->GetPointCoord(0).z;
    overlap = zf == 5 ? 0.5 : zr == zf ? 0.9 : 0.0;
    return 0;
  };
  h.icp = [&s](const RIR::IPointCloud*, RIR::PointCloudInfo*, const RIR::IPointCloud*,
               RIR::PointCloudInfo*, Matrix4x4* result, const Matrix4x4* init,
               const RIR::RegistratePointCloud::ICPParm* parm) {
    while (!s.gateOpen) {
      s.atGate = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (s.icpDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.icpDelayMs));
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.icpTols.push_back(parm->distanceTol);
    }
    // result x init is one unit along x.
    *result = init ? Translation(1) * init->AffineInverse() : Translation(1);
    return 0;
  };
  h.density = [&s](const RIR::IPointCloud*, RIR::PointCloudInfo&, double& d) {
    int i = s.densityCalls++;
    d = i < static_cast<int>(s.densities.size()) ? s.densities[i] : 1.0;
    return 0;
  };
  h.beforeFuse = [&s](int frameId) {
    if (s.fuseDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.fuseDelayMs));
    return frameId == s.failFuseAt ? -7 : 0;
  };
}

struct Options {
  int maxFragmentSize = 10;
  int maxGroupSize = 2;
  int breakPointTryCount = 2;
  int maxSeqCount = 5;
  double previewInterval = 0;
  bool needFragment = false;
  int maxFps = 1000;
};

int InitSeqs(RegistrateDepthSeqs& seqs, const Options& o) {
  return seqs.Init(Vector3(0, 0, 0), 1.0, o.maxFragmentSize, o.maxGroupSize, 0.5,
                   60 * RIR::ONE_RADIAN, 3.0, 3.0, 1.0, false, o.previewInterval, o.maxFps,
                   o.breakPointTryCount, RegistrateDepthSeqs::OPTIMISE_NONE, o.maxSeqCount,
                   o.needFragment);
}

const std::vector<int> kSamples = {0, 1, 2, 3, 4, 5, 6, 7, 8};

int Add(RegistrateDepthSeqs& seqs, PointCloud* cloud, const Matrix4x4* init = nullptr) {
  RegistrateDepthSeqs::DepthParm parm;
  parm.sampleIndexList = &kSamples;
  parm.initialTransform = init;
  return seqs.AddDepthFrame(cloud, &parm);
}

bool WaitRaw(RegistrateDepthSeqs& seqs, int count) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seqs.GetRawRegFrameCount() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Polls until done() holds; false after 10 s.
template <typename Done>
bool WaitFor(Done done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A frame that tells when it is deleted. AddDepthFrame deletes a frame at once only when the
// pipeline takes no more frames, so a probe deleted by the time the call returns shows that
// Finish has begun.
class ProbeCloud : public PointCloud {
 public:
  explicit ProbeCloud(std::atomic<bool>* deleted) : PointCloud(true, false, false), mDeleted(deleted) {
    for (int i = 0; i < 100; ++i) InsertPoint(Vector3(i % 10, i / 10, 0), Vector3(0, 0, 1));
  }
  ~ProbeCloud() override { *mDeleted = true; }

 private:
  std::atomic<bool>* mDeleted;
};

class DepthSeqPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own, so that copies of a test running at once keep their own logs.
    std::string pattern = ::testing::TempDir() + "depthseq_XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    mLogFolder = pattern;
    mLogName = mLogFolder + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    RIR::LogSystem::SetLogFileName(mLogName);
    InstallScript(*mHooks, mScript);
  }
  void TearDown() override {
    RIR::LogSystem::SetLogFileName("/dev/null");
    std::remove(mLogName.c_str());
    rmdir(mLogFolder.c_str());
  }
  std::string Log() const {
    std::ifstream in(mLogName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool LogHas(const std::string& line) const { return Log().find(line) != std::string::npos; }
  Script mScript;
  std::string mLogFolder;
  std::string mLogName;
  std::shared_ptr<RIR::DepthSeqHooks> mHooks = std::make_shared<RIR::DepthSeqHooks>();
};

TEST_F(DepthSeqPipeline, InitChecksParametersAndKeepsThePreviousRun) {
  RegistrateDepthSeqs seqs(mHooks);
  // Without Init.
  EXPECT_EQ(seqs.AddDepthFrame(nullptr, nullptr), -3);
  EXPECT_EQ(seqs.Finish(), -3);
  EXPECT_FALSE(seqs.IsSeqFilled());
  EXPECT_EQ(seqs.GetPreview(), nullptr);
  EXPECT_EQ(seqs.GetRawRegFrameCount(), 0);
  EXPECT_FALSE(seqs.GetRegFrameInfo(0, nullptr, nullptr));
  EXPECT_EQ(seqs.GetFragment(0, false), nullptr);

  struct Case {
    double targetInterval, minOverlap, angle, credible;
    int fragment, maxFps, seqCount, tries;
    int expected;
  };
  const double half = 90 * RIR::ONE_RADIAN;
  const Case cases[] = {
      {1.0, 0.5, half, 1.0, 10, 30, 1, 0, 0},   // credibleRatio 1 and pi / 2 are allowed
      {0.0, 0.5, half, 1.0, 10, 30, 1, 0, -2},  // targetInterval
      {1.0, 0.5, half, 1.0, 0, 30, 1, 0, -2},   // maxFragmentSize
      {1.0, -0.1, half, 1.0, 10, 30, 1, 0, -2},
      {1.0, 0.5, half * 1.001, 1.0, 10, 30, 1, 0, -2},
      {1.0, 0.5, half, 1.01, 10, 30, 1, 0, -2},
      {1.0, 0.5, half, 0.0, 10, 30, 1, 0, -2},
      {1.0, 0.5, half, 1.0, 10, 0, 1, 0, -2},   // maxFps 0
      {1.0, 0.5, half, 1.0, 10, 30, 0, 0, -2},  // maxSeqCount 0
      {1.0, 0.5, half, 1.0, 10, 30, 1, -1, -2},
      {1.0, NAN, half, 1.0, 10, 30, 1, 0, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seqs.Init(Vector3(), c.targetInterval, c.fragment, 2, c.minOverlap, c.angle, 3.0,
                        3.0, c.credible, false, 0.7, c.maxFps, c.tries,
                        RegistrateDepthSeqs::OPTIMISE_NONE, c.seqCount, false),
              c.expected)
        << c.targetInterval << " " << c.minOverlap << " " << c.fragment << " " << c.maxFps;
  }
  EXPECT_NE(Log().find("RegistrateDepthSeqs::Init some input paramter is invalid, please have a "
                       "check, minOverlapRatio=0.5, maxOverlapNormalAngle=1.5708, "
                       "maxOverlapDensityScale=3, maxRegDensityScale=3, credibleRatio=1, "
                       "previewInterval=0.7, maxFps=0,"),
            std::string::npos);

  // A failed Init keeps the run that is there, with its results.
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  Add(seqs, Patch(0));
  Add(seqs, Patch(0));
  ASSERT_TRUE(WaitRaw(seqs, 2));
  EXPECT_EQ(InitSeqs(seqs, [] { Options o; o.maxFragmentSize = 0; return o; }()), -2);
  EXPECT_EQ(seqs.GetRawRegFrameCount(), 2);

  // A pool that cannot start all three stage threads fails Init instead of hanging later.
  mHooks->stageThreadCount = 2;
  EXPECT_EQ(InitSeqs(seqs, Options()), -3);
  EXPECT_NE(Log().find("RegistrateDepthSeqsImpl failed to init threadpool, initThreadCount=2"),
            std::string::npos);
  mHooks->stageThreadCount = 3;
  EXPECT_EQ(seqs.GetRawRegFrameCount(), 2);
  EXPECT_EQ(seqs.Finish(), 0);
  EXPECT_EQ(seqs.GetRegFrameCount(), 2);
}

// Raw results come in call order; abandoned frames (no cloud, no normals, no overlap) carry
// -1 and the previous raw pose, a break starts sequence 1 and the frames after it compose
// with the breaking frame.
TEST_F(DepthSeqPipeline, RawResultsInFrameOrderWithAbandonsAndABreak) {
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  Matrix4x4 far = Translation(5);
  PointCloud noNormals(false, false, false);
  noNormals.InsertPoint(Vector3(1, 2, 3));

  EXPECT_EQ(Add(seqs, nullptr), 0);           // 0: no cloud
  EXPECT_EQ(Add(seqs, Patch(0)), 0);          // 1: first cloud, identity
  EXPECT_EQ(Add(seqs, &noNormals), 0);        // 2: no normals, stays the caller's
  EXPECT_EQ(Add(seqs, Patch(0)), 0);          // 3: +1
  EXPECT_EQ(Add(seqs, Patch(7), &far), 0);    // 4: other scene, abandoned 1 / 2
  EXPECT_EQ(Add(seqs, Patch(7), &far), 0);    // 5: abandoned 2 / 2
  EXPECT_EQ(Add(seqs, Patch(7)), 0);          // 6: break, sequence 1
  EXPECT_EQ(Add(seqs, Patch(7)), 0);          // 7: +1 from frame 6
  ASSERT_TRUE(WaitRaw(seqs, 8));
  EXPECT_EQ(noNormals.GetPointCount(), 1);

  const int seqIds[] = {-1, 0, -1, 0, -1, -1, 1, 1};
  const double rawX[] = {0, 0, 0, 1, 1, 1, 1, 2};
  for (int i = 0; i < 8; ++i) {
    Matrix4x4 raw;
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRawRegFrameInfo(i, &raw, &seqId));
    EXPECT_EQ(seqId, seqIds[i]) << i;
    EXPECT_DOUBLE_EQ(TranslationX(raw), rawX[i]) << i;
  }
  EXPECT_FALSE(seqs.GetRawRegFrameInfo(8, nullptr, nullptr));
  EXPECT_FALSE(seqs.GetRawRegFrameInfo(-1, nullptr, nullptr));

  EXPECT_EQ(seqs.Finish(), 0);
  EXPECT_EQ(seqs.Finish(), 0);
  ASSERT_EQ(seqs.GetRegFrameCount(), 8);
  const double poseX[] = {0, 0, 0, 1, 1, 1, 1, 2};
  for (int i = 0; i < 8; ++i) {
    Matrix4x4 pose;
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRegFrameInfo(i, &pose, &seqId));
    EXPECT_EQ(seqId, seqIds[i]) << i;
    if (seqIds[i] >= 0) {
      EXPECT_DOUBLE_EQ(TranslationX(pose), poseX[i]) << i;
    }
  }
  std::string log = Log();
  EXPECT_NE(log.find("RegistrateDepthSeqs::AddDepthFrame: input pointCloud is NULL"),
            std::string::npos);
  EXPECT_NE(log.find("RegistrateDepthSeqs::AddDepthFrame: input pointCloud should have normal"),
            std::string::npos);
  EXPECT_NE(log.find("abandon1: ReferenceFrame::RegistrateFrame: frame 0 pointCloud is NULL"),
            std::string::npos);
  EXPECT_NE(log.find("frameId=4, is abandon 1 / 2"), std::string::npos);
  EXPECT_NE(log.find("frameId=5, is abandon 2 / 2"), std::string::npos);
  EXPECT_NE(log.find("loop break, frameId=6 overlap=0/0.5"), std::string::npos);
  EXPECT_NE(log.find("regsize 8 / 8"), std::string::npos);
}

// Registration-blank mode: frames take their initial transforms (identity without one) and are
// only scored; an overlap equal to the bound is not enough.
TEST_F(DepthSeqPipeline, BlankModeScoresInitialTransforms) {
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  seqs.MakeRegistrationBlank();
  Matrix4x4 two = Translation(2), one = Translation(1);
  Add(seqs, Patch(0));
  Add(seqs, Patch(0), &two);
  Add(seqs, Patch(0));
  Add(seqs, Patch(5), &one);
  ASSERT_TRUE(WaitRaw(seqs, 4));
  const int seqIds[] = {0, 0, 0, -1};
  const double rawX[] = {0, 2, 2, 2};
  for (int i = 0; i < 4; ++i) {
    Matrix4x4 raw;
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRawRegFrameInfo(i, &raw, &seqId));
    EXPECT_EQ(seqId, seqIds[i]) << i;
    EXPECT_DOUBLE_EQ(TranslationX(raw), rawX[i]) << i;
  }
  EXPECT_EQ(seqs.Finish(), 0);
  std::lock_guard<std::mutex> lock(mScript.mutex);
  EXPECT_TRUE(mScript.icpTols.empty());
}

// Marker frames: a mark alignment without overlap leaves ICP with marks at the last transform;
// a good one starts it from the mark pose.
TEST_F(DepthSeqPipeline, MarkerAlignmentSeedsIcpWithMarks) {
  std::vector<double> starts;
  std::mutex startsMutex;
  std::atomic<int> markCalls{0};
  RIR::DepthSeqHooks& h = *mHooks;
  h.alignByMark = [&](const std::vector<Vector3>&, const std::vector<Vector3>&, double, double,
                      double, Matrix4x4* result, double* markOverlap) {
    // First call: nothing found; later calls: a pose three units along x.
    *markOverlap = markCalls++ == 0 ? 0.0 : 0.8;
    *result = Translation(3);
    return 0;
  };
  h.icpWithMarks = [&](const RIR::IPointCloud*, RIR::PointCloudInfo*, const RIR::IPointCloud*,
                       RIR::PointCloudInfo*, Matrix4x4* result, const Matrix4x4* init,
                       const RIR::RegistratePointCloud::ICPParm*, const std::vector<Vector3>&,
                       const std::vector<Vector3>&, double) {
    std::lock_guard<std::mutex> lock(startsMutex);
    starts.push_back(TranslationX(*init));
    result->InitIdentityTransform();
    return 0;
  };
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  std::vector<Vector3> marks = {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 7, 0)};
  RegistrateDepthSeqs::DepthParm parm;
  parm.sampleIndexList = &kSamples;
  parm.marks = &marks;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(seqs.AddDepthFrame(Patch(0), &parm), 0);
  EXPECT_EQ(seqs.Finish(), 0);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_DOUBLE_EQ(starts[0], 0.0);  // the last transform (identity)
  EXPECT_DOUBLE_EQ(starts[1], 3.0);  // the mark pose
  Matrix4x4 pose;
  ASSERT_TRUE(seqs.GetRegFrameInfo(2, &pose, nullptr));
  EXPECT_DOUBLE_EQ(TranslationX(pose), 3.0);
  EXPECT_NE(Log().find("align by mark is not good, markOverlap=0 / 0.5 frameId=1"),
            std::string::npos);
}

TEST_F(DepthSeqPipeline, SequenceFilledAfterTheLastAllowedBreak) {
  RegistrateDepthSeqs seqs(mHooks);
  Options o;
  o.maxSeqCount = 2;
  o.breakPointTryCount = 0;
  ASSERT_EQ(InitSeqs(seqs, o), 0);
  Add(seqs, Patch(0));
  Add(seqs, Patch(1));  // break: sequence 1
  Add(seqs, Patch(1));
  Add(seqs, Patch(2));  // would start a third sequence: filled, abandoned
  ASSERT_TRUE(WaitRaw(seqs, 4));
  EXPECT_TRUE(seqs.IsSeqFilled());
  // Frames after the fill take no index and give no result.
  EXPECT_EQ(Add(seqs, Patch(2)), 0);
  EXPECT_EQ(Add(seqs, nullptr), 0);
  EXPECT_EQ(seqs.Finish(), 0);
  EXPECT_EQ(seqs.GetRawRegFrameCount(), 4);
  EXPECT_EQ(seqs.GetRegFrameCount(), 4);
  const int seqIds[] = {0, 1, 1, -1};
  for (int i = 0; i < 4; ++i) {
    int seqId = 99;
    ASSERT_TRUE(seqs.GetRawRegFrameInfo(i, nullptr, &seqId));
    EXPECT_EQ(seqId, seqIds[i]) << i;
  }
}

// A zero spacing is a failed measurement: it abandons the frame and stays out of the mean.
TEST_F(DepthSeqPipeline, ZeroDensityAbandonsTheFrameAndIsNotAveraged) {
  mScript.densities = {0.0, 2.0};
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  for (int i = 0; i < 4; ++i) Add(seqs, Patch(0));
  ASSERT_TRUE(WaitRaw(seqs, 4));
  int seqId = 99;
  ASSERT_TRUE(seqs.GetRawRegFrameInfo(1, nullptr, &seqId));
  EXPECT_EQ(seqId, -1);
  ASSERT_TRUE(seqs.GetRawRegFrameInfo(2, nullptr, &seqId));
  EXPECT_EQ(seqId, 0);
  {
    std::lock_guard<std::mutex> lock(mScript.mutex);
    ASSERT_FALSE(mScript.icpTols.empty());
    for (double tol : mScript.icpTols) EXPECT_DOUBLE_EQ(tol, 2.0);
  }
  EXPECT_EQ(seqs.Finish(), 0);
  EXPECT_NE(Log().find("abandon3: ReferenceFrame::RegistrateFrame: FastCalculateDistanceTol "
                       "failed -3 frameId=1"),
            std::string::npos);
}

TEST_F(DepthSeqPipeline, FragmentsGroupsAndPreview) {
  {
    // Full fragments of 3 frames; the second is closed by the end of the input.
    RegistrateDepthSeqs seqs(mHooks);
    Options o;
    o.maxFragmentSize = 3;
    o.needFragment = true;
    o.previewInterval = 0.5;
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    Add(seqs, Patch(0));
    ASSERT_TRUE(WaitRaw(seqs, 1));
    // Frame 0 is shown at once, in the colour of parts not yet optimised.
    PointCloud* preview = nullptr;
    for (int i = 0; i < 5000; ++i) {
      delete preview;
      preview = seqs.GetPreview();
      if (preview && preview->GetPointCount() > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(preview, nullptr);
    ASSERT_EQ(preview->GetPointCount(), 100);
    for (int i = 0; i < preview->GetPointCount(); ++i) {
      EXPECT_NEAR((preview->GetPointColor(i) - kFragmentColor).Length(), 0, 0.01);
    }
    delete preview;
    for (int i = 1; i < 6; ++i) Add(seqs, Patch(0));
    EXPECT_EQ(seqs.Finish(), 0);
    EXPECT_EQ(seqs.GetRegFrameCount(), 6);
    ASSERT_EQ(seqs.GetFragmentCount(), 2);
    std::pair<int, int> range;
    ASSERT_TRUE(seqs.GetFragmentInfo(0, &range));
    EXPECT_EQ(range, std::make_pair(0, 2));
    ASSERT_TRUE(seqs.GetFragmentInfo(1, &range));
    EXPECT_EQ(range, std::make_pair(3, 5));
    EXPECT_FALSE(seqs.GetFragmentInfo(2, &range));
    EXPECT_EQ(seqs.GetOptimisedFragmentCount(), 2);
    EXPECT_TRUE(seqs.GetOptimisedFragmentTransform(1, nullptr));
    PointCloud* taken = seqs.GetFragment(0, true);
    ASSERT_NE(taken, nullptr);
    EXPECT_GT(taken->GetPointCount(), 10);
    delete taken;
    EXPECT_EQ(seqs.GetFragment(0, false), nullptr);
    PointCloud* copy = seqs.GetFragment(1, false);
    ASSERT_NE(copy, nullptr);
    delete copy;
    // Every group is final after Finish: the preview shows optimised parts only.
    PointCloud out;
    EXPECT_FALSE(seqs.GetPreview(nullptr));
    ASSERT_TRUE(seqs.GetPreview(&out));
    ASSERT_GT(out.GetPointCount(), 0);
    preview = seqs.GetPreview();
    ASSERT_NE(preview, nullptr);
    for (int i = 0; i < preview->GetPointCount(); ++i) {
      EXPECT_NEAR((preview->GetPointColor(i) - kOptimisedColor).Length(), 0, 0.01);
    }
    delete preview;
  }
  {
    // A break closes the fragment; the breaking frame starts the next one. A fragment of
    // fewer than 10 points is kept as an empty slot with its range.
    RegistrateDepthSeqs seqs(mHooks);
    Options o;
    o.breakPointTryCount = 0;
    o.needFragment = true;
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    EXPECT_EQ(seqs.GetPreview(), nullptr);
    for (int i = 0; i < 4; ++i) Add(seqs, Patch(0));
    for (int i = 4; i < 7; ++i) Add(seqs, Patch(1));
    Add(seqs, Points(9));  // scene 0 again: a break into a fragment of 9 points
    EXPECT_EQ(seqs.Finish(), 0);
    ASSERT_EQ(seqs.GetFragmentCount(), 3);
    std::pair<int, int> range;
    ASSERT_TRUE(seqs.GetFragmentInfo(0, &range));
    EXPECT_EQ(range, std::make_pair(0, 3));
    ASSERT_TRUE(seqs.GetFragmentInfo(1, &range));
    EXPECT_EQ(range, std::make_pair(4, 6));
    ASSERT_TRUE(seqs.GetFragmentInfo(2, &range));
    EXPECT_EQ(range, std::make_pair(7, 7));
    EXPECT_EQ(seqs.GetFragment(2, false), nullptr);
    EXPECT_NE(Log().find("ExtractFragmentPointCloud: Fragment has small point size 9 / 10"),
              std::string::npos);
  }
}

// A fusion failure loses the fragment but not the run: the stage keeps releasing frames,
// Finish returns -3 at once, and every frame still gets its final pose.
TEST_F(DepthSeqPipeline, FusionFailureEndsFinishWithAnError) {
  mScript.failFuseAt = 2;
  RegistrateDepthSeqs seqs(mHooks);
  Options o;
  o.maxFragmentSize = 3;
  o.needFragment = true;
  ASSERT_EQ(InitSeqs(seqs, o), 0);
  for (int i = 0; i < 40; ++i) Add(seqs, Patch(0));
  EXPECT_EQ(seqs.Finish(), -3);
  EXPECT_EQ(seqs.GetRegFrameCount(), 40);
  EXPECT_EQ(seqs.GetFragmentCount(), 0);
}

// The caller is held back while stage 0 is behind, and never after the stages have ended.
TEST_F(DepthSeqPipeline, BackPressureHoldsTheCallerOnlyWhileStagesRun) {
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  Add(seqs, Patch(0));
  ASSERT_TRUE(WaitRaw(seqs, 1));
  mScript.gateOpen = false;
  Add(seqs, Patch(0));  // stage 0 waits in ICP on this one
  while (!mScript.atGate) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stage 0 moves again only once the caller is seen sleeping at the limit: the 21st queued
  // frame. Had the caller not been held, it would have queued all 25 frames before.
  const std::string sleeping = "  AddDepthFrame:: Sleep... curRawFrameCount=21 / 10 sleep 0.021";
  std::atomic<bool> seenSleeping{false};
  std::thread opener([&] {
    seenSleeping = WaitFor([&] { return LogHas(sleeping); });
    mScript.gateOpen = true;
  });
  for (int i = 0; i < 25; ++i) Add(seqs, Patch(0));
  const bool heldUntilOpened = mScript.gateOpen;
  opener.join();
  EXPECT_TRUE(seenSleeping);
  EXPECT_TRUE(heldUntilOpened);
  EXPECT_EQ(seqs.Finish(), 0);
  EXPECT_EQ(seqs.GetRegFrameCount(), 27);

  // After Finish no frame is taken, so 30 more never wait on the ended stages.
  auto sleeps = [this] {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find("AddDepthFrame:: Sleep"); at != std::string::npos;
         at = log.find("AddDepthFrame:: Sleep", at + 1)) {
      ++count;
    }
    return count;
  };
  const int sleptBefore = sleeps();
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Add(seqs, Patch(0)), 0);
  EXPECT_EQ(sleeps(), sleptBefore);
  EXPECT_EQ(seqs.GetRawRegFrameCount(), 27);
}

// Destroying or re-initialising with frames in every queue (the newest reference frame among
// them) releases each frame once.
TEST_F(DepthSeqPipeline, DestructionAndReInitWithWorkQueued) {
  mScript.fuseDelayMs = 3;
  Options o;
  o.maxFragmentSize = 2;
  o.maxGroupSize = 1;
  o.needFragment = true;
  o.previewInterval = 0.5;
  for (int round = 0; round < 3; ++round) {
    RegistrateDepthSeqs seqs(mHooks);
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    for (int i = 0; i < 15; ++i) Add(seqs, Patch(0));
    ASSERT_TRUE(WaitRaw(seqs, 5 + round * 4));
    ASSERT_EQ(InitSeqs(seqs, o), 0);  // the first run still has queued results
    EXPECT_EQ(seqs.GetRawRegFrameCount(), 0);
    for (int i = 0; i < 12; ++i) Add(seqs, Patch(0));
    ASSERT_TRUE(WaitRaw(seqs, 3 + round * 3));
    seqs.Clear();
    EXPECT_EQ(seqs.GetRawRegFrameCount(), 0);
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    for (int i = 0; i < 10; ++i) Add(seqs, Patch(0));
    // Destroyed by the end of scope.
  }
}

// Destruction while Finish runs on another thread: the warning, the (shortened) give-up, and
// no release before the stages and Finish have ended.
TEST_F(DepthSeqPipeline, ForceStopWhileFinishRuns) {
  // Outlive the pipeline, which deletes queued probes when it is cleared.
  std::deque<std::atomic<bool>> probes;
  RegistrateDepthSeqs seqs(mHooks);
  ASSERT_EQ(InitSeqs(seqs, Options()), 0);
  Add(seqs, Patch(0));
  ASSERT_TRUE(WaitRaw(seqs, 1));
  // Stage 0 holds a frame until the test lets it go, so Finish cannot end before the stop.
  mScript.gateOpen = false;
  for (int i = 0; i < 5; ++i) Add(seqs, Patch(0));
  ASSERT_TRUE(WaitFor([&] { return mScript.atGate.load(); }));
  std::atomic<bool> finished{false};
  std::thread finisher([&] {
    seqs.Finish();
    finished = true;
  });
  // Finish has begun once a probe is deleted as it is added. A probe added before is queued
  // (stage 0 is held): back off, so that the queue stays below the caller's limit.
  bool finishing = false;
  for (int wait = 1; !finishing && probes.size() < 14; wait *= 2) {
    probes.emplace_back(false);
    Add(seqs, new ProbeCloud(&probes.back()));
    finishing = probes.back();
    if (!finishing) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  }
  if (!finishing) {
    mScript.gateOpen = true;
    finisher.join();
    FAIL() << "Finish never began";
  }
  // The held frame goes on once the stop has given up waiting for Finish.
  std::atomic<bool> gaveUpSeen{false};
  std::thread opener([&] {
    gaveUpSeen = WaitFor([&] { return LogHas("Warning: ForceStop: break at endless loop!!!"); });
    mScript.gateOpen = true;
  });
  EXPECT_FALSE(finished);
  seqs.Clear();
  opener.join();
  finisher.join();
  EXPECT_TRUE(gaveUpSeen);
  std::string log = Log();
  EXPECT_NE(log.find("Warning: ForceStop: Register is already stopping!!! "), std::string::npos);
  EXPECT_NE(log.find("Warning: ForceStop: Wait to stopped time "), std::string::npos);
  for (const std::atomic<bool>& deleted : probes) EXPECT_TRUE(deleted);
}

TEST_F(DepthSeqPipeline, ForceStopWithoutFinishEndsTheStagesPromptly) {
  mScript.icpDelayMs = 20;
  auto start = std::chrono::steady_clock::now();
  {
    RegistrateDepthSeqs seqs(mHooks);
    ASSERT_EQ(InitSeqs(seqs, Options()), 0);
    for (int i = 0; i < 20; ++i) Add(seqs, Patch(0));
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 2.0);
}

}  // namespace
