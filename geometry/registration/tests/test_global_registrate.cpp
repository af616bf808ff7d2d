#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/Services.h"
#include "geometry/registration/detail/GlobalRegistrateInternal.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/testsupport/BumpySphere.h"
#include "geometry/testsupport/LogCapture.h"
#include "geometry/testsupport/RegistrationTestUtil.h"

using namespace RIR;
using testobj::MakePose;
using Parm = RegistratePointCloud::GlobalRegistrateParm;

namespace {

// Four overlapping views of the lumpy sphere (a little more than a hemisphere each), their
// true poses and perturbed initial poses (the first view unperturbed).
struct Views {
  std::vector<std::unique_ptr<PointCloud>> clouds;
  std::vector<IPointCloud*> list;
  std::vector<Matrix4x4> truth, init;
  std::vector<std::vector<Vector3>> marks;

  explicit Views(int count = 4, double perturbScale = 1.0, const Vector3& offset = Vector3()) {
    const double spacing = 1.0;
    testobj::BumpySphere obj;
    std::vector<Vector3> pts, nrms;
    obj.Sample(spacing, pts, nrms);
    for (Vector3& p : pts) p += offset;
    const Vector3 dirs[6] = {Vector3(1, 1, 1),  Vector3(1, -1, -1), Vector3(-1, 1, -1),
                             Vector3(-1, -1, 1), Vector3(0, 0, 1),   Vector3(1, 0, 0)};
    // Marker points: a few surface points spread over the object.
    std::vector<Vector3> worldMarks;
    for (size_t k = 0; k < pts.size(); k += pts.size() / 40) worldMarks.push_back(pts[k]);
    for (int v = 0; v < count; ++v) {
      Vector3 d = dirs[v % 6];
      d.Normalise();
      truth.push_back(MakePose(Vector3(0.3 * v + 0.1, 1, -0.2 * v), 0.4 * v + 0.2,
                               Vector3(10.0 * v, -5.0 * v, 3.0)));
      clouds.push_back(testobj::MakeView(pts, nrms, d, -0.2, truth.back()));
      list.push_back(clouds.back().get());
      const Matrix4x4 centre = MakePose(Vector3(0, 0, 1), 0, offset);
      const Matrix4x4 perturb =
          v == 0 ? MakePose(Vector3(0, 0, 1), 0, Vector3())
                 : MakePose(Vector3(1, 0.5 * v, -0.3),
                            perturbScale * (v % 2 ? 1.0 : -1.0) * 2.0 * RIR_PI / 180,
                            Vector3(0.6, -0.5 * (v % 3), 0.4) * perturbScale);
      init.push_back(centre * perturb * centre.AffineInverse() * truth.back());
      const Matrix4x4 inv = truth.back().AffineInverse();
      std::vector<Vector3> m;
      for (const Vector3& w : worldMarks) {
        const Vector3 q = w - offset;
        Vector3 n = obj.Normal(std::acos(q.z / q.Length()), std::atan2(q.y, q.x));
        if (n * d > 0.2) m.push_back(inv.TransformPoint(w));
      }
      marks.push_back(m);
    }
  }
  double MaxError(const std::vector<Matrix4x4>& result) const {
    double worst = 0;
    for (size_t c = 0; c < clouds.size(); ++c)
      worst = std::max(worst, testobj::PoseError(result[c], truth[c], *clouds[c]));
    return worst;
  }
};

Parm BaseParm() {
  Parm p;
  p.distanceTol = 1.0;
  p.maxTryCount = 3;
  p.maxIterationCount = 20;
  return p;
}

}  // namespace

TEST(GlobalRegistrate, PartialViewsConvergeWithTheFixedCloudAtItsInitialPose) {
  Views views;
  ASSERT_GT(views.MaxError(views.init), 1.0);
  struct Case {
    const char* name;
    bool hasNormalInfo;
    RegistratePointCloud::RegistrateEnergy energy;
    double regSpeed;
    double distanceTol;
  };
  const Case cases[] = {
      {"point-to-plane", true, RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE, 0.0, 1.0},
      {"thinned graph, estimated tolerance", true,
       RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE, 1.0, -1.0},
      {"estimated normals", false, RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE, 0.5, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parm p = BaseParm();
    p.hasNormalInfo = c.hasNormalInfo;
    p.regEnergy = c.energy;
    p.regSpeed = c.regSpeed;
    p.distanceTol = c.distanceTol;
    p.fixId = 0;
    std::vector<Matrix4x4> result;
    ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, nullptr, &result, &views.init,
                                                     &p, nullptr),
              0);
    ASSERT_EQ(result.size(), views.list.size());
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(result[0].GetValue(k), views.init[0].GetValue(k), 1e-9);
    EXPECT_LT(views.MaxError(result), 0.25);
  }
}

// Dropouts in every view are left out, with the per-point confidences following the
// remaining points; the callers' caches are not built from the copies.
TEST(GlobalRegistrate, UnusablePointsAreLeftOut) {
  Views views;
  std::vector<std::unique_ptr<PointCloud>> spoiled;
  std::vector<IPointCloud*> list;
  std::vector<std::vector<double>> values;
  int total = 0;
  for (size_t c = 0; c < views.clouds.size(); ++c) {
    int bad = 0;
    spoiled.push_back(regtest::WithUnusablePoints(*views.clouds[c], static_cast<int>(c), 19, bad));
    list.push_back(spoiled.back().get());
    values.emplace_back(spoiled.back()->GetPointCount(), 0.5);
    total += bad;
  }
  Parm p = BaseParm();
  p.cloudValueList = &values;
  std::vector<PointCloudInfo> infos(list.size());
  std::vector<PointCloudInfo*> infoList;
  for (PointCloudInfo& i : infos) infoList.push_back(&i);
  std::vector<Matrix4x4> result;
  testsupport::LogCapture log;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&list, &infoList, &result, &views.init, &p,
                                                   nullptr),
            0);
  for (const Matrix4x4& m : result) EXPECT_TRUE(m.IsFinite());
  EXPECT_LT(views.MaxError(result), 0.25);
  for (PointCloudInfo& i : infos) EXPECT_EQ(i.GetNNQuery(), nullptr);
  EXPECT_NE(log.Text().find("GlobalRegistrate: skipped unusable points " + std::to_string(total)),
            std::string::npos)
      << log.Text();
}

TEST(GlobalRegistrate, ObjectFarFromTheWorldOrigin) {
  // 60 m away: rotations linearised about the origin would swamp the translations.
  Views views(3, 1.0, Vector3(60000, -20000, 5000));
  Parm p = BaseParm();
  std::vector<Matrix4x4> result;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, nullptr, &result, &views.init,
                                                   &p, nullptr),
            0);
  EXPECT_LT(views.MaxError(result), 0.25);
}

TEST(GlobalRegistrate, PointToPointFromASmallOffset) {
  // Point-to-point pairs lock onto the sampling lattice from far; start within a spacing.
  Views views(4, 0.2);
  Parm p = BaseParm();
  p.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
  std::vector<Matrix4x4> result;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, nullptr, &result, &views.init,
                                                   &p, nullptr),
            0);
  EXPECT_LT(views.MaxError(result), 0.05);
}

TEST(GlobalRegistrate, FixIdAnchorsAnyCloudAndInfoListKeepsTrees) {
  Views views(3);
  // Without initial poses the clouds start in their local frames: give the poses relative to
  // cloud 2 through a common frame change and anchor cloud 2 at the identity.
  std::vector<Matrix4x4> init = views.init;
  std::vector<PointCloudInfo> infos(3);
  std::vector<PointCloudInfo*> infoList = {&infos[0], &infos[1], &infos[2]};
  Parm p = BaseParm();
  p.fixId = 2;
  std::vector<Matrix4x4> result;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, &infoList, &result, &init, &p,
                                                   nullptr),
            0);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(result[2].GetValue(k), init[2].GetValue(k), 1e-9);
  // Relative poses are right: map everything into cloud 2's true frame.
  const Matrix4x4 fix = views.truth[2] * init[2].AffineInverse();
  std::vector<Matrix4x4> aligned;
  for (const Matrix4x4& m : result) aligned.push_back(fix * m);
  EXPECT_LT(views.MaxError(aligned), 0.25 + testobj::PoseError(init[2], views.truth[2],
                                                               *views.clouds[2]));
  for (PointCloudInfo& info : infos) EXPECT_NE(info.GetNNQuery(), nullptr);
}

TEST(GlobalRegistrate, MarkersAndSingleThread) {
  Views views(3);
  const int saved = GetThreadCount();
  SetThreadCount(1);
  Parm p = BaseParm();
  std::vector<Matrix4x4> result;
  const int res = RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(
      &views.list, nullptr, &result, &views.init, &p, views.marks, 5.0, nullptr);
  SetThreadCount(saved);
  ASSERT_EQ(res, 0);
  EXPECT_LT(views.MaxError(result), 0.25);
}

TEST(GlobalRegistrate, FarApartCloudsAreNeverMatched) {
  Views views(2);
  std::vector<Matrix4x4> init = views.truth;
  Matrix4x4 away = MakePose(Vector3(0, 0, 1), 0, Vector3(500, 0, 0));
  init[1] = away * init[1];
  Parm p = BaseParm();
  std::vector<Matrix4x4> result;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, nullptr, &result, &init, &p,
                                                   nullptr),
            0);
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(result[c].GetValue(k), init[c].GetValue(k), 1e-12);
}

// Two copies of a gently curved sheet, the second lifted by 2.5 along the normal except for a
// small dent lifted by 0.5. The first iterations find only the dent's pairs, too few to be
// kept, so they end without a pair while the tolerance grows back; the iteration that then
// matches the whole sheet must be taken as progress, not as divergence from those empty ones.
TEST(GlobalRegistrate, IterationsWithoutPairsDoNotCountAsDivergence) {
  auto height = [](double x, double y) { return 2.0 * std::sin(x / 5.0) * std::cos(y / 6.0); };
  auto sheet = [&](double lift, double dentLift) {
    std::vector<Vector3> coords, normals;
    const double e = 1e-4;
    for (int j = 0; j < 30; ++j) {
      for (int i = 0; i < 30; ++i) {
        const double x = i, y = j;
        const bool dent = i >= 12 && i < 17 && j >= 12 && j < 17;  // 25 of 900 points
        coords.push_back(Vector3(x, y, height(x, y) + (dent ? dentLift : lift)));
        Vector3 n(-(height(x + e, y) - height(x - e, y)) / (2 * e),
                  -(height(x, y + e) - height(x, y - e)) / (2 * e), 1.0);
        n.Normalise();
        normals.push_back(n);
      }
    }
    auto cloud = std::make_unique<PointCloud>(true, false, false);
    cloud->Init(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
    return cloud;
  };
  std::unique_ptr<PointCloud> base = sheet(0, 0), lifted = sheet(2.5, 0.5);
  std::vector<IPointCloud*> list = {base.get(), lifted.get()};
  Parm p;
  p.distanceTol = 1.0;
  p.maxDistTolCount = 2.0;  // first radius 2: only the dent's pairs
  p.maxTryCount = 1;
  p.maxIterationCount = 10;
  std::vector<Matrix4x4> result;
  ASSERT_EQ(RegistratePointCloud::GlobalRegistrate(&list, nullptr, &result, nullptr, &p,
                                                   nullptr),
            0);
  EXPECT_NEAR(result[1].GetValue(2, 3), -2.5, 0.3);
}

TEST(GlobalRegistrate, AbortBeforeTheCallStopsAfterPreparation) {
  Views views(2);
  BglAbort abort;
  abort.AbortCommand();
  Parm p = BaseParm();
  std::vector<Matrix4x4> result;
  EXPECT_EQ(RegistratePointCloud::GlobalRegistrate(&views.list, nullptr, &result, &views.init,
                                                   &p, &abort),
            -9);
  ASSERT_EQ(result.size(), 2u);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(result[1].GetValue(k), views.init[1].GetValue(k));
}

TEST(GlobalRegistrate, InvalidInputIsRejected) {
  Views views(2);
  PointCloud bare(false, false, false);
  for (int i = 0; i < 10; ++i) bare.InsertPoint(Vector3(i, i * i, 1));
  PointCloud tiny(true, false, false);
  for (int i = 0; i < 4; ++i) tiny.InsertPoint(Vector3(i, 0, 0), Vector3(0, 0, 1));
  std::vector<IPointCloud*> one = {views.list[0]};
  std::vector<IPointCloud*> withBare = {views.list[0], &bare};
  std::vector<IPointCloud*> withTiny = {views.list[0], &tiny};
  std::vector<IPointCloud*> withNull = {views.list[0], nullptr};
  std::vector<Matrix4x4> result;
  std::vector<Matrix4x4> shortInit(1);
  std::vector<PointCloudInfo*> shortInfo(1, nullptr);
  auto run = [&](const std::vector<IPointCloud*>* l, Parm p,
                 const std::vector<Matrix4x4>* init = nullptr,
                 std::vector<PointCloudInfo*>* info = nullptr) {
    return RegistratePointCloud::GlobalRegistrate(l, info, &result, init, &p, nullptr);
  };
  Parm ok = BaseParm();
  Parm badFix = ok, badSpeed = ok, badTry = ok, badIt = ok, badDist = ok;
  badFix.fixId = 2;
  badSpeed.regSpeed = 1.5;
  badTry.maxTryCount = 0;
  badIt.maxIterationCount = 0;
  badDist.maxDistTolCount = 0;
  EXPECT_EQ(run(nullptr, ok), -2);
  EXPECT_EQ(run(&one, ok), -2);
  EXPECT_EQ(run(&withNull, ok), -2);
  EXPECT_EQ(run(&views.list, badFix), -2);
  EXPECT_EQ(run(&views.list, badSpeed), -2);
  EXPECT_EQ(run(&views.list, badTry), -2);
  EXPECT_EQ(run(&views.list, badIt), -2);
  EXPECT_EQ(run(&views.list, badDist), -2);
  EXPECT_EQ(run(&withBare, ok), -2);  // normals required
  EXPECT_EQ(run(&withTiny, ok), -2);  // fewer than 5 points
  EXPECT_EQ(run(&views.list, ok, &shortInit), -2);
  EXPECT_EQ(run(&views.list, ok, nullptr, &shortInfo), -2);
  std::vector<std::vector<Vector3>> oneMarkList(1);
  EXPECT_EQ(RegistratePointCloudAdvanced::GlobalRegistrateWithMarks(
                &views.list, nullptr, &result, nullptr, &ok, oneMarkList, 5.0, nullptr),
            -2);
  // Without normals the sample normals are estimated instead.
  Parm estimated = BaseParm();
  estimated.hasNormalInfo = false;
  std::vector<IPointCloud*> bareTwice = {&bare, &bare};
  EXPECT_EQ(run(&bareTwice, estimated), 0);
  // Parameter regSpeed exactly at the ends is accepted.
  Parm edge = BaseParm();
  edge.maxIterationCount = 1;
  edge.regSpeed = 1.0;
  EXPECT_EQ(run(&views.list, edge, &views.init), 0);
}

TEST(GlobalRegistrationGraph, BoxesOverlappingOrTouchingAreRelated) {
  PointCloud a(false, false, false), b(false, false, false), c(false, false, false);
  for (int i = 0; i < 5; ++i) {
    a.InsertPoint(Vector3(i * 0.25, 0, 0));
    b.InsertPoint(Vector3(1 + i * 0.25, 0, 0));   // touches a at x = 1
    c.InsertPoint(Vector3(10 + i * 0.25, 0, 0));  // 8 beyond b
  }
  std::vector<IPointCloud*> clouds = {&a, &b, &c};
  std::vector<Matrix4x4> poses(3);
  for (Matrix4x4& m : poses) m.InitIdentityTransform();
  detail::RelationMatrix r = detail::FullRelations(3);
  ASSERT_EQ(detail::CheckValidRelations(clouds, poses, 1e-6, 1.0, r), 0);
  EXPECT_TRUE(r[0][1] && r[1][0]);
  EXPECT_FALSE(r[1][2] || r[2][1] || r[0][2] || r[2][0]);
  r = detail::FullRelations(3);
  ASSERT_EQ(detail::CheckValidRelations(clouds, poses, 1.0, 8.0, r), 0);
  EXPECT_TRUE(r[1][2] && r[2][1]);  // gap exactly at the threshold
  EXPECT_FALSE(r[0][2]);
  PointCloud empty;
  clouds[2] = &empty;
  EXPECT_NE(detail::CheckValidRelations(clouds, poses, 1.0, 8.0, r), 0);
}

namespace {

// A store with one recorded pair (ref, from) of `count` correspondences per entry.
detail::CorrespondStore MakeStore(int n, const std::vector<std::array<int, 3>>& pairs) {
  detail::CorrespondStore s;
  s.Reset(n, 100);
  for (const auto& e : pairs) {
    s.refCoords.emplace_back(e[2]);
    s.fromCoords.emplace_back(e[2]);
    s.fromNormals.emplace_back(e[2]);
    s.correspondWeights.emplace_back(e[2], 1.0);
    s.sampleIndices.emplace_back(e[2], 0);
    s.pairIds.push_back(e[0]);
    s.pairIds.push_back(e[1]);
  }
  return s;
}

}  // namespace

TEST(GlobalRegistrationGraph, ThinningOfADenseGraphAndStoreFilter) {
  // Clouds 0..10 all matched with each other; the fewer correspondences, the worse the edge,
  // so every cloud ranks the others in ascending index.
  const int n = 11;
  std::vector<std::array<int, 3>> pairs;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      if (a != b) pairs.push_back({a, b, 1000 - 10 * (a + b)});
  struct Case {
    double regSpeed;
    std::vector<int> lastRow;  // row of cloud 10, whose turn comes last
  };
  const Case cases[] = {
      {0.5, {0, 1, 2, 3, 4, 5, 7, 9}},  // 5 best, then the 6th, 8th and 10th
      {0.8, {0, 1, 2, 3, 6, 9}},        // 2 raised to 3 best, then the 4th, 7th and 10th
      {1.0, {0, 1, 2, 3, 6, 9}},        // still 3 best at full speed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regSpeed);
    detail::CorrespondStore store = MakeStore(n, pairs);
    detail::RelationMatrix r = detail::FullRelations(n);
    detail::OptimiseGraph(store, c.regSpeed, r, true);
    std::vector<int> last;
    for (int k = 0; k < n; ++k)
      if (r[10][k]) last.push_back(k);
    EXPECT_EQ(last, c.lastRow);
    // Every cloud keeps a relation, and the store holds exactly the related pairs.
    int expected = 0;
    for (int a = 0; a < n; ++a) {
      bool any = false;
      for (int b = 0; b < n; ++b) {
        if (a != b && r[a][b]) ++expected;
        any = any || r[a][b];
      }
      EXPECT_TRUE(any);
    }
    EXPECT_EQ(store.PairCount(), expected);
    EXPECT_EQ(store.fromNormals.size(), static_cast<size_t>(expected));
    for (int k = 0; k < store.PairCount(); ++k)
      EXPECT_TRUE(r[store.pairIds[2 * k]][store.pairIds[2 * k + 1]]);
  }
}

TEST(GlobalRegistrationGraph, SpanningTreeReconnectsAThinnedChain) {
  // A chain 0-1-2-...-7 with strong links plus weak links of cloud 0 to everyone: the tree
  // (which prefers the strong chain) keeps the whole chain related both ways.
  const int n = 8;
  std::vector<std::array<int, 3>> pairs;
  for (int a = 0; a + 1 < n; ++a) pairs.push_back({a, a + 1, 500});
  for (int b = 2; b < n; ++b) pairs.push_back({0, b, 10});
  detail::CorrespondStore store = MakeStore(n, pairs);
  detail::RelationMatrix r = detail::FullRelations(n);
  detail::OptimiseGraph(store, 1.0, r, false);
  for (int a = 0; a + 1 < n; ++a) EXPECT_TRUE(r[a][a + 1] && r[a + 1][a]) << a;
}

TEST(GlobalRegistrationGraph, MutualStrongPairsLoseOneDirectionAlternately) {
  // Three clouds matching each other on 50 of 100 samples in both directions.
  std::vector<std::array<int, 3>> pairs;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      if (a != b) pairs.push_back({a, b, 50});
  detail::CorrespondStore store = MakeStore(3, pairs);
  detail::RelationMatrix r = detail::FullRelations(3);
  detail::DropMutualStrongPairs(store, 100, r);
  EXPECT_TRUE(r[0][1]);   // cloud 1's samples against cloud 0 stay
  EXPECT_FALSE(r[1][0]);
  EXPECT_FALSE(r[0][2]);  // cloud 0's samples against cloud 2 stay
  EXPECT_TRUE(r[2][0]);
  // 40 % exactly is not strong.
  detail::CorrespondStore weak = MakeStore(2, {{0, 1, 40}, {1, 0, 40}});
  detail::RelationMatrix r2 = detail::FullRelations(2);
  detail::DropMutualStrongPairs(weak, 100, r2);
  EXPECT_TRUE(r2[0][1] && r2[1][0]);
}

TEST(GlobalRegistrationGraph, GroupsAreConnectedComponents) {
  // Pairs (1, 3), (2, 4), (4, 1): clouds 1..4 form one component, 0 its own.
  EXPECT_EQ(detail::ComputePointCloudGroups({{1, 3}, {2, 4}, {4, 1}}, 5),
            (std::vector<std::vector<int>>{{0}, {1, 2, 3, 4}}));
  EXPECT_EQ(detail::ComputePointCloudGroups({{3, 2}, {1, 0}}, 5),
            (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4}}));
  EXPECT_EQ(detail::ComputePointCloudGroups({{4, 3}, {3, 2}, {2, 1}, {1, 0}}, 5),
            (std::vector<std::vector<int>>{{0, 1, 2, 3, 4}}));
  EXPECT_EQ(detail::ComputePointCloudGroups({}, 2), (std::vector<std::vector<int>>{{0}, {1}}));
}

TEST(GlobalRegistrationSystem, IncrementAndSampleShrink) {
  const double zero[6] = {0, 0, 0, 0, 0, 0};
  Matrix4x4 id = detail::IncrementFromParams(zero);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(id.GetValue(r, c), r == c ? 1.0 : 0.0);
  // Rz(g) Ry(b) Rx(a): compare with the composition of single-axis rotations.
  const double x[6] = {0.1, -0.2, 0.3, 1, 2, 3};
  Matrix4x4 inc = detail::IncrementFromParams(x);
  Matrix4x4 rz = MakePose(Vector3(0, 0, 1), 0.3, Vector3(1, 2, 3));
  Matrix4x4 ry = MakePose(Vector3(0, 1, 0), -0.2, Vector3());
  Matrix4x4 rx = MakePose(Vector3(1, 0, 0), 0.1, Vector3());
  Matrix4x4 ref = rz * ry * rx;
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(inc.GetValue(k), ref.GetValue(k), 1e-12);

  // 100 clouds x 1024 samples, second iteration: 3,041,280,000 entries -> 91, raised to 512.
  EXPECT_EQ(detail::ShrinkSampleCount(1024, 3041280000.0), 512);
  EXPECT_EQ(detail::ShrinkSampleCount(4000, 3.0e8), 3580);
  // Already below the floor: the count never grows past the lists.
  EXPECT_EQ(detail::ShrinkSampleCount(300, 3.0e9), 300);
  GlobalRegParms p;
  p.sampleCount = 1024;
  p.sampleIdList.assign(2, std::vector<int>(1024));
  p.sampleNormalList.assign(2, std::vector<Vector3>(1024));
  for (int s = 0; s < 1024; ++s) {
    p.sampleIdList[1][s] = 5000 + s;
    p.sampleNormalList[1][s] = Vector3(s, 0, 0);
  }
  detail::ShrinkSamples(p, 3041280000.0);
  EXPECT_EQ(p.sampleCount, 512);
  EXPECT_EQ(p.sampleIdList[1].size(), 1024u);
  for (int s = 0; s < 512; ++s) {
    EXPECT_EQ(p.sampleIdList[1][s], 5000 + 2 * s);
    EXPECT_EQ(p.sampleNormalList[1][s].x, 2.0 * s);
  }
  p.sampleCount = 300;
  detail::ShrinkSamples(p, 3.0e9);
  EXPECT_EQ(p.sampleCount, 300);
  EXPECT_EQ(p.sampleIdList[1][299], 5000 + 2 * 299);
}
