/*
 * Checks RegistratePointCloud::AlignPointCloudByMark, which finds the rigid motion carrying the
 * moving markers onto the reference markers and, when clouds are given, weighs candidate poses by
 * how much the clouds overlap. Marker-only tests place markers on the bumpy object and move them
 * by the inverse of one fixed motion. They expect that motion back, with the score equal to the
 * number of shared markers. Cloud tests render two views of the same object and expect the
 * relative pose between them. Rejected input must return -2 and leave every output as it was, and
 * runs with different thread counts must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/RegistrationTestUtil.h"
#include "geometry/testsupport/SyntheticScan.h"

using namespace RIR;
using namespace RIR::regtest;
using namespace RIR::testscan;

namespace {

// Markers on the bumpy object, in world coordinates.
std::vector<Vector3> WorldMarks(int count, uint64_t seed) {
  // Candidates are drawn by scaling the generator's values by 25 and kept only where the height
  // field reports Inside, so the loop runs until count points have landed on the object. z is
  // taken from the surface itself, so every marker lies on it.
  HeightField f = BumpyObject();
  Gauss g(seed);
  std::vector<Vector3> marks;
  while (static_cast<int>(marks.size()) < count) {
    double x = 25 * g.Next(), y = 25 * g.Next();
    if (!f.Inside(x, y)) continue;
    marks.emplace_back(x, y, f.Eval(x, y, nullptr, nullptr));
  }
  return marks;
}

// The fixed motion shared by the marker-only tests, built once on first use. Those tests map the
// reference markers by its inverse, so the motion itself is the expected result.
const Matrix4x4& Motion() {
  static Matrix4x4 m = AxisAngle(Vector3(0.4, 1, -0.3), 0.9, Vector3(30, -12, 50));
  return m;
}

}  // namespace

TEST(AlignPointCloudByMark, CongruentMarkerSetsGiveTheMotion) {
  // from = motion^-1 applied to the reference markers, in another order.
  std::vector<Vector3> ref = WorldMarks(9, 3);
  std::vector<Vector3> from = Mapped(Motion().AffineInverse(), ref);
  // The two swaps break the pairing by index, so the method has to find which moving marker
  // matches which reference marker by itself.
  std::swap(from[0], from[5]);
  std::swap(from[2], from[8]);
  // The same input under one and under four worker threads must give the same motion, with all
  // nine markers matched and, with no clouds to compare, a ratio of 1.
  for (int threads : {1, 4}) {
    ThreadCountScope scope(threads);
    Matrix4x4 result;
    double ratio = -1, score = -1;
    // Null clouds, caches and sample list leave only the markers to compare.
    ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                          nullptr, from, 0.5, 0.5, 0.5, true,
                                                          &result, &ratio, &score),
              0);
    EXPECT_TRUE(SameMatrix(result, Motion(), 1e-6)) << threads;
    EXPECT_NEAR(score, 9.0, 1e-6);
    EXPECT_NEAR(ratio, 1.0, 1e-6);
  }
}

TEST(AlignPointCloudByMark, MissingAndExtraMarkers) {
  std::vector<Vector3> all = WorldMarks(10, 7);
  std::vector<Vector3> ref(all.begin(), all.begin() + 8);   // markers 0-7
  std::vector<Vector3> seen(all.begin() + 2, all.end());    // markers 2-9: 0, 1 missing
  std::vector<Vector3> extra = WorldMarks(2, 99);          // two markers the reference lacks
  // ref holds markers 0..7 and seen holds 2..9 with two unrelated markers inserted after its third
  // entry. The shared markers are 2..7, six in all, which is the expected score; seen also has
  // four markers with no twin.
  seen.insert(seen.begin() + 3, extra.begin(), extra.end());
  std::vector<Vector3> from = Mapped(Motion().AffineInverse(), seen);
  // Both values of the flag must reach the same motion despite the missing and the unshared
  // markers.
  for (bool fastOnly : {true, false}) {
    Matrix4x4 result;
    double score = -1;
    // A null ratio pointer is accepted when only the score is wanted.
    ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                          nullptr, from, 0.5, 0.5, 0.5, fastOnly,
                                                          &result, nullptr, &score),
              0);
    EXPECT_TRUE(SameMatrix(result, Motion(), 1e-6)) << fastOnly;
    EXPECT_NEAR(score, 6.0, 1e-6);  // the six shared markers
  }
}

TEST(AlignPointCloudByMark, ThreeMarkerMinimum) {
  // The triangle's sides are 40, about 25.2 and about 47.3. No two are equal, so only one pairing
  // of corners fits and the motion is fixed by three markers.
  std::vector<Vector3> ref = {Vector3(0, 0, 0), Vector3(40, 0, 0), Vector3(0, 25, 3)};
  std::vector<Vector3> from = Mapped(Motion().AffineInverse(), ref);
  Matrix4x4 result;
  double ratio = -1, score = -1;
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                        nullptr, from, 0.5, 0.5, 0.5, false,
                                                        &result, &ratio, &score),
            0);
  EXPECT_TRUE(SameMatrix(result, Motion(), 1e-6));
  EXPECT_NEAR(score, 3.0, 1e-9);
  EXPECT_NEAR(ratio, 1.0, 1e-9);

  // Two markers are too few; a triangle of another shape has no match.
  Matrix4x4 untouched(7.0);
  std::vector<Vector3> two(ref.begin(), ref.begin() + 2);
  EXPECT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                        nullptr, two, 0.5, 0.5, 0.5, false,
                                                        &untouched, &ratio, &score),
            -2);
  EXPECT_TRUE(SameMatrix(untouched, Matrix4x4(7.0), 0));
  // The other triangle's sides are 10, 60 and about 60.8, none near the reference's 40, 25.2 and
  // 47.3. The call therefore returns -3 for no match, distinct from the -2 kept for rejected
  // input.
  std::vector<Vector3> other = {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 60, 0)};
  EXPECT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                        nullptr, other, 0.5, 0.5, 0.5, false,
                                                        &result, &ratio, &score),
            -3);
}

// One marker more than kMaxMarkCount on either side is refused with -2, and the 7.0 matrix and
// both 42 sentinels must be left as they were.
TEST(AlignPointCloudByMark, MarkerCountsAreBounded) {
  std::vector<Vector3> many = WorldMarks(RegistratePointCloud::kMaxMarkCount + 1, 5);
  std::vector<Vector3> few = WorldMarks(5, 6);
  Matrix4x4 result(7.0);
  double ratio = 42, score = 42;
  EXPECT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, many, nullptr,
                                                        nullptr, few, 0.5, 0.5, 0.5, true,
                                                        &result, &ratio, &score),
            -2);
  EXPECT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, few, nullptr,
                                                        nullptr, many, 0.5, 0.5, 0.5, true,
                                                        &result, &ratio, &score),
            -2);
  EXPECT_TRUE(SameMatrix(result, Matrix4x4(7.0), 0));
  EXPECT_EQ(ratio, 42);
  EXPECT_EQ(score, 42);
}

namespace {

// Two rendered views of the bumpy object, the same eight world markers expressed in each view's
// own frame, and truth, the pose carrying from-frame points into the ref frame.
struct MarkedViews {
  std::unique_ptr<PointCloud> ref, from;
  std::vector<Vector3> refMarks, fromMarks;
  Matrix4x4 truth;
};

// Built once on first use and shared by all cloud tests. Since refMarks = poseA^-1 w and fromMarks
// = poseB^-1 w, truth = poseA^-1 poseB maps each moving marker onto its reference twin: poseA^-1
// poseB poseB^-1 w = poseA^-1 w.
const MarkedViews& Views() {
  static MarkedViews v = [] {
    MarkedViews m;
    Matrix4x4 poseA = FirstViewPose();
    Matrix4x4 poseB = SecondViewPose();
    m.ref = Render(BumpyObject(), SmallCamera(), poseA, 0.02, 21);
    m.from = Render(BumpyObject(), SmallCamera(), poseB, 0.02, 22);
    m.truth = poseA.AffineInverse() * poseB;
    std::vector<Vector3> world = WorldMarks(8, 11);
    m.refMarks = Mapped(poseA.AffineInverse(), world);
    m.fromMarks = Mapped(poseB.AffineInverse(), world);
    // Swapping two moving markers removes the pairing by index, as in the marker-only tests.
    std::swap(m.fromMarks[1], m.fromMarks[6]);
    return m;
  }();
  return v;
}

}  // namespace

TEST(AlignPointCloudByMark, WithCloudsTheOverlapAcceptsThePose) {
  const MarkedViews& v = Views();
  std::vector<int> samples;
  // Every tenth point of the moving cloud serves as an overlap sample. The same info object and
  // density are passed to both thread counts.
  for (int i = 0; i < v.from->GetPointCount(); i += 10) samples.push_back(i);
  const double density = 1.5;
  PointCloudInfo info;
  for (int threads : {1, 3}) {
    ThreadCountScope scope(threads);
    Matrix4x4 result;
    double ratio = -1, score = -1;
    ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(
                  v.ref.get(), &info, &density, v.refMarks, v.from.get(), &samples, v.fromMarks,
                  0.5, 0.3, 30 * M_PI / 180, true, &result, &ratio, &score),
              0);
    EXPECT_TRUE(SameMatrix(result, v.truth, 1e-4)) << threads;
    EXPECT_GT(ratio, 0.3);
    EXPECT_NEAR(score, 8.0, 0.01);
  }

  // Only five of eight moving markers are shared, so no pose scores high enough for the quick
  // accept; the candidates are ranked by overlap, none passes 1.0, the best examined one is
  // returned.
  std::vector<Vector3> partial = v.fromMarks;
  // The three offsets are about 11.8, 10.2 and 12.1 units long, enough to move those markers off
  // their twins.
  partial[0] += Vector3(9, -7, 3);
  partial[3] += Vector3(-8, 6, 2);
  partial[5] += Vector3(7, 9, -4);
  Matrix4x4 result;
  double ratio = -1, score = -1;
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(v.ref.get(), &info, &density, v.refMarks,
                                                        v.from.get(), &samples, partial, 0.5,
                                                        1.0, 30 * M_PI / 180, true, &result,
                                                        &ratio, &score),
            0);
  // The true pose must still come back, with its ratio between 0.3 and 1.0 and a score of five.
  EXPECT_TRUE(SameMatrix(result, v.truth, 1e-4));
  EXPECT_GT(ratio, 0.3);
  EXPECT_LT(ratio, 1.0);
  EXPECT_NEAR(score, 5.0, 0.01);

  // Markers that match nothing: success with identity and zeros.
  std::vector<Vector3> stray = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 90, 0)};
  // The stray triangle has sides 1, 90 and about 90.0. With clouds given, matching nothing is
  // still success, unlike the -3 of the marker-only case above.
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(v.ref.get(), &info, &density, v.refMarks,
                                                        v.from.get(), &samples, stray, 0.5, 0.3,
                                                        30 * M_PI / 180, false, &result, &ratio,
                                                        &score),
            0);
  Matrix4x4 identity;
  identity.InitIdentityTransform();
  EXPECT_TRUE(SameMatrix(result, identity, 0));
  EXPECT_EQ(ratio, 0.0);
  EXPECT_EQ(score, 0.0);
}

TEST(AlignPointCloudByMark, NullCachesAreReplacedByLocalOnes) {
  // No info, no density, no sample list: the reference spacing and a uniform sample are made
  // for the call.
  const MarkedViews& v = Views();
  Matrix4x4 result;
  double ratio = -1, score = -1;
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(v.ref.get(), nullptr, nullptr, v.refMarks,
                                                        v.from.get(), nullptr, v.fromMarks, 0.5,
                                                        0.3, 30 * M_PI / 180, true, &result,
                                                        &ratio, &score),
            0);
  EXPECT_TRUE(SameMatrix(result, v.truth, 1e-4));
  EXPECT_GT(ratio, 0.3);
  double direct = -1;
  std::vector<int> all;
  for (int i = 0; i < v.from->GetPointCount(); ++i) all.push_back(i);
  // ComputeOverlapRatio over every moving point at the true pose must also exceed 0.3, so the
  // threshold is met by the pose and not only by the samples the call chose.
  ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(v.ref.get(), nullptr, nullptr, v.from.get(),
                                                      all, &v.truth, 30 * M_PI / 180, direct),
            0);
  EXPECT_GT(direct, 0.3);
}

// Dropouts in both clouds (NaN points, zero normals) are left out of the overlap, here and in
// the overlap ratio itself: the same pose and nearly the same ratio as with clean clouds.
TEST(AlignPointCloudByMark, UnusablePointsAreLeftOutOfTheOverlap) {
  const MarkedViews& v = Views();
  int refBad = 0, fromBad = 0;
  // WithUnusablePoints returns a spoiled copy and reports through its last argument how many
  // points it spoiled. Both counts must then appear in the log line checked below.
  std::unique_ptr<PointCloud> ref = WithUnusablePoints(*v.ref, 0, 23, refBad);
  std::unique_ptr<PointCloud> from = WithUnusablePoints(*v.from, 3, 31, fromBad);
  std::vector<int> all;
  for (int i = 0; i < from->GetPointCount(); ++i) all.push_back(i);
  const double angle = 30 * M_PI / 180;
  // The ratio of the unspoiled clouds at the true pose is the baseline for the spoiled ones.
  double clean = -1;
  ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(v.ref.get(), nullptr, nullptr, v.from.get(),
                                                      all, &v.truth, angle, clean),
            0);
  {
    PointCloudInfo info;  // built for the whole cloud by the caller: not used with a copy
    double ratio = -1;
    testsupport::LogCapture log;
    ASSERT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), &info, nullptr, from.get(),
                                                        all, &v.truth, angle, ratio),
              0);
    EXPECT_NEAR(ratio, clean, 0.02);  // a share of the usable samples
    // The caller's info must stay without a neighbour query after the call on the spoiled copy.
    EXPECT_EQ(info.GetNNQuery(), nullptr);
    EXPECT_NE(log.Text().find("ComputeOverlapRatio: skipped unusable points " +
                              std::to_string(refBad) + " of pointCloudRef, " +
                              std::to_string(fromBad) + " of pointCloudFrom"),
              std::string::npos)
        << log.Text();
    // An id outside the cloud is still refused.
    EXPECT_EQ(RegistratePointCloud::ComputeOverlapRatio(ref.get(), nullptr, nullptr, from.get(),
                                                        {0, from->GetPointCount()}, &v.truth,
                                                        angle, ratio),
              -2);
  }
  // Both a null sample list, for which the call makes its own samples, and the full list must
  // reach the true pose on the spoiled clouds.
  const std::vector<int>* sampleLists[] = {nullptr, &all};
  for (const std::vector<int>* samples : sampleLists) {
    Matrix4x4 result;
    double ratio = -1, score = -1;
    ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(
                  ref.get(), nullptr, nullptr, v.refMarks, from.get(), samples, v.fromMarks, 0.5,
                  0.3, angle, true, &result, &ratio, &score),
              0);
    EXPECT_TRUE(SameMatrix(result, v.truth, 1e-4));
    EXPECT_GT(ratio, 0.3);
  }
}

// Each case must be rejected with -2 and leave the 7.0 matrix and both 42 sentinels unchanged. The
// cases are a moving cloud without normals, one of only two points, a sample id equal to the point
// count, and a null result pointer. In the last case the matrix is not passed, so only ratio and
// score can show a write.
TEST(AlignPointCloudByMark, CloudChecksLeaveOutputsUntouched) {
  const MarkedViews& v = Views();
  PointCloud bare(false, false, false);
  // bare copies ten coordinates of the moving cloud but has no normals.
  for (int i = 0; i < 10; ++i) bare.InsertPoint(v.from->GetPointCoord(i));
  PointCloud two(true, false, false);
  two.InsertPoint(Vector3(0, 0, 0), Vector3(0, 0, 1));
  two.InsertPoint(Vector3(1, 0, 0), Vector3(0, 0, 1));
  std::vector<int> bad = {0, v.from->GetPointCount()};
  const double density = 1.5;
  struct Case {
    const char* name;
    const IPointCloud* from;
    const std::vector<int>* samples;
    bool nullResult;
  } cases[] = {
      {"no normals", &bare, nullptr, false},
      {"two points", &two, nullptr, false},
      {"sample id out of range", v.from.get(), &bad, false},
      {"null result", v.from.get(), nullptr, true},
  };
  for (const Case& c : cases) {
    Matrix4x4 result(7.0);
    double ratio = 42, score = 42;
    EXPECT_EQ(RegistratePointCloud::AlignPointCloudByMark(
                  v.ref.get(), nullptr, &density, v.refMarks, c.from, c.samples, v.fromMarks, 0.5,
                  0.3, 0.5, true, c.nullResult ? nullptr : &result, &ratio, &score),
              -2)
        << c.name;
    EXPECT_TRUE(SameMatrix(result, Matrix4x4(7.0), 0)) << c.name;
    EXPECT_EQ(ratio, 42) << c.name;
    EXPECT_EQ(score, 42) << c.name;
  }
}

// Under one thread, two identical calls must agree bit for bit in matrix, ratio and score.
TEST(AlignPointCloudByMark, OneThreadIsDeterministic) {
  ThreadCountScope one(1);
  // Noisy, partly missing markers so that several poses compete.
  std::vector<Vector3> ref = WorldMarks(12, 17);
  // Dropping the first three of twelve markers and adding noise scaled by 0.1 to each coordinate
  // makes several poses compete. The result is then only close, below 1.0 in both angle and
  // translation error.
  std::vector<Vector3> seen(ref.begin() + 3, ref.end());
  Gauss g(4);
  for (Vector3& p : seen) p += Vector3(g.Next(), g.Next(), g.Next()) * 0.1;
  std::vector<Vector3> from = Mapped(Motion().AffineInverse(), seen);
  Matrix4x4 r1, r2;
  double o1, o2, s1, s2;
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                        nullptr, from, 0.5, 0.5, 0.5, false, &r1,
                                                        &o1, &s1),
            0);
  ASSERT_EQ(RegistratePointCloud::AlignPointCloudByMark(nullptr, nullptr, nullptr, ref, nullptr,
                                                        nullptr, from, 0.5, 0.5, 0.5, false, &r2,
                                                        &o2, &s2),
            0);
  EXPECT_TRUE(SameMatrix(r1, r2, 0));
  EXPECT_EQ(o1, o2);
  EXPECT_EQ(s1, s2);
  double angle, trans;
  PoseError(r1, Motion(), angle, trans);
  EXPECT_LT(angle, 1.0);
  EXPECT_LT(trans, 1.0);
}
