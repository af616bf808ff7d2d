#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/depthseq/SteadyMotion.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::Fusion;
using QN::SLAMFrameFiles;
using QN::SLAMManager;
using Probe = QN::SLAMManagerResultProbe;
using QN::test::FusedOrbit;
using QN::test::OrbitFrames;
namespace fs = std::filesystem;

class SLAMManagerContinue : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
    testing::internal::GetCapturedStdout();
  }
  // Runs the feature alignment of orbit frame `frame` with its console output.
  bool Align(int frame, RIR::Matrix4x4& transform, std::string& log) {
    std::unique_ptr<RIR::PointCloud> cloud(OrbitFrames::Get().Cloud(frame));
    testing::internal::CaptureStdout();
    const bool ok = engine.alignPrePointCloud(frame, cloud.get(), &transform);
    log = testing::internal::GetCapturedStdout();
    return ok;
  }
  // The needed overlap the alignment logged ("minOverlapRatioOK:%f").
  static double Needed(const std::string& log) {
    std::smatch m;
    const std::regex re("minOverlapRatioOK:([0-9.]+)");
    return std::regex_search(log, m, re) ? std::stod(m[1]) : -1;
  }

  qn_test::TempFolder folder;
  SLAMManager engine;
};

// A ball of points with outward normals, 20 mm across: nothing like the scan.
std::unique_ptr<RIR::PointCloud> Ball() {
  auto ball = std::make_unique<RIR::PointCloud>();
  ball->SetHasNormal(true);
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j) {
      const double t = M_PI * (i + 0.5) / 40, p = 2 * M_PI * j / 40;
      const RIR::Vector3 n(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
      ball->InsertPoint(RIR::Vector3(n[0] * 10, n[1] * 10, 400 + n[2] * 10), n);
    }
  return ball;
}

TEST_F(SLAMManagerContinue, NeededOverlapFallsWithEachFailureAndResetsOnSuccess) {
  const OrbitFrames& f = OrbitFrames::Get();
  Probe::setFusedCloud(engine, FusedOrbit(0, 6, 2 * f.spacing));
  Probe::setAlignOverlapOK(engine, 0.5);
  RIR::Matrix4x4 t;
  std::string log;
  ASSERT_TRUE(Align(2, t, log));  // the count starts from a success
  double deg = 0, dist = 0;
  QN::test::PoseError(t, f.truth[2], deg, dist);
  EXPECT_LT(deg, 1.0);
  EXPECT_LT(dist, 2.0);

  std::unique_ptr<RIR::PointCloud> ball = Ball();
  for (int failures = 0; failures <= 25; ++failures) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.alignPrePointCloud(100 + failures, ball.get(), &t));
    log = testing::internal::GetCapturedStdout();
    const double expected = failures >= 20 ? 0.3 : 0.5 - 0.01 * failures;
    EXPECT_NEAR(Needed(log), expected, 1e-6) << failures << "\n" << log;
    EXPECT_NE(log.find("AlignPrePointCloud failed"), std::string::npos);
  }
  // A frame that fits (overlap about 0.86) passes at 0.3 and sets the need back to 0.5.
  ASSERT_TRUE(Align(12, t, log));
  EXPECT_NE(log.find("count :26"), std::string::npos);
  EXPECT_NE(log.find("AlignPrePointCloud OK!"), std::string::npos);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(7, ball.get(), &t));
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(8, ball.get(), &t));
  EXPECT_NEAR(Needed(testing::internal::GetCapturedStdout()), 0.49, 1e-6);
  ASSERT_TRUE(Align(2, t, log));
}

// The failures that lower the needed overlap are the scan's own: a second engine in the same
// process starts from the full overlap however often the first one failed.
TEST_F(SLAMManagerContinue, EachEngineCountsItsOwnFailures) {
  const OrbitFrames& f = OrbitFrames::Get();
  const std::unique_ptr<RIR::PointCloud> ball = Ball();
  RIR::Matrix4x4 t;
  auto fail = [&](SLAMManager& e, int input) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(e.alignPrePointCloud(input, ball.get(), &t));
    return Needed(testing::internal::GetCapturedStdout());
  };
  Probe::setFusedCloud(engine, FusedOrbit(0, 6, 2 * f.spacing));
  Probe::setAlignOverlapOK(engine, 0.5);
  EXPECT_NEAR(fail(engine, 100), 0.5, 1e-6);
  for (int i = 1; i < 5; ++i) fail(engine, 100 + i);

  qn_test::TempFolder otherFolder;
  SLAMManager other;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(other.init(otherFolder.Path().c_str(), QN::ParamParser()));
  testing::internal::GetCapturedStdout();
  Probe::setFusedCloud(other, FusedOrbit(0, 6, 2 * f.spacing));
  Probe::setAlignOverlapOK(other, 0.5);
  EXPECT_NEAR(fail(other, 100), 0.5, 1e-6);
  EXPECT_NEAR(fail(engine, 105), 0.45, 1e-6);
}

TEST_F(SLAMManagerContinue, CoarseFailureKeepsTheCountAndAFailedRefinementFails) {
  const OrbitFrames& f = OrbitFrames::Get();
  RIR::Matrix4x4 t;
  std::string log;
  // No reference yet: nothing to align to.
  EXPECT_FALSE(Align(2, t, log));
  EXPECT_NE(log.find("preview point count 0"), std::string::npos);

  Probe::setFusedCloud(engine, FusedOrbit(0, 6, 2 * f.spacing));
  Probe::setAlignOverlapOK(engine, 0.5);
  ASSERT_TRUE(Align(2, t, log));
  std::unique_ptr<RIR::PointCloud> ball = Ball();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(50, ball.get(), &t));  // count 1
  testing::internal::GetCapturedStdout();

  // A frame without normals: the coarse step refuses it, and the count stays.
  std::unique_ptr<RIR::PointCloud> frame(f.Cloud(2));
  std::unique_ptr<RIR::PointCloud> bare(frame->GetCopy(false, false, false));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(51, bare.get(), &t));
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("AlignPrePointCloud 51  failed -2"), std::string::npos) << log;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(52, ball.get(), &t));
  EXPECT_NEAR(Needed(testing::internal::GetCapturedStdout()), 0.49, 1e-6);

  // Without its grid the frame aligns coarsely but the grid refinement cannot run: no pose
  // is trusted.
  std::unique_ptr<RIR::PointCloud> loose(frame->GetCopy(true, false, false));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(53, loose.get(), &t));
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("AlignPrePointCloud 53 ICP failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("AlignPrePointCloud OK!"), std::string::npos);
}

// The scan so far is frames 0-19 (57 degrees of the orbit); each frame is handed in its own
// camera coordinates, far from where it belongs. Frames inside the scan and beyond its end
// (partly new ground) are placed within 1 degree and 2 mm of the truth.
TEST_F(SLAMManagerContinue, FramesAreFoundWhereverTheyBelongOnTheScan) {
  const OrbitFrames& f = OrbitFrames::Get();
  Probe::setFusedCloud(engine, FusedOrbit(0, 20, 2 * f.spacing));
  Probe::setAlignOverlapOK(engine, 0.5);
  for (int frame : {0, 7, 13, 19, 23}) {
    RIR::Matrix4x4 t;
    std::string log;
    EXPECT_TRUE(Align(frame, t, log)) << frame << "\n" << log;
    double deg = 0, dist = 0;
    QN::test::PoseError(t, f.truth[frame], deg, dist);
    EXPECT_LT(deg, 1.0) << frame;
    EXPECT_LT(dist, 2.0) << frame;
  }
}

// A frame that fits the scan nowhere, or equally well in many places, gets no pose: a frame
// placed wrongly would be fused into the scan.
TEST_F(SLAMManagerContinue, FramesWithoutOnePlaceOnTheScanAreRefused) {
  const OrbitFrames& f = OrbitFrames::Get();
  Probe::setFusedCloud(engine, FusedOrbit(0, 20, 2 * f.spacing));
  Probe::setAlignOverlapOK(engine, 0.5);
  // The turntable alone, cut out of frame 7: flat ground slides and turns freely on the scan.
  std::unique_ptr<RIR::PointCloud> flat(f.Cloud(7));
  for (int i = flat->GetPointCount() - 1; i >= 0; --i) {
    if (std::fabs(f.truth[7].TransformPoint(flat->GetPointCoord(i))[2]) < 0.5) continue;
    int x = 0, y = 0;
    flat->GetPointGridId(i, x, y);
    flat->InvalidateGrid(x, y);
  }
  ASSERT_GT(flat->GetPointCount(), 1000);
  // Frame 7 with its bumps mirrored (depth kept, x flipped): the same kind of surface, but
  // it lies nowhere on the scan.
  std::unique_ptr<RIR::PointCloud> mirrored(f.Cloud(7));
  for (int i = 0; i < mirrored->GetPointCount(); ++i) {
    RIR::Vector3 p = mirrored->GetPointCoord(i), n = mirrored->GetPointNormal(i);
    p[0] = -p[0];
    n[0] = -n[0];
    mirrored->SetPointCoord(i, p);
    mirrored->SetPointNormal(i, n);
  }
  const struct {
    const char* name;
    const RIR::PointCloud* cloud;
  } cases[] = {{"flat ground", flat.get()}, {"mirrored bumps", mirrored.get()}};
  for (const auto& c : cases) {
    std::unique_ptr<RIR::PointCloud> frame(c.cloud->GetCopy(true, false, true));
    RIR::Matrix4x4 t;
    testing::internal::CaptureStdout();
    const bool aligned = engine.alignPrePointCloud(70, frame.get(), &t);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(aligned) << c.name << "\n" << log;
    EXPECT_EQ(log.find("AlignPrePointCloud OK!"), std::string::npos) << c.name;
  }
}

// A ball with three-fold bumps on the turntable, scanned over its first 102 degrees: a frame
// 18 degrees beyond the scan's end fits the scan in full 120 degrees back (a look-alike of the
// part already scanned), and only in part where it truly is. The motion before the loss tells
// where to look: near it the frame is found where it belongs.
TEST_F(SLAMManagerContinue, AnExpectedPoseFindsTheTruePlaceOfALookAlike) {
  SIM::SceneOptions plain;
  plain.markers = false;
  const SIM::Scene scene =
      SIM::MakeMeshOnTurntableScene(SIM::MakeBumpySphereMesh(60, 4, 96, 96), plain);
  SIM::OrbitParams orbit;
  orbit.target = Eigen::Vector3d(0, 0, 60);
  orbit.distance = 250;
  orbit.degreesPerFrame = 6;
  orbit.frames = 21;  // 0 to 120 degrees
  const QN::test::RenderedFrames f(scene, SIM::MakeOrbit(orbit));
  const int frame = 20;
  RIR::FusePointCloud fuser(OrbitFrames::Get().spacing, RIR::Vector3(0, 0, 0), true, false);
  for (int i = 0; i <= 17; ++i) {
    std::unique_ptr<RIR::PointCloud> cloud(f.Cloud(i));
    fuser.UpdateFuseFunction(cloud.get(), &f.truth[i], nullptr, 0, false);
  }
  RIR::PointCloud fused;
  fuser.ExtractPointCloud(&fused, nullptr, nullptr, 0.3);
  Probe::setFusedCloud(engine, fused);
  Probe::setAlignOverlapOK(engine, 0.5);
  // Turned about the orbit's axis: the truth seen from a prediction that many degrees short.
  auto turned = [&](double degrees) {
    const double a = degrees * M_PI / 180;
    RIR::Matrix4x4 r;
    r.InitIdentityTransform();
    r.SetValue(0, 0, std::cos(a));
    r.SetValue(0, 1, -std::sin(a));
    r.SetValue(1, 0, std::sin(a));
    r.SetValue(1, 1, std::cos(a));
    return r * f.truth[frame];
  };

  // On its fit alone the frame lands on the look-alike (or nowhere), never where it is.
  std::unique_ptr<RIR::PointCloud> cloud(f.Cloud(frame));
  RIR::Matrix4x4 t;
  testing::internal::CaptureStdout();
  const bool aligned = engine.alignPrePointCloud(frame, cloud.get(), &t);
  std::string log = testing::internal::GetCapturedStdout();
  if (aligned) {
    EXPECT_GT(RIR::TurnBetween(t, f.truth[frame]), 60) << log;
  }

  // Expected 5 degrees short of the truth, with starts 6 degrees either side along the orbit.
  SLAMManager::ResumeExpectation expected;
  expected.starts = {turned(-5), turned(-11), turned(1)};
  expected.allowedDeg = 12;
  testing::internal::CaptureStdout();
  const bool found = engine.alignPrePointCloud(frame, cloud.get(), &t, &expected);
  log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(found) << log;
  double deg = 0, dist = 0;
  QN::test::PoseError(t, f.truth[frame], deg, dist);
  EXPECT_LT(deg, 1.0);
  EXPECT_LT(dist, 2.0);

  // Expected 60 degrees from the truth, halfway to the look-alike: neither lies within the
  // bound, and no pose is taken.
  expected.starts = {turned(60), turned(54), turned(66)};
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloud(frame, cloud.get(), &t, &expected));
  log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(QN::test::LogHas(log, "AlignPrePointCloud failed")) << log;
}

TEST_F(SLAMManagerContinue, MarkerAlignmentNeedsAMarkerPreview) {
  std::vector<RIR::Vector3> marks{{0, 0, 400}, {30, 0, 400}, {0, 40, 400}, {25, 25, 410}};
  std::unique_ptr<RIR::PointCloud> frame(OrbitFrames::Get().Cloud(2));
  RIR::Matrix4x4 t;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.alignPrePointCloudByMark(4, &marks, frame.get(), &t));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("AlignPrePointCloudByMark 4 preview is null"),
            std::string::npos);
}

// ---- Reloading a project from its frame cache ----

// Writes the cache files of one frame: the orbit depth of `orbitFrame`, an info record with
// the world pose and the sequence id as the fusion handed it out.
SLAMFrameFiles WriteCachedFrame(const std::string& cache, int fusionId, int index, int orbitFrame,
                                int seqId, size_t depthBytes = 0) {
  const OrbitFrames& f = OrbitFrames::Get();
  SLAMFrameFiles files;
  files.depthPath = cache + "/" + Fusion::cacheFileName(fusionId, index, ".dph");
  files.infoPath = cache + "/" + Fusion::cacheFileName(fusionId, index, ".inf");
  const std::vector<uint16_t>& depth = f.depth[orbitFrame];
  std::string bytes(reinterpret_cast<const char*>(depth.data()), depth.size() * 2);
  if (depthBytes > 0) bytes.resize(depthBytes);
  qn_test::WriteBytes(files.depthPath, bytes);
  SLAMFrameFiles::Info info;
  info.seqId = seqId;
  info.stage = 1;
  info.pose = f.truth[orbitFrame];
  EXPECT_TRUE(info.Serialize(files.infoPath.c_str()));
  return files;
}

using CacheListing = std::map<int, std::map<int, SLAMFrameFiles>>;

// Fusion 0 with frames 0-99 (sequence ids 0 and 1), fusion 1 with frames 0-49 (id 100, as a
// fusion starting at frame 100 numbered it).
CacheListing TwoCachedFusions(const std::string& cache, size_t firstDepthBytes = 0) {
  CacheListing listing;
  for (int i = 0; i < 100; ++i)
    listing[0][i] = WriteCachedFrame(cache, 0, i, i % 40, i < 60 ? 0 : 1,
                                     i == 0 ? firstDepthBytes : 0);
  for (int i = 0; i < 50; ++i) listing[1][i] = WriteCachedFrame(cache, 1, i, (i + 20) % 40, 100);
  return listing;
}

TEST_F(SLAMManagerContinue, ReloadNumbersFusionsAsTheScanDidAndBuildsTheEarlierData) {
  engine.setPlMatrix(OrbitFrames::Get().pl);
  const CacheListing listing = TwoCachedFusions(folder.Join("cache"));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.loadProjectFrames(listing, true));
  testing::internal::GetCapturedStdout();

  const std::vector<Fusion*>& fusions = Probe::fusions(engine);
  ASSERT_EQ(fusions.size(), 2u);
  EXPECT_EQ(fusions[0]->getStartId(), 0);
  EXPECT_EQ(fusions[1]->getStartId(), 100);
  EXPECT_EQ(Probe::frameId(engine), 150);  // the next live frame follows every cached one
  for (Fusion* fusion : fusions) {
    EXPECT_EQ(fusion->getState(), Fusion::STATE_FINISHED);
    EXPECT_TRUE(fusion->isLoadedFromCache());
    EXPECT_FALSE(fusion->isValid());
  }
  EXPECT_EQ(fusions[0]->getDataCount(), 100);
  EXPECT_EQ(fusions[1]->getDataCount(), 50);
  // Sequence ids as the scan handed them out: global fusion groups by them.
  EXPECT_EQ(fusions[0]->getSeqId(0), 0);
  EXPECT_EQ(fusions[0]->getSeqId(99), 1);
  EXPECT_EQ(fusions[1]->getSeqId(0), 100);
  EXPECT_GT(Probe::targetInterval(engine), 0);

  RIR::PointCloud* origin = Probe::originModel(engine);
  ASSERT_NE(origin, nullptr);
  EXPECT_GT(origin->GetPointCount(), 1000);
  EXPECT_EQ(Probe::previewCache(engine)->GetPointCount(), origin->GetPointCount());
  // Further frames need alignment to the earlier data: no fusion takes them.
  EXPECT_EQ(engine.getActiveFusion(), nullptr);
}

TEST_F(SLAMManagerContinue, ReloadSkipsAShortFirstDepthFileAndStopsAtAFailure) {
  const OrbitFrames& f = OrbitFrames::Get();
  {
    SCOPED_TRACE("a short first depth file");
    engine.setPlMatrix(f.pl);
    const CacheListing listing = TwoCachedFusions(folder.Join("cache"), 1000);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.loadProjectFrames(listing, false));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("load depth failed! " + listing.at(0).at(0).depthPath), std::string::npos);
    const std::vector<Fusion*>& fusions = Probe::fusions(engine);
    ASSERT_EQ(fusions.size(), 2u);
    // Frame 0 is skipped: the fusion holds frames 1 to 99, numbered as the scan numbered them.
    EXPECT_EQ(fusions[0]->getDataCount(), 99);
    EXPECT_EQ(Probe::frameId(engine), 150);
    EXPECT_GT(Probe::targetInterval(engine), 0);  // from the next frame
    EXPECT_EQ(Probe::originModel(engine), nullptr);  // no preview asked for
  }
  {
    SCOPED_TRACE("fusion creation fails");
    qn_test::TempFolder other;
    SLAMManager second;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(second.init(other.Path().c_str(), QN::ParamParser()));
    second.setPlMatrix(f.pl);
    Probe::setMaxFragmentSize(second, 0);
    CacheListing listing;
    listing[0][0] = WriteCachedFrame(other.Join("cache"), 0, 0, 0, 0);
    listing[1][0] = WriteCachedFrame(other.Join("cache"), 1, 0, 1, 1);
    EXPECT_FALSE(second.loadProjectFrames(listing, true));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("loadProject createFusion failed! 0"), std::string::npos);
    EXPECT_TRUE(Probe::fusions(second).empty());
  }
  {
    SCOPED_TRACE("no depth size");
    qn_test::TempFolder other;
    SLAMManager third;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(third.init(other.Path().c_str(), QN::ParamParser()));
    CacheListing listing;
    listing[0][0] = WriteCachedFrame(other.Join("cache"), 0, 0, 0, 0, 1234);
    EXPECT_FALSE(third.loadProjectFrames(listing, true));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("load depth failed!"),
              std::string::npos);
    EXPECT_TRUE(Probe::fusions(third).empty());
  }
}

// A damaged cache (renamed files, a record of the wrong size or with a NaN pose, a depth file
// of the wrong size) never stops a reopen: each bad frame is skipped with a line naming it and
// the rest of the project opens, numbered as before.
TEST_F(SLAMManagerContinue, ReloadOfADamagedCacheSkipsTheBadFramesAndOpensTheRest) {
  engine.setPlMatrix(OrbitFrames::Get().pl);
  const std::string cache = folder.Join("cache");
  CacheListing listing;
  for (int i = 0; i < 12; ++i) listing[0][i] = WriteCachedFrame(cache, 0, i, i, i);
  // Frame 3: an info record one byte too long; frame 5: a NaN in its pose; frame 7: a depth
  // file with two bytes more.
  qn_test::WriteBytes(listing[0][3].infoPath, qn_test::ReadBytes(listing[0][3].infoPath) + "x");
  {
    std::string record = qn_test::ReadBytes(listing[0][5].infoPath);
    const double nan = std::nan("");
    std::memcpy(&record[16 + 8 * 11], &nan, 8);
    qn_test::WriteBytes(listing[0][5].infoPath, record);
  }
  qn_test::WriteBytes(listing[0][7].depthPath, qn_test::ReadBytes(listing[0][7].depthPath) + "xy");
  // Indices no scan gives, as renamed files or another caller could hand them in.
  for (const int index : {-5, SLAMFrameFiles::kMaxFrameIndex + 1, 100000000, INT_MAX}) {
    listing[0][index] = listing[0][2];
  }
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.loadProjectFrames(listing, false));
  const std::string log = testing::internal::GetCapturedStdout();

  const std::vector<Fusion*>& fusions = Probe::fusions(engine);
  ASSERT_EQ(fusions.size(), 1u);
  // The frames that count, in order (their sequence ids are their indexes).
  std::vector<int> kept;
  for (int i = 0; i < fusions[0]->getDataCount(); ++i) {
    EXPECT_TRUE(fusions[0]->hasData(i)) << i;
    kept.push_back(fusions[0]->getSeqId(i));
  }
  EXPECT_EQ(kept, (std::vector<int>{0, 1, 2, 4, 6, 8, 9, 10, 11}));
  EXPECT_EQ(Probe::frameId(engine), 12);  // numbering from the frames that count
  const std::pair<int, std::string> skipped[] = {
      {3, listing[0][3].infoPath}, {5, listing[0][5].infoPath}, {7, listing[0][7].depthPath}};
  for (const auto& [index, named] : skipped) {
    EXPECT_NE(log.find("frame " + std::to_string(index) + ", " + named + " skipped"),
              std::string::npos)
        << named << "\n" << log;
  }
  EXPECT_NE(log.find("frame index -5 outside"), std::string::npos) << log;
  EXPECT_NE(log.find("frame index 2147483647 outside"), std::string::npos) << log;
}

// A reload holds the frames the cache lists, not every index below the largest: fusion ids
// 0, 5 and 9 with one frame each at the largest index a listing accepts are three frames
// (sized by their index they were 300000 slots; 100 such ids took 1.76 GB and 21 s). Each
// frame reads its colour from the image it was listed with, whatever place its fusion takes
// in the engine's list, and the next live frame is still numbered after every index.
TEST_F(SLAMManagerContinue, ReloadHoldsTheListedFramesWhateverTheirIndex) {
  const OrbitFrames& f = OrbitFrames::Get();
  engine.setPlMatrix(f.pl);
  engine.setKeepRGBInMemory(false);
  engine.setFuseColor(1);
  engine.setImageInfo(OrbitFrames::kWidth, OrbitFrames::kHeight, 3);
  const std::string cache = folder.Join("cache");
  const int last = SLAMFrameFiles::kMaxFrameIndex;
  const int ids[] = {0, 5, 9};
  CacheListing listing;
  for (int k = 0; k < 3; ++k) {
    SLAMFrameFiles files = WriteCachedFrame(cache, ids[k], last, 10 * k, 100 * k);
    files.imagePath = cache + "/" + Fusion::cacheFileName(ids[k], last, ".img");
    const cv::Mat colour(OrbitFrames::kHeight, OrbitFrames::kWidth, CV_8UC3,
                         cv::Scalar::all(40 + 80 * k));
    ASSERT_TRUE(cv::imwrite(files.imagePath + ".jpg", colour));
    fs::rename(files.imagePath + ".jpg", files.imagePath);
    listing[ids[k]][last] = files;
  }
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.loadProjectFrames(listing, false));
  testing::internal::GetCapturedStdout();

  const std::vector<Fusion*>& fusions = Probe::fusions(engine);
  ASSERT_EQ(fusions.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(ids[k]);
    EXPECT_EQ(fusions[k]->getDataCount(), 1);
    EXPECT_TRUE(fusions[k]->hasData(0));
    EXPECT_EQ(fusions[k]->getSeqId(0), 100 * k);
    cv::Mat image;
    fusions[k]->getRGBData(0, image);
    ASSERT_FALSE(image.empty());
    EXPECT_NEAR(cv::mean(image)[0], 40 + 80 * k, 2);
  }
  EXPECT_EQ(Probe::frameId(engine), 3 * (last + 1));
}

// Threads of this process now.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A fusion rebuilt from the cache only holds frames: it runs no thread of its own, however
// many the cache holds.
TEST_F(SLAMManagerContinue, ReloadedFusionsRunNoThreads) {
  engine.setPlMatrix(OrbitFrames::Get().pl);
  engine.setKeepRGBInMemory(false);
  const std::string cache = folder.Join("cache");
  CacheListing listing;
  for (int id = 0; id < 12; ++id) listing[id][0] = WriteCachedFrame(cache, id, 0, id, 100 * id);
  const int before = ThreadCount();
  ASSERT_GT(before, 0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.loadProjectFrames(listing, false));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(Probe::fusions(engine).size(), 12u);
  EXPECT_LE(ThreadCount(), before + 1);
  // Their frames stay for global fusion and texturing.
  for (Fusion* fusion : Probe::fusions(engine)) {
    EXPECT_EQ(fusion->getDataCount(), 1);
    EXPECT_TRUE(fusion->hasData(0));
  }
}

// The earlier data fuses every eighth frame of the whole cache: twelve frames as twelve
// one-frame fusions give the same earlier data as one fusion of the twelve (it fused all
// twelve once, the first of every fusion, and took as long).
TEST_F(SLAMManagerContinue, EarlierDataSamplesTheWholeCacheHoweverItIsSplit) {
  const std::string cache = folder.Join("cache");
  CacheListing split, whole;
  for (int i = 0; i < 12; ++i) {
    split[i][0] = WriteCachedFrame(cache, i, 0, i, i);
    whole[20][i] = WriteCachedFrame(cache, 20, i, i, i);
  }
  auto pointsOf = [&](const CacheListing& listing) {
    SLAMManager reopened;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reopened.init(folder.Path().c_str(), QN::ParamParser()));
    reopened.setPlMatrix(OrbitFrames::Get().pl);
    EXPECT_TRUE(reopened.loadProjectFrames(listing, true));
    testing::internal::GetCapturedStdout();
    RIR::PointCloud* origin = Probe::originModel(reopened);
    return origin ? origin->GetPointCount() : -1;
  };
  const int fromWhole = pointsOf(whole);
  EXPECT_GT(fromWhole, 1000);
  EXPECT_EQ(pointsOf(split), fromWhole);
}

// The whole of a reload is capped: a listing of more frames than a project may reopen with
// is refused before any file is read or any fusion made, with a line naming the cap.
TEST_F(SLAMManagerContinue, ReloadRefusesAListingBeyondTheCap) {
  engine.setPlMatrix(OrbitFrames::Get().pl);
  const std::string cache = folder.Join("cache");
  const SLAMFrameFiles real = WriteCachedFrame(cache, 0, 0, 0, 0);
  CacheListing listing;
  const int cap = SLAMFrameFiles::kMaxCachedFrames;
  // Two fusions of frames at one file; one frame beyond the cap in all.
  for (int i = 0; i <= cap; ++i) listing[i % 2][i / 2] = real;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.loadProjectFrames(listing, true));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Probe::fusions(engine).empty());
  EXPECT_EQ(Probe::frameId(engine), 0);
  EXPECT_NE(log.find("at most " + std::to_string(cap)), std::string::npos) << log;

}

TEST_F(SLAMManagerContinue, OriginModelReplacesTheFormerAndARefusedModelIsDeleted) {
  auto model = [](bool normals, int points) {
    auto* cloud = new RIR::PointCloud();
    cloud->SetHasNormal(normals);
    for (int i = 0; i < points; ++i) {
      if (normals)
        cloud->InsertPoint(RIR::Vector3(i, 0, 0), RIR::Vector3(0, 0, 1));
      else
        cloud->InsertPoint(RIR::Vector3(i, 0, 0));
    }
    return cloud;
  };
  RIR::PointCloud* first = model(true, 10);
  engine.setOriginModelData(first);
  EXPECT_EQ(Probe::originModel(engine), first);
  EXPECT_EQ(Probe::previewCache(engine)->GetPointCount(), 10);
  RIR::PointCloud* second = model(true, 5);
  engine.setOriginModelData(second);  // the first is deleted (AddressSanitizer checks)
  EXPECT_EQ(Probe::originModel(engine), second);
  EXPECT_EQ(Probe::previewCache(engine)->GetPointCount(), 15);

  // The preview cache carries normals: a model without them cannot join it.
  testing::internal::CaptureStdout();
  engine.setOriginModelData(model(false, 7));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot join the preview"),
            std::string::npos);
  EXPECT_EQ(Probe::originModel(engine), nullptr);
  EXPECT_EQ(Probe::previewCache(engine)->GetPointCount(), 0);
}

}  // namespace
