// The pipeline's fragment optimisation: every frame sees the same bumpy surface from the same
// place, while a scripted frame registration drifts by a fixed small motion per frame. The
// real global registration of each fragment group has to take the drift out again.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"

namespace {

using RIR::Matrix4x4;
using RIR::PointCloud;
using RIR::RegistrateDepthSeqs;
using RIR::Vector3;

double Height(double x, double y) {
  return 2.0 * std::sin(x / 4.0) * std::cos(y / 5.0) +
         1.5 * std::exp(-((x - 5) * (x - 5) + (y + 3) * (y + 3)) / 20.0);
}

// 30 x 30 samples one unit apart, normals up.
PointCloud* Surface() {
  std::vector<Vector3> coords, normals;
  const double e = 1e-4;
  for (int j = 0; j < 30; ++j) {
    for (int i = 0; i < 30; ++i) {
      double x = i - 14.5, y = j - 14.5;
      coords.push_back(Vector3(x, y, Height(x, y)));
      Vector3 n(-(Height(x + e, y) - Height(x - e, y)) / (2 * e),
                -(Height(x, y + e) - Height(x, y - e)) / (2 * e), 1.0);
      n.Normalise();
      normals.push_back(n);
    }
  }
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

// Fewer points than a fragment keeps: its fragment has no cloud.
PointCloud* Speck() {
  std::vector<Vector3> coords, normals;
  for (int i = 0; i < 9; ++i) {
    coords.push_back(Vector3(3.0 * i - 12, 0, Height(3.0 * i - 12, 0)));
    normals.push_back(Vector3(0, 0, 1));
  }
  PointCloud* cloud = new PointCloud(true, false, false);
  cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  return cloud;
}

// The error of frame registration k: 1.5 degrees about one of two tilted axes, and a shift.
// Two axes, so that the errors of different frames do not commute.
Matrix4x4 Drift(int k = 0) {
  const double half = 0.75 * M_PI / 180;
  Vector3 axis = k % 2 ? Vector3(1.0, -0.4, 0.3) : Vector3(0.2, 0.3, 1.0);
  axis.Normalise();
  Matrix4x4 m;
  m.GenerateUnitQuaternionRotation(axis.x * std::sin(half), axis.y * std::sin(half),
                                   axis.z * std::sin(half), std::cos(half));
  m.SetValue(0, 3, 0.25);
  m.SetValue(1, 3, -0.15);
  m.SetValue(2, 3, 0.1);
  return m;
}

// Largest displacement of a surface point by the pose (every frame truly sits at identity).
double PoseError(const Matrix4x4& pose) {
  static PointCloud* surface = Surface();
  double worst = 0;
  for (int i = 0; i < surface->GetPointCount(); ++i) {
    Vector3 p = surface->GetPointCoord(i);
    worst = std::max(worst, (pose.TransformPoint(p) - p).Length());
  }
  return worst;
}

double MatrixDistance(const Matrix4x4& a, const Matrix4x4& b) {
  double d = 0;
  for (int k = 0; k < 16; ++k) d = std::max(d, std::fabs(a.GetValue(k) - b.GetValue(k)));
  return d;
}

void InstallDriftingRegistration(RIR::DepthSeqHooks& h) {
  static std::atomic<int> icpCalls;
  icpCalls = 0;
  h.overlap = [](const RIR::IPointCloud*, RIR::PointCloudInfo*, const double*,
                 const RIR::IPointCloud*, const std::vector<int>&, const Matrix4x4*, double,
                 double& overlap) {
    overlap = 0.9;
    return 0;
  };
  h.icp = [](const RIR::IPointCloud*, RIR::PointCloudInfo*, const RIR::IPointCloud*,
             RIR::PointCloudInfo*, Matrix4x4* result, const Matrix4x4* init,
             const RIR::RegistratePointCloud::ICPParm*) {
    // result x init is the drift (one call per frame, frames in order).
    Matrix4x4 drift = Drift(icpCalls++);
    *result = init ? drift * init->AffineInverse() : drift;
    return 0;
  };
  h.density = [](const RIR::IPointCloud*, RIR::PointCloudInfo&, double& d) {
    d = 1.0;
    return 0;
  };
}

struct Options {
  int maxFragmentSize = 1;
  int maxGroupSize = 2;
  double previewInterval = 0;
  RegistrateDepthSeqs::OptimiseType optimise = RegistrateDepthSeqs::OPTIMISE_GROUP;
};

int InitSeqs(RegistrateDepthSeqs& seqs, const Options& o) {
  return seqs.Init(Vector3(0, 0, 0), 1.0, o.maxFragmentSize, o.maxGroupSize, 0.5,
                   60 * RIR::ONE_RADIAN, 3.0, 3.0, 1.0, false, o.previewInterval, 1000, 2,
                   o.optimise, 5, true);
}

const std::vector<int> kSamples = {0, 1, 2, 3, 4, 5, 6, 7, 8};

int Add(RegistrateDepthSeqs& seqs, PointCloud* cloud,
        const std::vector<Vector3>* marks = nullptr) {
  RegistrateDepthSeqs::DepthParm parm;
  parm.sampleIndexList = &kSamples;
  parm.marks = marks;
  return seqs.AddDepthFrame(cloud, &parm);
}

class DepthSeqOptimise : public ::testing::Test {
 protected:
  void SetUp() override {
    mLogName = ::testing::TempDir() + "depthseq_optimise_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    RIR::LogSystem::SetLogFileName(mLogName);
    InstallDriftingRegistration(*mHooks);
  }
  std::string Log() const {
    std::ifstream in(mLogName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string mLogName;
  std::shared_ptr<RIR::DepthSeqHooks> mHooks = std::make_shared<RIR::DepthSeqHooks>();
};

// Seven one-frame fragments in groups of two (each group shares its last fragment with the
// next): the running correction carries every group's registration into the next one, so all
// final poses come back to the truth; without optimisation they stay the drifted ones.
TEST_F(DepthSeqOptimise, GroupsAreRegisteredAndTheCorrectionCarriesOver) {
  for (auto optimise : {RegistrateDepthSeqs::OPTIMISE_GROUP, RegistrateDepthSeqs::OPTIMISE_NONE}) {
    SCOPED_TRACE(optimise);
    InstallDriftingRegistration(*mHooks);
    RegistrateDepthSeqs seqs(mHooks);
    Options o;
    o.optimise = optimise;
    o.previewInterval = 0.5;
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    const int n = 7;
    for (int i = 0; i < n; ++i) ASSERT_EQ(Add(seqs, Surface()), 0);
    ASSERT_EQ(seqs.Finish(), 0);
    ASSERT_EQ(seqs.GetRegFrameCount(), n);
    ASSERT_EQ(seqs.GetFragmentCount(), n);
    ASSERT_EQ(seqs.GetOptimisedFragmentCount(), n);
    Matrix4x4 raw, pose, fragment;
    ASSERT_TRUE(seqs.GetRawRegFrameInfo(n - 1, &raw, nullptr));
    EXPECT_GT(PoseError(raw), 3.0);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(seqs.GetRawRegFrameInfo(i, &raw, nullptr));
      ASSERT_TRUE(seqs.GetRegFrameInfo(i, &pose, nullptr));
      ASSERT_TRUE(seqs.GetOptimisedFragmentTransform(i, &fragment));
      // Transform i belongs to fragment i (here frame i).
      EXPECT_LT(MatrixDistance(fragment * raw, pose), 1e-9) << i;
      if (optimise == RegistrateDepthSeqs::OPTIMISE_NONE) {
        EXPECT_LT(MatrixDistance(pose, raw), 1e-12) << i;
      } else {
        // Registration errors are below 1e-3 here; the correction folded in the wrong order
        // is off by 0.03.
        EXPECT_LT(PoseError(pose), 0.005) << i;
      }
    }
    // The preview fuses the optimised fragments: on the surface, or smeared without.
    PointCloud* preview = seqs.GetPreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_GT(preview->GetPointCount(), 0);
    double worst = 0;
    for (int i = 0; i < preview->GetPointCount(); ++i) {
      Vector3 p = preview->GetPointCoord(i);
      worst = std::max(worst, std::fabs(p.z - Height(p.x, p.y)));
    }
    delete preview;
    if (optimise == RegistrateDepthSeqs::OPTIMISE_NONE) {
      EXPECT_GT(worst, 0.5);
    } else {
      EXPECT_LT(worst, 0.15);
    }
  }
  EXPECT_EQ(Log().find("GlobalRegistrate failed"), std::string::npos);
}

// A fragment without a cloud leaves the others of its group registered and takes the
// correction of the registered fragment before it (after it when it comes first), wherever it
// sits: first of the run, inside a group, or shared by two groups. A shared one links nothing:
// across it the groups keep the relative pose of stage 0.
TEST_F(DepthSeqOptimise, NullFragmentFollowsItsNeighbour) {
  struct Case {
    int speck;      // frame whose fragment has no cloud
    int neighbour;  // fragment whose correction it takes
    bool linked;    // its neighbours are registered to each other
  };
  const Case cases[] = {{0, 1, true}, {1, 0, true}, {2, 1, false}, {4, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speck);
    InstallDriftingRegistration(*mHooks);
    RegistrateDepthSeqs seqs(mHooks);
    Options o;
    o.maxGroupSize = 3;  // groups {0 1 2} {2 3 4 5} {5 6}
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    const int n = 7;
    for (int i = 0; i < n; ++i) ASSERT_EQ(Add(seqs, i == c.speck ? Speck() : Surface()), 0);
    ASSERT_EQ(seqs.Finish(), 0);
    ASSERT_EQ(seqs.GetOptimisedFragmentCount(), n);
    EXPECT_EQ(seqs.GetFragment(c.speck, false), nullptr);
    Matrix4x4 mine, theirs;
    ASSERT_TRUE(seqs.GetOptimisedFragmentTransform(c.speck, &mine));
    ASSERT_TRUE(seqs.GetOptimisedFragmentTransform(c.neighbour, &theirs));
    EXPECT_LT(MatrixDistance(mine, theirs), 1e-12);
    // Every frame truly sits at the same place: consecutive registered frames agree.
    Matrix4x4 previous;
    int previousId = -1;
    for (int i = 0; i < n; ++i) {
      if (i == c.speck) continue;
      Matrix4x4 pose;
      ASSERT_TRUE(seqs.GetRegFrameInfo(i, &pose, nullptr));
      if (previousId >= 0 && (c.linked || i - previousId == 1)) {
        EXPECT_LT(PoseError(pose * previous.AffineInverse()), 0.1) << previousId << " " << i;
      }
      previous = pose;
      previousId = i;
    }
  }
  EXPECT_EQ(Log().find("GlobalRegistrate failed"), std::string::npos);
}

// With one fragment a group, the first pass only hands its fragment on to the next group and
// finalises nothing: the count of final poses stays where it was, and never goes back.
TEST_F(DepthSeqOptimise, FinalCountNeverGoesBack) {
  RegistrateDepthSeqs seqs(mHooks);
  std::mutex mutex;
  std::vector<int> counts;
  mHooks->afterOptimisePass = [&](int) {
    int count = seqs.GetRegFrameCount();
    std::lock_guard<std::mutex> lock(mutex);
    counts.push_back(count);
  };
  Options o;
  o.maxFragmentSize = 2;
  o.maxGroupSize = 1;
  ASSERT_EQ(InitSeqs(seqs, o), 0);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Add(seqs, Surface()), 0);
  ASSERT_EQ(seqs.Finish(), 0);
  EXPECT_EQ(seqs.GetRegFrameCount(), 9);
  std::lock_guard<std::mutex> lock(mutex);
  // Fragments {0,1} {2,3} {4,5} {6,7} {8}: the first pass finalises nothing, the next ones one
  // fragment each, the last one the last two.
  EXPECT_EQ(counts, (std::vector<int>{0, 2, 4, 6, 9}));
}

// What the group registration is given and what its result does: marks only when at least two
// fragments carry them, a failure logged and the group left as stage 0 put it, an abort silent.
TEST_F(DepthSeqOptimise, RegistrationInputsAndFailures) {
  struct Case {
    const char* name;
    int markedFrames;
    int result;
    bool marksPassed;
    const char* line;
  };
  const Case cases[] = {
      {"marks on two fragments", 2, 0, true, nullptr},
      {"marks on one fragment", 1, 0, false, nullptr},
      {"failure", 0, -5, false, "FuseFragments: GlobalRegistrate failed -5"},
      {"abort", 0, -9, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RIR::LogSystem::SetLogFileName(mLogName + c.name);
    std::vector<int> sizes;
    std::vector<bool> withMarks;
    mHooks->globalRegistrate =
        [&](const std::vector<RIR::IPointCloud*>& clouds,
            const std::vector<std::vector<Vector3>>* marks, std::vector<Matrix4x4>& result) {
          sizes.push_back(static_cast<int>(clouds.size()));
          withMarks.push_back(marks != nullptr);
          result.assign(clouds.size(), Drift());
          return c.result;
        };
    RegistrateDepthSeqs seqs(mHooks);
    Options o;
    o.maxGroupSize = 3;
    ASSERT_EQ(InitSeqs(seqs, o), 0);
    std::vector<Vector3> marks = {Vector3(0, 0, 1), Vector3(5, 0, 1), Vector3(0, 7, 1)};
    for (int i = 0; i < 3; ++i) Add(seqs, Surface(), i < c.markedFrames ? &marks : nullptr);
    ASSERT_EQ(seqs.Finish(), 0);
    EXPECT_EQ(sizes, std::vector<int>{3});
    EXPECT_EQ(withMarks, std::vector<bool>{c.marksPassed});
    Matrix4x4 raw, pose;
    ASSERT_TRUE(seqs.GetRawRegFrameInfo(2, &raw, nullptr));
    ASSERT_TRUE(seqs.GetRegFrameInfo(2, &pose, nullptr));
    EXPECT_LT(MatrixDistance(pose, c.result == 0 ? Drift() * raw : raw), 1e-12);
    std::ifstream in(mLogName + c.name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("GlobalRegistrate failed") != std::string::npos, c.line != nullptr);
    if (c.line) {
      EXPECT_NE(text.str().find(c.line), std::string::npos);
    }
  }
}

// A tracking break ends a group without sharing its last fragment, and a group left with one
// fragment is not registered.
TEST_F(DepthSeqOptimise, BreaksEndGroupsAndSingleFragmentsAreNotRegistered) {
  RIR::DepthSeqHooks& h = *mHooks;
  // A surface far above the first one is another scene: no overlap, so a break.
  h.overlap = [](const RIR::IPointCloud* ref, RIR::PointCloudInfo*, const double*,
                 const RIR::IPointCloud* from, const std::vector<int>&, const Matrix4x4*, double,
                 double& overlap) {
    overlap = std::fabs(ref->GetPointCoord(0).z - from->GetPointCoord(0).z) < 50 ? 0.9 : 0.0;
    return 0;
  };
  std::vector<int> sizes;
  bool liftedSeen = false;
  h.globalRegistrate = [&](const std::vector<RIR::IPointCloud*>& clouds,
                           const std::vector<std::vector<Vector3>>*,
                           std::vector<Matrix4x4>& result) {
    sizes.push_back(static_cast<int>(clouds.size()));
    for (RIR::IPointCloud* c : clouds) liftedSeen |= c->GetPointCoord(0).z > 50;
    result.assign(clouds.size(), Matrix4x4());
    for (Matrix4x4& m : result) m.InitIdentityTransform();
    return 0;
  };
  auto lifted = [] {
    PointCloud* cloud = Surface();
    for (int i = 0; i < cloud->GetPointCount(); ++i) {
      cloud->SetPointCoord(i, cloud->GetPointCoord(i) + Vector3(0, 0, 100));
    }
    return cloud;
  };
  RegistrateDepthSeqs seqs(mHooks);
  // One frame a fragment, two fragments a group, a break at the first frame without overlap.
  ASSERT_EQ(seqs.Init(Vector3(0, 0, 0), 1.0, 1, 2, 0.5, 60 * RIR::ONE_RADIAN, 3.0, 3.0, 1.0,
                      false, 0, 1000, 0, RegistrateDepthSeqs::OPTIMISE_GROUP, 5, true),
            0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(seqs, Surface()), 0);
  ASSERT_EQ(Add(seqs, lifted()), 0);  // break: sequence 1, alone in its group
  ASSERT_EQ(seqs.Finish(), 0);
  int seqId = -1;
  ASSERT_TRUE(seqs.GetRegFrameInfo(3, nullptr, &seqId));
  EXPECT_EQ(seqId, 1);
  EXPECT_EQ(seqs.GetOptimisedFragmentCount(), 4);
  // Groups {0 1} and {1 2} of sequence 0 (the first shares fragment 1); nothing for {3}.
  EXPECT_EQ(sizes, (std::vector<int>{2, 2}));
  EXPECT_FALSE(liftedSeen);
}

}  // namespace
