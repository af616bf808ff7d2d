/*
 * Drives QN::Fusion through the test fixtures. Feed hands in orbit frames, WaitRaw waits for the
 * kit's raw registration results, and checkProcessState takes them over into the fusion's store;
 * optimize and extractPoses then move the fusion through its states. FusionSetup builds the fusion
 * with or without Init and can plug in a ScriptedKit whose flags lose tracking, hold registration
 * or slow fusion. The tests cover the per-frame store, world-space previews, frame clouds rebuilt
 * from depth, and fragment undo and redo, often by reading printed lines through CaptureStdout or
 * the kit log through LogCapture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/Color.h"
#include "geometry/testsupport/LogCapture.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::Fusion;
using QN::test::Feed;
using QN::test::FeedOptions;
using QN::test::FusionSetup;
using QN::test::OrbitFrames;
using QN::test::WaitRaw;
using QN::test::WaitState;

namespace fs = std::filesystem;

using TempDir = qn_test::TempFolder;

// Writes a one-byte file, enough for a later dropData to be seen deleting or keeping it.
void Touch(const std::string& path) { qn_test::WriteBytes(path, "x"); }

// Feeds frames [first, last) and takes their raw results over.
void FeedAndTake(Fusion& fusion, int first, int last, const FeedOptions& o = FeedOptions()) {
  for (int i = first; i < last; ++i) ASSERT_TRUE(Feed(fusion, i, o));
  // WaitRaw waits until raw results exist for every frame handed in so far. checkProcessState then
  // applies them, and only after it do hasData and the abandoned count reflect registration, as
  // the abandoned-frame test below shows.
  ASSERT_TRUE(WaitRaw(fusion, fusion.getInputCount()));
  fusion.checkProcessState();
}

// ---- Frame input and the store ----

TEST(FusionInput, KeepDataStoresTheFrameAndItsCompanions) {
  FusionSetup setup;
  // A kept cloud is what getPointCloud returns below, with its grid topology intact.
  setup.param.keepPointCloud = true;
  auto fusion = setup.Make();
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
  const std::vector<RIR::Vector3> marks{RIR::Vector3(1, 2, 3)};
  FeedOptions kept;
  kept.rgb = &rgb;
  kept.colourTimeOffset = 7;
  kept.marks = &marks;
  FeedOptions skipped;
  // The frame is handed in and numbered, but its data is not stored.
  skipped.keepData = false;
  ASSERT_TRUE(Feed(*fusion, 0, kept));
  ASSERT_TRUE(Feed(*fusion, 1, skipped));
  ASSERT_TRUE(Feed(*fusion, 2, kept));
  EXPECT_EQ(fusion->getInputCount(), 3);
  EXPECT_EQ(fusion->getDataCount(), 3);
  EXPECT_TRUE(fusion->hasData(0));
  EXPECT_FALSE(fusion->hasData(1));  // a frame without keepData still takes an index
  EXPECT_TRUE(fusion->hasData(2));
  EXPECT_FALSE(fusion->hasData(3));

  cv::Mat image;
  // The return is the byte count of the stored image, and the pixels match the bytes handed in.
  EXPECT_EQ(fusion->getRGBData(2, image), static_cast<int>(rgb.size()));
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(0, std::memcmp(image.data, rgb.data(), rgb.size()));
  // Frame 1 kept nothing, so the call returns 0 and leaves the image empty.
  EXPECT_EQ(fusion->getRGBData(1, image), 0);
  EXPECT_TRUE(image.empty());

  // The kept cloud comes back as a copy with the marks and the offset.
  std::vector<RIR::Vector3> gotMarks;
  // The caller owns the returned cloud. Its point count equals a fresh copy of orbit frame 0, and
  // the one mark (1, 2, 3) comes back.
  std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
      0, false, true, false, 0, 0, nullptr, nullptr, &gotMarks, nullptr, nullptr, nullptr));
  ASSERT_TRUE(cloud);
  std::unique_ptr<RIR::PointCloud> original(OrbitFrames::Get().Cloud(0));
  EXPECT_EQ(cloud->GetPointCount(), original->GetPointCount());
  EXPECT_TRUE(cloud->HasGridTopology());
  ASSERT_EQ(gotMarks.size(), 1u);
  EXPECT_EQ(gotMarks[0][2], 3);

  // Asked for its colour image and pixels (texturing), the frame is rebuilt from its depth:
  // the kept cloud has neither.
  RIR::ImageInfo image2;
  std::vector<int> pixels;
  std::unique_ptr<RIR::PointCloud> rebuilt(fusion->getPointCloud(
      2, false, true, false, 0, 0, nullptr, nullptr, nullptr, &image2, &pixels, nullptr));
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(image2.width, OrbitFrames::kWidth);
  EXPECT_FALSE(pixels.empty());
}

TEST(FusionInput, KitRefusalStoresNothingAndKeepsTheNumbering) {
  FusionSetup setup;
  setup.init = false;
  auto fusion = setup.Make();
  // The captures must start before Feed, because the failure is written both to the kit log and to
  // standard output.
  RIR::testsupport::LogCapture kitLog;
  testing::internal::CaptureStdout();
  // Without Init the kit refuses: the frame takes no index, and the cloud stays ours (Feed
  // deletes it; a second owner would show as a double free under AddressSanitizer).
  EXPECT_FALSE(Feed(*fusion, 0));
  const std::string out = testing::internal::GetCapturedStdout();
  // The refusal is printed with the frame number and the kit's code.
  EXPECT_NE(out.find("fusion.AddDepthFrame 0 failed, code:-3"), std::string::npos) << out;
  EXPECT_NE(kitLog.Text().find("fusion.AddDepthFrame 0 failed, code:-3"), std::string::npos);
  // Both counts stay 0: a refused frame takes no index and leaves no slot.
  EXPECT_EQ(fusion->getInputCount(), 0);
  EXPECT_EQ(fusion->getDataCount(), 0);

  const OrbitFrames& f = OrbitFrames::Get();
  // Init after the refusal shows the same fusion can still start; 0 is success.
  ASSERT_EQ(fusion->Init(RIR::Vector3(0, 0, 0), f.spacing, 15, 10, 0.34, 15 * RIR::ONE_RADIAN,
                         1.0, 10.0, 0.7, false, 2 * f.spacing, 1000, 2,
                         RIR::RegistrateDepthSeqs::OPTIMISE_GROUP, 1, true),
            0);
  FeedAndTake(*fusion, 1, 3);
  // The first frame the kit took is the fusion's frame 0, with its raw result.
  EXPECT_EQ(fusion->getInputCount(), 2);
  EXPECT_TRUE(fusion->hasData(0));
  EXPECT_EQ(fusion->getSeqId(0), 0);
  EXPECT_TRUE(fusion->isRawRegFinish());
}

// A fusion on the scripted kit that has registered orbit frames 0 to 5.
std::unique_ptr<Fusion> TrackingFusion(QN::test::ScriptedKit& kit) {
  // Tests declare the kit before calling this, so the fusion built on its hooks is destroyed
  // before the kit.
  FusionSetup setup;
  setup.hooks = kit.Hooks();
  auto fusion = setup.Make();
  // Six frames with tracking intact, before a test sets lose.
  FeedAndTake(*fusion, 0, 6);
  return fusion;
}

TEST(FusionInput, FilledSequenceRefusesFramesAndOptimises) {
  QN::test::ScriptedKit kit;
  auto fusion = TrackingFusion(kit);
  EXPECT_TRUE(fusion->canInputFrame());
  // Tracking is lost: two frames are abandoned, the third breaks and fills the sequence.
  kit.lose = true;
  for (int i = 6; i < 9; ++i) ASSERT_TRUE(Feed(*fusion, i));
  ASSERT_TRUE(WaitRaw(*fusion, 9));
  ASSERT_TRUE(fusion->IsSeqFilled());
  EXPECT_FALSE(fusion->canInputFrame());
  testing::internal::CaptureStdout();
  // With the sequence filled, Feed is refused before anything is stored, so the input count stays
  // 9.
  EXPECT_FALSE(Feed(*fusion, 9));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("|-AddDepthFrame Fail IsSeqFilled"),
            std::string::npos);
  EXPECT_EQ(fusion->getInputCount(), 9);

  testing::internal::CaptureStdout();
  // No optimize call is made here: once the fill is taken over, the fusion reaches STATE_OPTIMISED
  // by itself, which WaitState checks below.
  EXPECT_TRUE(fusion->checkProcessState());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Fusion filled, id:0"), std::string::npos) << out;
  // The two abandoned frames were dropped by registration; the breaking one by the fill.
  EXPECT_EQ(fusion->getAbandonedCount(), 2);
  EXPECT_EQ(fusion->getRefusedCount(), 1);
  // The last outcome is the refusal of the breaking frame, not the abandonments before it.
  EXPECT_EQ(fusion->getLastRegResult(), QN::REG_DEPTH_REFUSED);
  ASSERT_TRUE(WaitState(*fusion, Fusion::STATE_OPTIMISED));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fusion->hasData(i)) << i;
  // Frames 6 to 8 lose their data: two through abandonment, the third through the fill.
  for (int i = 6; i < 9; ++i) EXPECT_FALSE(fusion->hasData(i)) << i;
}

TEST(FusionInput, FramesTakenBeforeTheFillWasKnownAreRefusedNotRegistered) {
  QN::test::ScriptedKit kit;
  auto fusion = TrackingFusion(kit);
  // Registration stands while frames 6 to 11 are handed in: the fusion takes them all, and
  // the break at frame 8 fills it only afterwards.
  kit.lose = true;
  // hold keeps the kit from registering, so all six Feed calls succeed before any break is seen.
  kit.hold = true;
  for (int i = 6; i < 12; ++i) ASSERT_TRUE(Feed(*fusion, i)) << i;
  kit.hold = false;
  ASSERT_TRUE(WaitRaw(*fusion, 12));
  ASSERT_TRUE(fusion->IsSeqFilled());
  // Frames 6 and 7 are lost first; frame 8 is where the sequence filled.
  EXPECT_EQ(fusion->GetSeqFilledFrame(), 8);

  testing::internal::CaptureStdout();
  fusion->checkProcessState();
  const std::string out = testing::internal::GetCapturedStdout();
  // Frames 6 and 7 were dropped by registration; 8 (the break) to 11 by the fill.
  EXPECT_EQ(fusion->getAbandonedCount(), 2);
  // Frames 8, 9, 10 and 11.
  EXPECT_EQ(fusion->getRefusedCount(), 4);
  EXPECT_EQ(fusion->getLastRegResult(), QN::REG_DEPTH_REFUSED);
  // Said once, naming the frame that filled the fusion.
  const std::string line = "Fusion 0 filled at frame 8: it and the frames handed in after it";
  // A second search starting just past the first hit must fail, so the line appears once rather
  // than once per refused frame.
  const size_t said = out.find(line);
  EXPECT_NE(said, std::string::npos) << out;
  EXPECT_EQ(out.find(line, said + 1), std::string::npos) << out;
  for (int i = 6; i < 12; ++i) EXPECT_FALSE(fusion->hasData(i)) << i;
}

TEST(FusionInput, AbandonedFrameDropsItsDataAndTheNextKeptFrameResetsTheOutcome) {
  FusionSetup setup;
  auto fusion = setup.Make();
  // Three frames tracked normally leave REG_DEPTH_OK as the last outcome.
  FeedAndTake(*fusion, 0, 3);
  EXPECT_EQ(fusion->getLastRegResult(), QN::REG_DEPTH_OK);
  FeedOptions nullCloud;
  nullCloud.nullCloud = true;
  ASSERT_TRUE(Feed(*fusion, 3, nullCloud));  // stored, then abandoned by the kit
  // The data stays until the raw result is taken over.
  EXPECT_TRUE(fusion->hasData(3));
  ASSERT_TRUE(WaitRaw(*fusion, 4));
  fusion->checkProcessState();
  EXPECT_FALSE(fusion->hasData(3));
  EXPECT_EQ(fusion->getSeqId(3), 3);  // never given an id: the index itself
  EXPECT_EQ(fusion->getAbandonedCount(), 1);
  // getLastRegistedInfo still answers true after a drop and reports the same code.
  EXPECT_EQ(fusion->getLastRegResult(), QN::REG_DEPTH_DROPPED);
  QN::RegDepthErrorCode code;
  int frameNumber = -1;
  EXPECT_TRUE(fusion->getLastRegistedInfo(code, frameNumber, nullptr));
  EXPECT_EQ(code, QN::REG_DEPTH_DROPPED);
  // A kept frame resets the last outcome to OK but leaves the abandoned count at 1.
  FeedAndTake(*fusion, 4, 5);
  EXPECT_EQ(fusion->getLastRegResult(), QN::REG_DEPTH_OK);
  EXPECT_EQ(fusion->getAbandonedCount(), 1);
}

TEST(FusionInput, PreviewIsMarkedDirtyAfterNineRawResultsNotEight) {
  // Nine raw results are the first count that sets the flag; eight leave it clear.
  for (int count : {8, 9}) {
    FusionSetup setup;
    auto fusion = setup.Make();
    fusion->getPreview(false);  // clears the dirty flag of construction
    EXPECT_FALSE(fusion->isPreviewDirty());
    FeedAndTake(*fusion, 0, count);
    EXPECT_EQ(fusion->isPreviewDirty(), count == 9) << count;
  }
}

// ---- Store edits ----

TEST(FusionStore, SeqIdCases) {
  FusionSetup setup;
  // startId is added to every stored sequence id except -1.
  setup.param.startId = 100;
  setup.init = false;
  auto fusion = setup.Make();
  fusion->setSeqId(0, 2);
  // Setting index 299 grows the list to 300 entries; entries never set read -1.
  fusion->setSeqId(299, 0);
  fusion->setSeqId(5, -1);
  const struct {
    int index, expected;
  } cases[] = {{0, 102}, {5, -1}, {3, -1}, {299, 100}, {500, 500}, {-4, -4}};
  // Worked through: index 0 holds 2 and reads 100 + 2 = 102; index 5 holds -1 and stays -1; index
  // 3 was never set and reads -1; index 299 holds 0 and reads 100; 500 and -4 lie outside the list
  // and come back as themselves.
  for (const auto& c : cases) EXPECT_EQ(fusion->getSeqId(c.index), c.expected) << c.index;
}

TEST(FusionStore, SetPoseOverwritesOnlyWithForce) {
  FusionSetup setup;
  setup.init = false;
  auto fusion = setup.Make();
  const RIR::Matrix4x4 a = QN::test::MakePose(10, 0, 0, 1, 1, 2, 3);
  const RIR::Matrix4x4 b = QN::test::MakePose(20, 0, 1, 0, 4, 5, 6);
  // This first setPose at index 2 creates entries 0 to 2.
  fusion->setPose(2, a, false);
  RIR::Matrix4x4 got;
  ASSERT_TRUE(fusion->getPose(0, got));  // new entries are identity
  EXPECT_EQ(got.GetValue(0, 0), 1);
  // Without force an existing entry is kept: GetValue(0, 3) still reads 1 from a, not 4 from b.
  fusion->setPose(2, b, false);
  fusion->getPose(2, got);
  EXPECT_EQ(got.GetValue(0, 3), 1);
  fusion->setPose(2, b, true);
  fusion->getPose(2, got);
  EXPECT_EQ(got.GetValue(0, 3), 4);
  // Index 3 lies past the three entries.
  EXPECT_FALSE(fusion->getPose(3, got));
}

TEST(FusionStore, DropDataFreesTheFrameAndItsCacheFilesButKeepsTheImageFile) {
  TempDir cache;
  FusionSetup setup;
  // cacheFolder and fusionId decide where the frame's cache files live and how they are named.
  setup.param.cacheFolder = cache.Path();
  setup.param.fusionId = 12;
  setup.param.keepPointCloud = true;
  setup.init = false;
  auto fusion = setup.Make();
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
  const uint16_t* depth = OrbitFrames::Get().depth[0].data();
  // Four frames with every kind of data, so dropData has something of each to free.
  for (int i = 0; i < 4; ++i) {
    fusion->setDepthData(i, depth);
    fusion->setRGBData(i, rgb.data(), static_cast<int>(rgb.size()), i);
    fusion->setSeqId(i, 0);
    fusion->setPose(i, QN::test::MakePose(5, 0, 0, 1, i, 0, 0), false);
    fusion->setMarkPoints(i, {RIR::Vector3(i, 0, 0)});
    fusion->setPointCloud(i, OrbitFrames::Get().Cloud(0));
  }
  // For indices 1 and 345, all three cache files exist before the drops.
  for (const char* ext : {".dph", ".inf", ".img"}) {
    Touch(cache.Join(Fusion::cacheFileName(12, 345, ext)));
    Touch(cache.Join(Fusion::cacheFileName(12, 1, ext)));
  }
  // The fusion id is padded to three digits and the index to four; a wider id is written in full.
  EXPECT_EQ(Fusion::cacheFileName(12, 345, ".dph"), "frame_012_0345.dph");
  EXPECT_EQ(Fusion::cacheFileName(1234, 345, ".dph"), "frame_1234_0345.dph");

  EXPECT_TRUE(fusion->dropData(1));
  EXPECT_FALSE(fusion->dropData(1));  // nothing left
  EXPECT_FALSE(fusion->hasData(1));
  // A dropped frame's sequence id reads -1.
  EXPECT_EQ(fusion->getSeqId(1), -1);
  cv::Mat image;
  EXPECT_EQ(fusion->getRGBData(1, image), 0);
  EXPECT_TRUE(image.empty());
  RIR::Matrix4x4 pose;
  EXPECT_TRUE(fusion->getPose(1, pose));  // poses stay
  EXPECT_EQ(pose.GetValue(0, 3), 1);
  std::vector<RIR::Vector3> marks{RIR::Vector3()};
  // No cloud comes back for a dropped frame.
  EXPECT_EQ(fusion->getPointCloud(1, false, false, false, 0, 0, nullptr, nullptr, &marks, nullptr,
                                  nullptr, nullptr),
            nullptr);
  // The .dph and .inf files of frame 1 go; its .img stays.
  EXPECT_FALSE(fs::exists(cache.Join("frame_012_0001.dph")));
  EXPECT_FALSE(fs::exists(cache.Join("frame_012_0001.inf")));
  EXPECT_TRUE(fs::exists(cache.Join("frame_012_0001.img")));

  // An index beyond every list still deletes its two cache files.
  EXPECT_FALSE(fusion->dropData(345));
  EXPECT_FALSE(fs::exists(cache.Join("frame_012_0345.dph")));
  EXPECT_FALSE(fs::exists(cache.Join("frame_012_0345.inf")));
  EXPECT_TRUE(fs::exists(cache.Join("frame_012_0345.img")));
  // The drop past the end did not grow the store.
  EXPECT_EQ(fusion->getDataCount(), 4);

  const struct {
    int first, last, expected;
  } ranges[] = {{3, 2, 0}, {2, 100, 2}, {0, -1, 1}};
  // Only frames that still held data are counted: (3, 2) is an empty range and drops 0, (2, 100)
  // drops frames 2 and 3, and (0, -1) drops frame 0, the only one left after frame 1's earlier
  // drop.
  for (const auto& r : ranges) {
    EXPECT_EQ(fusion->dropDataRange(r.first, r.last), r.expected) << r.first << ".." << r.last;
  }
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(fusion->hasData(i));
}

TEST(FusionStore, SizeZeroRecordsAreRefusedWithTheirLines) {
  FusionSetup setup;
  setup.init = false;
  auto fusion = setup.Make();
  RIR::testsupport::LogCapture kitLog;
  const uint8_t byte = 1;
  // A colour record of size 0 is logged and not stored.
  fusion->setRGBData(2, &byte, 0, 9);
  QN::st_pl_matrix empty{};
  // After a zeroed st_pl_matrix the following depth record counts as size 0 and is refused as
  // well.
  fusion->setPlMatrix(empty);
  const uint16_t value = 1;
  fusion->setDepthData(0, &value);
  EXPECT_NE(kitLog.Text().find("Fusion SetColorData error, size is 0"), std::string::npos);
  EXPECT_NE(kitLog.Text().find("Fusion SetDepthData error, size is 0"), std::string::npos);
  EXPECT_FALSE(fusion->hasData(0));
  // One slot exists, but it holds no data.
  EXPECT_EQ(fusion->getDataCount(), 1);
  cv::Mat image;
  // Index 2 was refused; index 3 lies past the store.
  EXPECT_EQ(fusion->getRGBData(2, image), 0);
  EXPECT_EQ(fusion->getRGBData(3, image), 0);  // out of range
}

// ---- Optimisation and pose extraction ----

TEST(FusionStates, OptimiseAndExtractAnswerEveryState) {
  QN::test::ScriptedKit kit;
  FusionSetup setup;
  setup.hooks = kit.Hooks();
  auto fusion = setup.Make();
  TempDir dumps;
  const std::string folder = dumps.Path();
  FeedAndTake(*fusion, 0, 8);

  // Runs call with standard output captured and returns what it printed.
  auto output = [&](const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
  };
  // State 0: extraction is refused; a null folder is refused in any state.
  std::string out = output([&] { EXPECT_FALSE(fusion->extractPoses(true, folder.c_str(), false)); });
  EXPECT_NE(out.find("Fusion::extractPoses id:0  Invalid To Export Pose"), std::string::npos);
  out = output([&] { EXPECT_FALSE(fusion->extractPoses(true, nullptr, false)); });
  EXPECT_NE(out.find("Fusion::extractPoses id:0 exportPoses folder is null"), std::string::npos);

  // State 1: a slow fusion keeps the optimisation running.
  kit.fuseDelayMs = 40;
  FeedAndTake(*fusion, 8, 12);
  out = output([&] { fusion->optimize(false); });
  EXPECT_NE(out.find("Fusion0  Optimize Start! ASYNC"), std::string::npos);
  EXPECT_EQ(fusion->getState(), Fusion::STATE_OPTIMISING);
  // A second optimize during the run prints both the wait line and the exception line, and
  // extraction is refused while optimising.
  out = output([&] {
    fusion->optimize(false);
    EXPECT_FALSE(fusion->extractPoses(false, folder.c_str(), false));
  });
  EXPECT_NE(out.find("Fusion0 is optimizing, need wait"), std::string::npos);
  EXPECT_NE(out.find("Fusion0 is optimizing exception, pre operate is error?"), std::string::npos);
  EXPECT_NE(out.find("Invalid To Export Pose"), std::string::npos);
  // Sync in state 1 waits for the running optimisation.
  out = output([&] { fusion->optimize(true); });
  EXPECT_NE(out.find("Fusion0  Optimize Start! SYNC"), std::string::npos);
  EXPECT_EQ(fusion->getState(), Fusion::STATE_OPTIMISED);
  // A finished optimisation marks the preview dirty.
  EXPECT_TRUE(fusion->isPreviewDirty());

  // State 2: a second optimisation is an error; extraction runs.
  out = output([&] { fusion->optimize(true); });
  EXPECT_NE(out.find("Fusion 0 optimize status error"), std::string::npos);
  // A true first argument takes the synchronous path, which prints the extractPosesSync line;
  // after optimisation it returns true.
  out = output([&] { EXPECT_TRUE(fusion->extractPoses(true, folder.c_str(), false)); });
  EXPECT_NE(out.find("Fusion::extractPosesSync id:0  Export Pose Finish"), std::string::npos);
  EXPECT_EQ(fusion->getState(), Fusion::STATE_EXTRACTED);
  // States 4 and 5 refuse both.
  for (int pass = 0; pass < 2; ++pass) {
    out = output([&] {
      fusion->optimize(true);
      EXPECT_FALSE(fusion->extractPoses(true, folder.c_str(), false));
    });
    EXPECT_NE(out.find("Fusion 0 optimize status error"), std::string::npos);
    EXPECT_NE(out.find("Invalid To Export Pose"), std::string::npos);
    // clear(false) moves the fusion to STATE_FINISHED, so the second pass checks the refusals in
    // that state.
    fusion->clear(false);
    EXPECT_EQ(fusion->getState(), Fusion::STATE_FINISHED);
  }
  EXPECT_TRUE(fusion->hasData(0));  // clear without freeFrames keeps the store
}

// After the kit's Finish, frames handed in take no kit index but are still counted; the
// optimisation drops every frame that has no final pose, and a sequence of at most 4 posed
// frames entirely.
TEST(FusionStates, OptimisationKeepsOnlyFramesWithAFinalPose) {
  const struct {
    int posed, total, kept;
  } cases[] = {{6, 10, 6}, {3, 10, 0}, {4, 4, 0}, {5, 5, 5}};
  // {6, 10, 6}: frames 6 to 9 come after Finish, get no final pose and lose their data. {3, 10, 0}
  // and {4, 4, 0}: four or fewer posed frames, all dropped. {5, 5, 5}: all kept.
  for (const auto& c : cases) {
    FusionSetup setup;
    auto fusion = setup.Make();
    FeedAndTake(*fusion, 0, c.posed);
    // Finish is called only when frames follow it; {4, 4, 0} shows a short sequence is dropped
    // even without it.
    if (c.total > c.posed) {
      ASSERT_EQ(fusion->Finish(), 0);
    }
    for (int i = c.posed; i < c.total; ++i) ASSERT_TRUE(Feed(*fusion, i));
    ASSERT_EQ(fusion->getInputCount(), c.total);
    fusion->optimize(true);
    // Only frames registered before Finish get a final pose.
    ASSERT_EQ(fusion->GetRegFrameCount(), c.posed);
    int kept = 0;
    for (int i = 0; i < c.total; ++i) {
      if (!fusion->hasData(i)) continue;
      ++kept;
      // Every frame still holding data must lie in the posed range.
      EXPECT_LT(i, fusion->GetRegFrameCount()) << "frame " << i << " has no final pose";
    }
    EXPECT_EQ(kept, c.kept) << c.posed << " of " << c.total;
  }
}

TEST(FusionStates, ExtractionWritesWorldPosesAndDepthDumpsByGlobalNumber) {
  FusionSetup setup;
  setup.param.startId = 100;
  auto fusion = setup.Make();
  // The world transform applied to every exported pose.
  const RIR::Matrix4x4 world = QN::test::MakePose(30, 1, 0, 0, 10, 20, 30);
  fusion->setFusionTransform(world);
  FeedOptions skipped;
  skipped.keepData = false;
  FeedAndTake(*fusion, 0, 5);
  // Frame 5 keeps no data: it is registered but has nothing to dump.
  FeedAndTake(*fusion, 5, 6, skipped);
  FeedAndTake(*fusion, 6, 8);
  fusion->optimize(true);
  TempDir dumps;
  const std::string folder = dumps.Path();
  // With false the extraction runs asynchronously, so extractWaitFinish must return before the
  // files or the state are read.
  ASSERT_TRUE(fusion->extractPoses(false, folder.c_str(), true));
  fusion->extractWaitFinish();
  ASSERT_EQ(fusion->getState(), Fusion::STATE_EXTRACTED);
  // Every frame handed in, frame 5 included, got a final pose.
  EXPECT_EQ(fusion->getInputCount(), fusion->GetRegFrameCount());

  const OrbitFrames& f = OrbitFrames::Get();
  for (int i = 0; i < 8; ++i) {
    char name[32];
    // Files are numbered by startId plus the frame index, 100 to 107, padded to six digits.
    std::snprintf(name, sizeof name, "depth%06d", 100 + i);
    const std::string depthPath = dumps.Join(std::string(name) + ".depth");
    const std::string posePath = dumps.Join(std::string(name) + ".pose");
    if (i == 5) {  // no depth kept: no dump
      EXPECT_FALSE(fs::exists(depthPath));
      EXPECT_FALSE(fs::exists(posePath));
      continue;
    }
    ASSERT_TRUE(fs::exists(depthPath)) << depthPath;
    // Raw 16-bit depth, two bytes per pixel, with nothing else in the file.
    EXPECT_EQ(fs::file_size(depthPath), f.depth[i].size() * 2);
    std::ifstream in(depthPath, std::ios::binary);
    std::vector<uint16_t> back(f.depth[i].size());
    in.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size() * 2));
    EXPECT_EQ(back, f.depth[i]);

    RIR::Matrix4x4 finalPose;
    int seq = -1;
    ASSERT_TRUE(fusion->GetRegFrameInfo(i, &finalPose, &seq));
    // The pose file holds the world transform times the final pose, 16 values in row order, so k /
    // 4 is the row and k % 4 the column.
    const RIR::Matrix4x4 expected = world * finalPose;
    std::ifstream poseIn(posePath);
    for (int k = 0; k < 16; ++k) {
      double v = 0;
      poseIn >> v;
      // The file keeps six significant digits.
      const double e = expected.GetValue(k / 4, k % 4);
      EXPECT_NEAR(v, e, 1e-5 * std::max(1.0, std::fabs(e))) << name << " value " << k;
    }
    RIR::Matrix4x4 stored;
    ASSERT_TRUE(fusion->getPose(i, stored));
    // Extraction also writes the final pose back into the store.
    EXPECT_EQ(stored.GetValue(0, 3), finalPose.GetValue(0, 3));
    // The stored sequence id becomes startId plus the kit's sequence number.
    EXPECT_EQ(fusion->getSeqId(i), 100 + seq);
  }
}

// ---- Previews ----

TEST(FusionPreview, LivePreviewIsTheKitsInWorldCoordinates) {
  FusionSetup setup;
  auto fusion = setup.Make();
  FeedAndTake(*fusion, 0, 4);
  // A translation of 100 in x.
  const RIR::Matrix4x4 world = QN::test::MakePose(0, 0, 0, 1, 100, 0, 0);
  fusion->setFusionTransform(world);
  // Cleared so that the rebuild below can be seen setting it.
  fusion->setPreviewChanged(false);
  // The fusion keeps this object: the test never deletes it, unlike the kit's GetPreview copy.
  RIR::PointCloud* preview = fusion->getPreview(true);
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(fusion->isPreviewChanged());
  EXPECT_TRUE(preview->HasNormal());
  std::unique_ptr<RIR::PointCloud> kit(fusion->GetPreview());
  ASSERT_TRUE(kit);
  ASSERT_EQ(preview->GetPointCount(), kit->GetPointCount());
  // The world translation shows as +100 in x on the first point.
  EXPECT_NEAR(preview->GetPointCoord(0)[0], kit->GetPointCoord(0)[0] + 100, 1e-3);
  // Not dirty: the same object, and the changed flag is left alone.
  fusion->setPreviewChanged(false);
  EXPECT_EQ(fusion->getPreview(false), preview);
  EXPECT_FALSE(fusion->isPreviewChanged());
}

TEST(FusionPreview, StoppedPreviewReFusesTheVisibleFragmentsOnly) {
  FusionSetup setup;
  // Fragments of at most four frames, so 21 frames give several.
  setup.maxFragmentSize = 4;
  auto fusion = setup.Make();
  FeedAndTake(*fusion, 0, 21);
  fusion->optimize(true);
  const int fragments = fusion->GetFragmentCount();
  ASSERT_GE(fragments, 3);
  const RIR::Matrix4x4 world = QN::test::MakePose(0, 0, 0, 1, 0, 100, 0);
  fusion->setFusionTransform(world);
  // Each rollback hides one more fragment, from fragments − 1 visible down to 1.
  for (int visible = fragments - 1; visible >= 1; --visible) {
    fusion->setPreviewChanged(false);
    EXPECT_EQ(fusion->rollbackOneFragment(), visible);
    RIR::PointCloud* preview = fusion->getPreview(false);
    EXPECT_TRUE(fusion->isPreviewChanged());
    ASSERT_NE(preview, nullptr);
    // The first `visible` fragments fused as the preview fuses them, then moved to the world.
    RIR::FusePointCloud fuser(setup.param.previewDensity, RIR::Vector3(0, 0, 0), true, false);
    for (int k = 0; k < visible; ++k) {
      std::unique_ptr<RIR::PointCloud> fragment(fusion->GetFragment(k, false));
      ASSERT_TRUE(fragment);
      fuser.UpdateFuseFunction(fragment.get(), nullptr, nullptr, 0, false);
    }
    RIR::PointCloud expected;
    fuser.ExtractPointCloud(&expected, nullptr, nullptr, setup.param.credibleRatio);
    ASSERT_EQ(preview->GetPointCount(), expected.GetPointCount()) << visible;
    EXPECT_NEAR(preview->GetPointCoord(0)[1], expected.GetPointCoord(0)[1] + 100, 1e-3);
  }
  // With no fragment left, the preview is null and the fusion invalid.
  EXPECT_EQ(fusion->rollbackOneFragment(), 0);
  EXPECT_EQ(fusion->getPreview(false), nullptr);
  EXPECT_FALSE(fusion->isValid());
}

TEST(FusionPreview, MarkerPreviewFusesTheStoredMarkersInWorldCoordinates) {
  FusionSetup setup;
  auto fusion = setup.Make();
  // Two marks at depth 300.
  const std::vector<RIR::Vector3> marks{RIR::Vector3(0, 0, 300), RIR::Vector3(400, 0, 300)};
  FeedOptions withMarks;
  withMarks.marks = &marks;
  FeedAndTake(*fusion, 0, 1, withMarks);
  // A world translation of 1000 in z, so each mark must read 1300.
  fusion->setFusionTransform(QN::test::MakePose(0, 0, 0, 1, 0, 0, 1000));
  std::vector<RIR::Vector3>* points = nullptr;
  // getPreviewMark returns its cloud and, through the first argument, its own list of mark points
  // in world coordinates.
  RIR::IPointCloud* cloud = fusion->getPreviewMark(&points, true);
  ASSERT_NE(cloud, nullptr);
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->size(), 2u);
  for (const RIR::Vector3& p : *points) EXPECT_NEAR(p[2], 1300, 1e-3);
  // Without a new preview nothing is rebuilt.
  fusion->setPreviewChanged(false);
  fusion->setMarkPoints(0, {});
  EXPECT_EQ(fusion->getPreviewMark(nullptr, false)->GetPointCount(), 2);
  // Asking again with true rebuilds from the marks, which are now empty.
  EXPECT_EQ(fusion->getPreviewMark(nullptr, true)->GetPointCount(), 0);
}

// ---- Frame clouds ----

TEST(FusionFrameCloud, RebuiltFromDepthAndScaledColour) {
  FusionSetup setup;
  setup.param.fuseColor = true;
  auto fusion = setup.Make();
  // 1920 x 1080 colour capped at width 1280: the frame's image comes back as 1280 x 720, the
  // height scaled by the same 2/3.
  fusion->setRGBInfo(1920, 1080, 3);
  fusion->setRGBWidthMax(1280);
  fusion->setPRGBMatrix(FusionSetup::ColourIntrinsics(1920, 1080));
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(1920, 1080);
  FeedOptions o;
  o.rgb = &rgb;
  // Stored with each frame and returned through the last getPointCloud argument.
  o.colourTimeOffset = 33;
  FeedAndTake(*fusion, 0, 2, o);
  RIR::Matrix4x4 pose;
  int seq = -1, offset = -1;
  RIR::ImageInfo image;
  std::vector<int> pixels;
  std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
      1, true, true, false, 0, 0, &pose, &seq, nullptr, &image, &pixels, &offset));
  ASSERT_TRUE(cloud);
  EXPECT_EQ(image.width, 1280);
  EXPECT_EQ(image.height, 720);
  EXPECT_TRUE(cloud->HasColor());
  EXPECT_TRUE(cloud->HasNormal());
  // Two pixel entries per point.
  EXPECT_EQ(pixels.size(), 2u * cloud->GetPointCount());
  EXPECT_EQ(offset, 33);
  EXPECT_EQ(seq, 0);
  // Normals face the camera at the origin.
  const RIR::Vector3 p = cloud->GetPointCoord(0), n = cloud->GetPointNormal(0);
  EXPECT_LT(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0);
  // Pixel step 1: most valid depth pixels give a point (a step of 2 would give a quarter).
  size_t valid = 0;
  for (uint16_t d : OrbitFrames::Get().depth[1]) valid += d != 0;
  // More than half of the valid depth pixels must give points.
  EXPECT_GT(cloud->GetPointCount(), static_cast<int>(valid / 2));

  // No colour for the frame: logged, no cloud.
  RIR::testsupport::LogCapture kitLog;
  FeedAndTake(*fusion, 2, 3);
  EXPECT_EQ(fusion->getPointCloud(2, false, true, false, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            nullptr);
  EXPECT_NE(kitLog.Text().find("Fusion::getPointCloud getImageData failed, FusionId: 0, innerId: 2"),
            std::string::npos);
}

TEST(FusionFrameCloud, NullWhenThePoseOrIdListDoesNotReachTheFrame) {
  FusionSetup setup;
  auto fusion = setup.Make();
  ASSERT_TRUE(Feed(*fusion, 0));  // stored, raw result not taken over yet
  RIR::Matrix4x4 pose;
  int seq = 0;
  testing::internal::CaptureStdout();
  // Asking for the pose needs the pose list to reach index 0; the list is still empty, so the call
  // returns null and prints both sizes.
  EXPECT_EQ(fusion->getPointCloud(0, false, false, false, 0, 0, &pose, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            nullptr);
  EXPECT_EQ(fusion->getPointCloud(0, false, false, false, 0, 0, nullptr, &seq, nullptr, nullptr,
                                  nullptr, nullptr),
            nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Fusion data error: fid:0, pose size:0, depth size:1"), std::string::npos);
  EXPECT_NE(out.find("Fusion data error: fid:0, seq size:0, depth size:1"), std::string::npos);
  // Without pose or sequence id, the depth alone is enough.
  std::unique_ptr<RIR::PointCloud> plain(fusion->getPointCloud(
      0, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(plain);
  // Index 1 was never fed.
  EXPECT_EQ(fusion->getPointCloud(1, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr),
            nullptr);
}

TEST(FusionFrameCloud, NewestRegisteredFrame) {
  FusionSetup setup;
  setup.param.startId = 100;
  auto fusion = setup.Make();
  QN::RegDepthErrorCode code = QN::REG_DEPTH_REFUSED;
  int frameNumber = -1;
  RIR::Matrix4x4 pose;
  // Before any frame, the result is an empty cloud, not null, and code is set to OK.
  std::shared_ptr<RIR::PointCloud> none = fusion->getLastRegistedPointCloud(code, &pose, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->GetPointCount(), 0);
  EXPECT_EQ(code, QN::REG_DEPTH_OK);
  // No frame has been registered, so there is no info to give.
  EXPECT_FALSE(fusion->getLastRegistedInfo(code, frameNumber, &pose));

  FeedAndTake(*fusion, 0, 10);
  const RIR::Matrix4x4 world = QN::test::MakePose(0, 0, 0, 1, 0, 0, 500);
  fusion->setFusionTransform(world);
  EXPECT_TRUE(fusion->getLastRegistedInfo(code, frameNumber, &pose));
  // startId 100 plus the last index 9.
  EXPECT_EQ(frameNumber, 109);
  RIR::Matrix4x4 raw;
  fusion->GetRawRegFrameInfo(9, &raw, nullptr);
  // The world translation adds 500 in z to the raw pose of frame 9.
  EXPECT_NEAR(pose.GetValue(2, 3), raw.GetValue(2, 3) + 500, 1e-9);

  RIR::Matrix4x4 cloudPose;
  std::shared_ptr<RIR::PointCloud> last = fusion->getLastRegistedPointCloud(code, &cloudPose, nullptr);
  std::unique_ptr<RIR::PointCloud> local(fusion->getPointCloud(
      9, true, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(last && local);
  ASSERT_EQ(last->GetPointCount(), local->GetPointCount());
  // The last registered cloud is frame 9's local cloud moved by that world pose.
  const RIR::Vector3 expected = pose.TransformPoint(local->GetPointCoord(0));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(last->GetPointCoord(0)[k], expected[k], 1e-3);
}

// ---- Visibility ----

TEST(FusionVisibility, UndoRedoAndCommit) {
  FusionSetup setup;
  setup.maxFragmentSize = 4;
  auto fusion = setup.Make();
  // Twenty frames in fragments of four give five fragments.
  FeedAndTake(*fusion, 0, 20);
  fusion->optimize(true);
  ASSERT_EQ(fusion->GetFragmentCount(), 5);
  EXPECT_EQ(fusion->getFragmentCount(), 5);
  EXPECT_EQ(fusion->rollbackOneFragment(), 4);
  // Rolling back stops input, so no new frame can be fed.
  EXPECT_TRUE(fusion->isInputStopped());
  EXPECT_FALSE(fusion->canInputFrame());
  EXPECT_EQ(fusion->rollbackOneFragment(), 3);
  // From 3 visible, recover(-1) brings 4, and recover(7) and recover(4) both leave 4.
  EXPECT_EQ(fusion->recoverFragment(-1), 4);
  EXPECT_EQ(fusion->recoverFragment(7), 4);
  EXPECT_EQ(fusion->recoverFragment(4), 4);
  EXPECT_TRUE(fusion->isValid());

  std::pair<int, int> range;
  // range holds the frame range of fragment 2; its first frame is where the cut below begins.
  ASSERT_TRUE(fusion->GetFragmentInfo(2, &range));
  const int slots = fusion->getDataCount();
  EXPECT_EQ(fusion->setFragmentCount(9, true), 0);  // more than the kit has: nothing
  EXPECT_EQ(fusion->getFragmentCount(), 4);
  EXPECT_EQ(fusion->setFragmentCount(2, true), 0);
  EXPECT_EQ(fusion->getFragmentCount(), 2);
  EXPECT_TRUE(fusion->isPreviewDirty());
  // Frames before fragment 2 keep their data; every later slot is freed.
  for (int i = 0; i < slots; ++i) EXPECT_EQ(fusion->hasData(i), i < range.first) << i;
}

TEST(FusionVisibility, UndoWithoutFragmentsStopsTheFusion) {
  FusionSetup setup;
  auto fusion = setup.Make();
  EXPECT_TRUE(fusion->isValid());
  // With no fragment to roll back the call returns 0, and the fusion stops and turns invalid.
  EXPECT_EQ(fusion->rollbackOneFragment(), 0);
  EXPECT_TRUE(fusion->isInputStopped());
  EXPECT_FALSE(fusion->isValid());
  EXPECT_FALSE(Feed(*fusion, 0));

  FusionSetup cached;
  // A fusion marked as loaded from cache starts invalid.
  cached.param.loadedFromCache = true;
  EXPECT_FALSE(cached.Make()->isValid());
}

}  // namespace
