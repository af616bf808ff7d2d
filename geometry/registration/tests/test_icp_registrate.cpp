#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/registration/ICPEnergy.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/RegistrationTestUtil.h"
#include "geometry/testsupport/SyntheticScan.h"

using RIR::testsupport::LogCapture;

using namespace RIR;
using namespace RIR::regtest;
using namespace RIR::testscan;

namespace {

const double kDeg = M_PI / 180.0;

// Two overlapping partial views of one object and the pose that carries the second onto the
// first (camera B coordinates into camera A coordinates).
struct ViewPair {
  std::unique_ptr<PointCloud> ref, from;
  Matrix4x4 truth;
};

ViewPair MakeViews(const HeightField& f, double noise) {
  ViewPair v;
  Matrix4x4 poseA = FirstViewPose();
  Matrix4x4 poseB = SecondViewPose();
  v.ref = Render(f, SmallCamera(), poseA, noise, 11);
  v.from = Render(f, SmallCamera(), poseB, noise, 12);
  v.truth = poseA.AffineInverse() * poseB;
  return v;
}

const ViewPair& BumpyViews() {
  static ViewPair v = MakeViews(BumpyObject(), 0.02);
  return v;
}

Matrix4x4 Perturbed(const Matrix4x4& truth, double deg, double mm) {
  return AxisAngle(Vector3(0.3, -1, 0.5), deg * kDeg, Vector3(1, 1, -1) * (mm / std::sqrt(3.0))) *
         truth;
}

}  // namespace

TEST(ICPRegistrate, PointToPlaneConvergesFromKnownPerturbation) {
  const ViewPair& v = BumpyViews();
  ASSERT_GT(v.ref->GetPointCount(), 5000);
  ASSERT_GT(v.from->GetPointCount(), 5000);
  Matrix4x4 init = Perturbed(v.truth, 5.0, 5.0);
  double a0, t0;
  PoseError(init, v.truth, a0, t0);
  ASSERT_GT(a0, 4.9);

  PointCloudInfo refInfo;
  Matrix4x4 result;
  double overlap = -1;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), &refInfo, v.from.get(), nullptr,
                                                &result, &init, nullptr, &overlap),
            0);
  double angle, trans;
  PoseError(result * init, v.truth, angle, trans);
  EXPECT_LT(angle, 0.15);
  EXPECT_LT(trans, 0.15);
  EXPECT_GT(overlap, 0.3);
  EXPECT_LE(overlap, 1.0);
  EXPECT_NE(refInfo.GetNNQuery(), nullptr);  // the tree stays with the caller's info

  // Already aligned with the initial transform: the correction stays near the identity.
  Matrix4x4 again;
  Matrix4x4 aligned = result * init;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), &refInfo, v.from.get(), nullptr,
                                                &again, &aligned, nullptr, nullptr),
            0);
  PoseError(again, Matrix4x4(again).AffineInverse().AffineInverse(), angle, trans);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  PoseError(again, identity, angle, trans);
  EXPECT_LT(angle, 0.05);
  EXPECT_LT(trans, 0.05);
}

// A pairing limit past any int (1e300 tolerances) means no limit: the starved-pairing widening
// is capped as an int (the cast was undefined), and both energies still move towards the truth
// (without a limit far pairs pull a little, so not as close as with one).
TEST(ICPRegistrate, HugePairingLimitStillRegisters) {
  const ViewPair& v = BumpyViews();
  const Matrix4x4 init = Perturbed(v.truth, 3.0, 3.0);
  double a0, t0;
  PoseError(init, v.truth, a0, t0);
  for (const auto energy : {RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE,
                            RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT}) {
    SCOPED_TRACE(energy);
    RegistratePointCloud::ICPParm parm;
    parm.maxDistTolCount = 1e300;
    parm.regEnergy = energy;
    Matrix4x4 result;
    ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), nullptr, v.from.get(), nullptr,
                                                  &result, &init, &parm, nullptr),
              0);
    double angle, trans;
    PoseError(result * init, v.truth, angle, trans);
    EXPECT_LT(angle, a0 / 4);
    EXPECT_LT(trans, t0 / 4);
  }
}

TEST(ICPRegistrate, EstimatedNormalsAndMarksAlsoConverge) {
  const ViewPair& v = BumpyViews();
  Matrix4x4 init = Perturbed(v.truth, 3.0, 3.0);
  RegistratePointCloud::ICPParm parm;
  parm.hasNormalInfo = false;  // sample normals estimated from the from cloud
  Matrix4x4 result;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), nullptr, v.from.get(), nullptr,
                                                &result, &init, &parm, nullptr),
            0);
  double angle, trans;
  PoseError(result * init, v.truth, angle, trans);
  EXPECT_LT(angle, 0.3);
  EXPECT_LT(trans, 0.3);

  // Marks: the same three physical markers seen by both views. A point-to-point request is
  // still run point-to-plane.
  std::vector<Vector3> world = {Vector3(-20, 10, 0), Vector3(10, -15, 0), Vector3(5, 20, 0)};
  Matrix4x4 poseAInv = FirstViewPose().AffineInverse();
  Matrix4x4 fromInv = (poseAInv.AffineInverse() * v.truth).AffineInverse();
  std::vector<Vector3> refMarks, fromMarks;
  for (const Vector3& w : world) {
    refMarks.push_back(poseAInv.TransformPoint(w));
    fromMarks.push_back(fromInv.TransformPoint(w));
  }
  parm = RegistratePointCloud::ICPParm();
  parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrateWithMarks(v.ref.get(), nullptr, v.from.get(),
                                                         nullptr, &result, &init, &parm, nullptr,
                                                         refMarks, fromMarks, 3.0),
            0);
  PoseError(result * init, v.truth, angle, trans);
  EXPECT_LT(angle, 0.15);
  EXPECT_LT(trans, 0.15);
}

TEST(ICPRegistrate, PointToPointOnPlaneDominatedPair) {
  static ViewPair v = MakeViews(PlaneDominated(), 0.0);
  Matrix4x4 init = Perturbed(v.truth, 2.0, 2.0);
  RegistratePointCloud::ICPParm parm;
  parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  Matrix4x4 result;
  double overlap = -1;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), nullptr, v.from.get(), nullptr,
                                                &result, &init, &parm, &overlap),
            0);
  // Point-to-point fits the surface but may slide along the plane: judge the offset along
  // the reference normals between where the estimate and the truth put the from cloud.
  auto normalOffset = [&](const Matrix4x4& estimate) {
    Matrix4x4 d = estimate * v.truth.AffineInverse();
    double sum = 0;
    int n = 0;
    for (int i = 0; i < v.ref->GetPointCount(); i += 7, ++n) {
      Vector3 p = v.ref->GetPointCoord(i);
      sum += std::fabs((d.TransformPoint(p) - p) * v.ref->GetPointNormal(i));
    }
    return sum / n;
  };
  const double before = normalOffset(init), after = normalOffset(result * init);
  EXPECT_GT(before, 0.5);
  EXPECT_LT(after, before / 8);
  EXPECT_GT(overlap, 0.9);
}

TEST(ICPRegistrate, AttributesResolveARepetitiveScene) {
  // An egg-crate surface seen twice, the second copy shifted by exactly one period: plain ICP
  // finds the surfaces already fitting and stays one period off; per-cell labels as attribute
  // bits pull it to the right cell.
  const double period = 8.0;
  HeightField f = Repetitive(period);
  Matrix4x4 pose = LookAt(Vector3(0, -5, 120), Vector3(0, 0, 0));
  std::unique_ptr<PointCloud> ref = Render(f, SmallCamera(), pose, 0.0, 1);
  // The from cloud: the same points in a frame moved by a known rigid motion.
  Matrix4x4 truth = AxisAngle(Vector3(0, 0, 1), 0.0, Vector3(0, 0, 0));
  std::unique_ptr<PointCloud> from(new PointCloud(false, false, false));
  for (int i = 0; i < ref->GetPointCount(); ++i) from->InsertPoint(ref->GetPointCoord(i));
  // Labels from world position: cell index along x and y.
  Matrix4x4 camToWorld = pose;
  std::vector<std::vector<int>> labels(ref->GetPointCount(), std::vector<int>(1));
  std::vector<int*> attrs(ref->GetPointCount());
  for (int i = 0; i < ref->GetPointCount(); ++i) {
    Vector3 w = camToWorld.TransformPoint(ref->GetPointCoord(i));
    int cx = static_cast<int>(std::floor(w.x / period + 0.5)) & 3;
    int cy = static_cast<int>(std::floor(w.y / period + 0.5)) & 3;
    labels[i][0] = 1 << (cx * 4 + cy);
    attrs[i] = labels[i].data();
  }
  // Initial pose one period off along the camera's x axis.
  Matrix4x4 init = AxisAngle(Vector3(0, 0, 1), 0.0, Vector3(period, 0, 0)) * truth;
  RegistratePointCloud::ICPParm parm;
  parm.hasNormalInfo = false;
  parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  parm.distanceTol = 2.0;
  parm.maxDistTolCount = 6.0;

  Matrix4x4 plain;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(ref.get(), nullptr, from.get(), nullptr, &plain,
                                                &init, &parm, nullptr),
            0);
  double angle, trans;
  PoseError(plain * init, truth, angle, trans);
  EXPECT_GT(trans, period / 2);  // stuck in the neighbouring cell

  Matrix4x4 withAttr;
  ASSERT_EQ(RegistratePointCloudAdvanced::ICPRegistrateWithAttr(
                ref.get(), nullptr, from.get(), nullptr, &withAttr, &init, &parm, nullptr, 1,
                attrs.data(), attrs.data(), 3),
            0);
  PoseError(withAttr * init, truth, angle, trans);
  EXPECT_LT(trans, 0.5);
  EXPECT_LT(angle, 0.5);
}

TEST(ICPRegistrate, InvalidInputLeavesOutputsUntouched) {
  const ViewPair& v = BumpyViews();
  PointCloud noNormals(false, false, false);
  for (int i = 0; i < 10; ++i) noNormals.InsertPoint(v.from->GetPointCoord(i));
  PointCloud two(true, false, false);
  two.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  two.InsertPoint(Vector3(1, 0, 0), Vector3(0, 0, 1));
  std::vector<int> badIds = {0, 5, v.from->GetPointCount()};
  std::vector<int> emptyIds;
  std::vector<double> shortWeights(10, 1.0);
  std::vector<int> someIds = {0, 1, 20};
  Matrix4x4 empty;
  Matrix4x4 nanStart = Perturbed(v.truth, 1.0, 1.0), infStart = nanStart;
  nanStart.SetValue(0, 2, std::nan(""));
  infStart.SetValue(2, 3, std::numeric_limits<double>::infinity());
  // One attribute word per point of either cloud.
  const int maxCount = std::max(v.ref->GetPointCount(), v.from->GetPointCount());
  std::vector<int> words(maxCount, 1);
  std::vector<int*> attrs(maxCount);
  for (int i = 0; i < maxCount; ++i) attrs[i] = &words[i];
  std::vector<Vector3> dirs = {Vector3(0, 0, 1)};

  typedef RegistratePointCloud::ICPParm Parm;
  const RegistratePointCloud::RegistrateEnergy p2p =
      RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  struct Case {
    const char* name;
    const IPointCloud* ref;
    const IPointCloud* from;
    bool nullResult;
    const Matrix4x4* init;
    Parm parm;
    int attrDim;  // the common routine's attribute arguments
    bool nullFromAttrs;
    int maxAttrTryCount;
    bool refDirsOnly, bothDirs;
  };
  auto parm = [](auto edit) {
    Parm p;
    edit(p);
    return p;
  };
  auto none = [](Parm&) {};
  auto noNormalP2P = [&](Parm& p) {
    p.hasNormalInfo = false;
    p.regEnergy = p2p;
  };
  const IPointCloud* ref = v.ref.get();
  const IPointCloud* from = v.from.get();
  const std::vector<Case> cases = {
      {"null ref", nullptr, from, false, nullptr, parm(none), 0, false, 0, false, false},
      {"null result", ref, from, true, nullptr, parm(none), 0, false, 0, false, false},
      {"no normals", ref, &noNormals, false, nullptr, parm(none), 0, false, 0, false, false},
      {"no tries", ref, from, false, nullptr, parm([](Parm& p) { p.maxTryCount = 0; }), 0, false,
       0, false, false},
      {"tiny maxDistTolCount", ref, from, false, nullptr,
       parm([](Parm& p) { p.maxDistTolCount = 1e-16; }), 0, false, 0, false, false},
      {"NaN maxDistTolCount", ref, from, false, nullptr,
       parm([](Parm& p) { p.maxDistTolCount = std::numeric_limits<double>::quiet_NaN(); }), 0,
       false, 0, false, false},
      {"attr null arrays", ref, from, false, nullptr, parm(noNormalP2P), 1, true, 2, false, false},
      {"attr point-to-plane", ref, from, false, nullptr,
       parm([](Parm& p) { p.hasNormalInfo = false; }), 1, false, 2, false, false},
      {"attr with normals", ref, from, false, nullptr, parm([&](Parm& p) { p.regEnergy = p2p; }),
       1, false, 2, false, false},
      {"attr without attribute tries", ref, from, false, nullptr, parm(noNormalP2P), 1, false, 0,
       false, false},
      {"one direction list", ref, from, false, nullptr, parm(none), 0, false, 0, true, false},
      {"directions point-to-point", ref, from, false, nullptr,
       parm([&](Parm& p) { p.regEnergy = p2p; }), 0, false, 0, false, true},
      {"two points", ref, &two, false, nullptr, parm(none), 0, false, 0, false, false},
      {"sample id out of range", ref, from, false, nullptr,
       parm([&](Parm& p) { p.fromSampleIndex = &badIds; }), 0, false, 0, false, false},
      {"empty sample list", ref, from, false, nullptr,
       parm([&](Parm& p) { p.fromSampleIndex = &emptyIds; }), 0, false, 0, false, false},
      {"weights shorter than cloud", ref, from, false, nullptr,
       parm([&](Parm& p) { p.pointWeights = &shortWeights; }), 0, false, 0, false, false},
      {"weights miss a sample", ref, from, false, nullptr, parm([&](Parm& p) {
         p.pointWeights = &shortWeights;
         p.fromSampleIndex = &someIds;
       }),
       0, false, 0, false, false},
      {"empty initial transform", ref, from, false, &empty, parm(none), 0, false, 0, false, false},
      {"NaN in initial transform", ref, from, false, &nanStart, parm(none), 0, false, 0, false,
       false},
      {"infinite initial transform", ref, from, false, &infStart, parm(noNormalP2P), 0, false, 0,
       false, false},
  };
  for (const Case& c : cases) {
    Matrix4x4 result(7.0);
    double overlap = 42;
    const int res = ICPRegistrateInternal(
        c.ref, nullptr, c.from, nullptr, c.nullResult ? nullptr : &result, c.init, &c.parm,
        &overlap, c.attrDim, attrs.data(), c.nullFromAttrs ? nullptr : attrs.data(),
        c.maxAttrTryCount, (c.refDirsOnly || c.bothDirs) ? &dirs : nullptr,
        c.bothDirs ? &dirs : nullptr, nullptr, nullptr, 0.0);
    EXPECT_EQ(res, -2) << c.name;
    EXPECT_EQ(overlap, 42) << c.name;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(result.GetValue(i), 7.0) << c.name;
  }

  // An unknown energy fails late: the result is the identity then.
  Parm bad;
  bad.regEnergy = static_cast<RegistratePointCloud::RegistrateEnergy>(2);
  Matrix4x4 result(7.0);
  double overlap = 42;
  EXPECT_EQ(RegistratePointCloud::ICPRegistrate(ref, nullptr, from, nullptr, &result, nullptr,
                                                &bad, &overlap),
            -2);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  EXPECT_TRUE(SameMatrix(result, identity, 0));
  EXPECT_EQ(overlap, 42);

  // The public variants force their energy: directions run point-to-plane even when the record
  // asks for point-to-point.
  Parm askP2P;
  askP2P.regEnergy = p2p;
  Matrix4x4 init = Perturbed(v.truth, 1.0, 1.0);
  const std::vector<Vector3> fromDirs = {Vector3(0, 0, 1), Vector3(1, 0, 0)};
  const std::vector<Vector3> refDirs = {v.truth.RotateVector(fromDirs[0]),
                                        v.truth.RotateVector(fromDirs[1])};
  EXPECT_EQ(RegistratePointCloudAdvanced::ICPRegistrateWithDirs(ref, nullptr, from, nullptr,
                                                                &result, &init, &askP2P, nullptr,
                                                                refDirs, fromDirs),
            0);
  double angle, trans;
  PoseError(result * init, v.truth, angle, trans);
  EXPECT_LT(angle, 0.15);
  EXPECT_LT(trans, 0.15);
}

// Missing depth pixels arrive as NaN points, and broken fits as zero normals: both clouds
// are registered without them, on every sample path, with one line counting them.
TEST(ICPRegistrate, UnusablePointsAreLeftOut) {
  const ViewPair& v = BumpyViews();
  std::unique_ptr<PointCloud> ref(v.ref->GetCopy(true, false, false));
  std::unique_ptr<PointCloud> from(v.from->GetCopy(true, false, false));
  const double nan = std::nan("");
  int refBad = 0, fromNaN = 0;
  for (int i = 0; i < ref->GetPointCount(); i += 37, ++refBad)
    ref->SetPointCoord(i, Vector3(nan, 0, 0));
  for (int i = 5; i + 1 < from->GetPointCount(); i += 37, ++fromNaN) {
    from->SetPointCoord(i, Vector3(0, nan, 0));
    from->SetPointNormal(i + 1, Vector3());
  }
  from->SetPointNormal(2, Vector3(0, 0, std::numeric_limits<double>::infinity()));
  std::vector<int> everyPoint(from->GetPointCount());
  for (int i = 0; i < from->GetPointCount(); ++i) everyPoint[i] = i;
  std::vector<double> weights(from->GetPointCount(), 0.05);
  const Matrix4x4 init = Perturbed(v.truth, 3.0, 3.0);

  typedef RegistratePointCloud::ICPParm Parm;
  Parm chosen, listed, estimated;
  listed.fromSampleIndex = &everyPoint;
  listed.pointWeights = &weights;
  estimated.hasNormalInfo = false;
  const struct {
    const char* name;
    Parm parm;
  } cases[] = {{"own samples", chosen}, {"listed samples and weights", listed},
               {"estimated normals", estimated}};
  for (const auto& c : cases) {
    PointCloudInfo refInfo, fromInfo;
    Matrix4x4 result;
    double overlap = -1;
    LogCapture log;
    ASSERT_EQ(RegistratePointCloud::ICPRegistrate(ref.get(), &refInfo, from.get(), &fromInfo,
                                                  &result, &init, &c.parm, &overlap),
              0)
        << c.name;
    EXPECT_TRUE(result.IsFinite()) << c.name;
    double angle, trans;
    PoseError(result * init, v.truth, angle, trans);
    EXPECT_LT(angle, 0.3) << c.name;
    EXPECT_LT(trans, 0.3) << c.name;
    EXPECT_GT(overlap, 0.3) << c.name;
    // Zero and infinite normals count only where normals are used.
    const int fromBad = c.parm.hasNormalInfo ? 2 * fromNaN + 1 : fromNaN;
    std::ostringstream line;
    line << "ICPRegistrate: skipped unusable points " << refBad << " / " << ref->GetPointCount()
         << " of pointCloudRef, ";
    EXPECT_NE(log.Text().find(line.str()), std::string::npos) << c.name << "\n" << log.Text();
    EXPECT_NE(log.Text().find(" " + std::to_string(fromBad) + " / "), std::string::npos)
        << c.name << "\n" << log.Text();
  }
}

TEST(ICPRegistrate, SmallestCloudsAndSampleListRules) {
  // Three points are enough to run; the list longer than the cloud uses its first entries.
  PointCloud tri(true, false, false);
  tri.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  tri.InsertPoint(Vector3(1, 0, 0), Vector3(0, 0, 1));
  tri.InsertPoint(Vector3(0, 1, 0), Vector3(0, 0, 1));
  std::vector<int> ids = {0, 1, 2, 7, 9};  // entries past the point count are never read
  RegistratePointCloud::ICPParm parm;
  parm.fromSampleIndex = &ids;
  parm.distanceTol = 0;  // kept (raised to the zero tolerance), not estimated
  Matrix4x4 result;
  double overlap = -1;
  EXPECT_EQ(RegistratePointCloud::ICPRegistrate(&tri, nullptr, &tri, nullptr, &result, nullptr,
                                                &parm, &overlap),
            0);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  EXPECT_TRUE(SameMatrix(result, identity, 1e-12));
  EXPECT_EQ(overlap, 1.0);
}

TEST(ICPRegistrate, FailedMarkTreeIsReported) {
  const ViewPair& v = BumpyViews();
  std::vector<Vector3> refMarks = {Vector3(0, 0, std::numeric_limits<double>::quiet_NaN())};
  std::vector<Vector3> fromMarks = {Vector3(0, 0, 0)};
  Matrix4x4 result(7.0);
  double overlap = 42;
  EXPECT_EQ(RegistratePointCloud::ICPRegistrateWithMarks(v.ref.get(), nullptr, v.from.get(),
                                                         nullptr, &result, &v.truth, nullptr,
                                                         &overlap, refMarks, fromMarks, 3.0),
            -3);
  EXPECT_EQ(overlap, 42);
}

TEST(ICPEnergy, EarlyStopStarvationAndNoTries) {
  const ViewPair& v = BumpyViews();
  std::vector<int> samples;
  for (int i = 0; i < v.ref->GetPointCount(); i += 17) samples.push_back(i);
  PointCloudPointList refList(v.ref.get());
  NNQuery query;
  ASSERT_EQ(query.Init(&refList, nullptr), 0);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  const double tol = 0.3;

  // The from cloud coincides with the reference: the first increment is below the early-stop
  // bound, so it is the whole correction and the call ends.
  Matrix4x4 working = identity, result = identity;
  double overlap = -1;
  ASSERT_EQ(MinimizeICPEnergybyPoint2Plane(v.ref.get(), v.ref.get(), samples, {}, nullptr, tol,
                                           5.0, 10, true, &query, working, &result, &overlap,
                                           nullptr, nullptr, nullptr, nullptr, 0.0),
            0);
  for (int c = 0; c < 3; ++c) EXPECT_LT(std::fabs(result.GetValue(c, 3)), 1e-10 * tol);
  EXPECT_TRUE(SameMatrix(result, identity, 1e-9));
  EXPECT_EQ(overlap, 1.0);

  // Every sample farther than maxDistTolCount x tol: starved iterations only, nothing moves and
  // the ratio stays 0.
  Matrix4x4 far;
  far.GenerateTranslation(Vector3(0, 0, 50));
  working = far;
  result = identity;
  ASSERT_EQ(MinimizeICPEnergybyPoint2Plane(v.ref.get(), v.ref.get(), samples, {}, nullptr, tol,
                                           5.0, 10, true, &query, working, &result, &overlap,
                                           nullptr, nullptr, nullptr, nullptr, 0.0),
            0);
  EXPECT_TRUE(SameMatrix(result, identity, 0));
  EXPECT_TRUE(SameMatrix(working, far, 0));
  EXPECT_EQ(overlap, 0.0);

  // No tries: only the ratio is reset.
  overlap = -1;
  ASSERT_EQ(MinimizeICPEnergybyPoint2Plane(v.ref.get(), v.ref.get(), samples, {}, nullptr, tol,
                                           5.0, 0, true, &query, working, &result, &overlap,
                                           nullptr, nullptr, nullptr, nullptr, 0.0),
            0);
  EXPECT_EQ(overlap, 0.0);
  EXPECT_TRUE(SameMatrix(result, identity, 0));
}

// A surface that slides along itself: a plane with two gentle bumps, sampled on a 1 mm grid,
// seen again half a sample further along. From the old pose the new samples sit on the
// reference's own, so the nearest-point distance there is tiny; at the true pose they fall
// between them and it grows several times, although the surfaces then agree. The step to the
// true pose must be kept, not undone as a divergence (it was: ICP stayed at the old pose).
TEST(ICPEnergy, SlideAlongASurfaceIsNotTakenForADivergence) {
  auto bump = [](double x, double y, double cx, double cy, double height, double width) {
    return height * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * width * width));
  };
  auto height = [&](double x, double y) {
    return bump(x, y, 20, 25, 2.0, 10.0) + bump(x, y, 42, 38, 1.5, 8.0);
  };
  auto normal = [&](double x, double y) {
    const double e = 1e-4;
    Vector3 n(-(height(x + e, y) - height(x - e, y)) / (2 * e),
              -(height(x, y + e) - height(x, y - e)) / (2 * e), 1.0);
    n.Normalise();
    return n;
  };
  for (const double shift : {0.3, 0.5}) {
    SCOPED_TRACE(shift);
    PointCloud ref(true, false, false), from(true, false, false);
    std::vector<int> samples;
    for (int j = 0; j < 61; ++j) {
      for (int i = 0; i < 61; ++i) {
        ref.InsertPoint(Vector3(i, j, height(i, j)), normal(i, j));
        // The same place seen from a scanner moved by -shift along x: carried by +shift.
        samples.push_back(
            from.InsertPoint(Vector3(i, j, height(i + shift, j)), normal(i + shift, j)));
      }
    }
    PointCloudPointList refList(&ref);
    NNQuery query;
    ASSERT_EQ(query.Init(&refList, nullptr), 0);
    Matrix4x4 working, result;
    working.InitIdentityTransform();
    result.InitIdentityTransform();
    double overlap = 0;
    ASSERT_EQ(MinimizeICPEnergybyPoint2Plane(&ref, &from, samples, {}, nullptr, 1.0, 5.0, 3,
                                             true, &query, working, &result, &overlap, nullptr,
                                             nullptr, nullptr, nullptr, 0.0),
              0);
    EXPECT_NEAR(result.GetValue(0, 3), shift, 0.05);
    EXPECT_NEAR(result.GetValue(1, 3), 0.0, 0.05);
    EXPECT_NEAR(result.GetValue(2, 3), 0.0, 0.05);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(result.GetValue(r, r), 1.0, 1e-5);
    EXPECT_GT(overlap, 0.9);
  }
}

TEST(ICPEnergy, WorkingTransformFollowsResultThroughRollBacks) {
  // Noisy views of which only a third of the samples lie on the reference (the rest far away),
  // some with uneven weights: these runs hit the divergence test with a low correspondence
  // ratio, which undoes the last increment. Whatever happens, the pose the iterations end at
  // must be result x initial pose.
  struct Setup {
    HeightField field;
    double tol;
  };
  const Setup setups[] = {{BumpyObject(), 0.2}, {PlaneDominated(), 0.35}};
  ThreadCountScope one(1);  // many short query batches: no pool per batch
  int runs = 0;
  for (const Setup& setup : setups) {
    ViewPair v = MakeViews(setup.field, 0.15);
    PointCloud from(true, false, false);
    std::vector<int> samples;
    std::vector<double> weights;
    Gauss gauss(5);
    for (int i = 0; i < v.from->GetPointCount(); i += 23) {
      samples.push_back(from.InsertPoint(v.from->GetPointCoord(i), v.from->GetPointNormal(i)));
      weights.push_back(0.05 + std::fabs(gauss.Next()));
      for (int j = 0; j < 2; ++j) {
        Vector3 far = v.from->GetPointCoord(i) + Vector3(400 + 7 * j, 0, 0);
        samples.push_back(from.InsertPoint(far, v.from->GetPointNormal(i)));
        weights.push_back(1.0);
      }
    }
    PointCloudPointList refList(v.ref.get());
    NNQuery query;
    ASSERT_EQ(query.Init(&refList, nullptr), 0);
    for (int k = 0; k < 2; ++k) {
      for (const std::vector<double>* w : {static_cast<const std::vector<double>*>(nullptr),
                                           static_cast<const std::vector<double>*>(&weights)}) {
        const Matrix4x4 init = Perturbed(v.truth, 1.0 + 2 * k, 1.0 + k);
        Matrix4x4 working = init;
        Matrix4x4 result;
        result.InitIdentityTransform();
        double overlap = 0;
        ASSERT_EQ(MinimizeICPEnergybyPoint2Plane(v.ref.get(), &from, samples, {}, w, setup.tol,
                                                 5.0, 10, true, &query, working, &result,
                                                 &overlap, nullptr, nullptr, nullptr, nullptr,
                                                 0.0),
                  0);
        EXPECT_TRUE(SameMatrix(working, result * init, 1e-9)) << runs;
        EXPECT_LT(overlap, 0.33);
        working = init;
        result.InitIdentityTransform();
        ASSERT_EQ(MinimizeICPEnergybyPoint2Point(v.ref.get(), &from, samples, w, setup.tol, 5.0,
                                                 10, true, &query, 0, nullptr, 0, working,
                                                 &result, &overlap),
                  0);
        EXPECT_TRUE(SameMatrix(working, result * init, 1e-9)) << runs;
        ++runs;
      }
    }
  }
  EXPECT_EQ(runs, 8);
}

TEST(ICPRegistrate, OneThreadIsDeterministic) {
  ThreadCountScope one(1);
  const ViewPair& v = BumpyViews();
  Matrix4x4 init = Perturbed(v.truth, 4.0, 4.0);
  Matrix4x4 r1, r2;
  double o1 = 0, o2 = 0;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), nullptr, v.from.get(), nullptr, &r1,
                                                &init, nullptr, &o1),
            0);
  // A default record is what a null one stands for.
  const RegistratePointCloud::ICPParm defaults;
  ASSERT_EQ(RegistratePointCloud::ICPRegistrate(v.ref.get(), nullptr, v.from.get(), nullptr, &r2,
                                                &init, &defaults, &o2),
            0);
  EXPECT_TRUE(SameMatrix(r1, r2, 0));
  EXPECT_EQ(o1, o2);
}
