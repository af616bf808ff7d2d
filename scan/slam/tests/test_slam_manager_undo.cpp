#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::Fusion;
using QN::SLAMManager;
using Probe = QN::SLAMManagerResultProbe;
using QN::test::FusionSetup;
using QN::test::OrbitFrames;
namespace fs = std::filesystem;

// An engine set up on a temporary project with fusions built directly: each of 12 orbit
// frames in fragments of 4 (three fragments), optimised.
class SLAMManagerUndo : public testing::Test {
 protected:
  void SetUp() override {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(engine.init(folder.Path().c_str(), QN::ParamParser()));
    testing::internal::GetCapturedStdout();
    std::unique_ptr<RIR::PointCloud> first(OrbitFrames::Get().Cloud(0));
    ASSERT_TRUE(Probe::prepare(engine, first.get()));
  }
  Fusion* AddFusion(int firstFrame, bool cached = false) {
    FusionSetup setup;
    setup.maxFragmentSize = 4;
    setup.param.fusionId = static_cast<int>(Probe::fusions(engine).size());
    setup.param.cacheFolder = folder.Join("cache");
    setup.param.loadedFromCache = cached;
    std::unique_ptr<Fusion> fusion = setup.Make();
    if (!cached) {
      for (int i = firstFrame; i < firstFrame + 12; ++i) EXPECT_TRUE(QN::test::Feed(*fusion, i));
      EXPECT_TRUE(QN::test::WaitRaw(*fusion, 12));
      fusion->checkProcessState();
      fusion->optimize(true);
      EXPECT_EQ(fusion->GetFragmentCount(), 3);
    } else {
      fusion->setState(Fusion::STATE_FINISHED);
    }
    Probe::fusions(engine).push_back(fusion.get());
    return fusion.release();
  }

  // Frames that hold depth, by fragment: true when every frame of fragment k has depth.
  static std::vector<bool> FragmentsWithData(Fusion* fusion) {
    std::vector<bool> result;
    for (int k = 0; k < fusion->GetFragmentCount(); ++k) {
      std::pair<int, int> range;
      EXPECT_TRUE(fusion->GetFragmentInfo(k, &range));
      bool all = true, none = true;
      for (int i = range.first; i <= range.second; ++i) {
        all = all && fusion->hasData(i);
        none = none && !fusion->hasData(i);
      }
      EXPECT_TRUE(all || none) << "fragment " << k << " partly dropped";
      result.push_back(all);
    }
    return result;
  }

  qn_test::TempFolder folder;
  SLAMManager engine;
};

TEST_F(SLAMManagerUndo, StepsHideFragmentsThenThePreviousFusionAndRedoShowsThemAgain) {
  Fusion* a = AddFusion(0);
  Fusion* b = AddFusion(20);
  RIR::PointCloud* cache = Probe::previewCache(engine);
  ASSERT_EQ(cache->GetPointCount(), 0);

  ASSERT_TRUE(engine.rollbackStart());
  // Fragments of the newest fusion go one by one; the cache is rebuilt only once a whole
  // fusion is hidden.
  for (int visible : {2, 1}) {
    Probe::setFusedDirty(engine, false);
    ASSERT_TRUE(engine.rollbackOneFragment());
    EXPECT_EQ(b->getFragmentCount(), visible);
    EXPECT_TRUE(Probe::fusedDirty(engine));
    EXPECT_EQ(Probe::undoCount(engine), 0);
    EXPECT_EQ(cache->GetPointCount(), 0);
  }
  ASSERT_TRUE(engine.rollbackOneFragment());
  EXPECT_EQ(b->getFragmentCount(), 0);
  EXPECT_FALSE(b->isValid());
  EXPECT_EQ(Probe::undoCount(engine), 1);
  const int onlyA = cache->GetPointCount();
  EXPECT_GT(onlyA, 0);

  // The fourth step reaches the previous fusion.
  ASSERT_TRUE(engine.rollbackOneFragment());
  EXPECT_EQ(a->getFragmentCount(), 2);
  EXPECT_TRUE(a->isInputStopped());
  EXPECT_EQ(Probe::undoSteps(engine), 4u);

  // An emptied cache shows which redo rebuilds it.
  cache->Clear();
  ASSERT_TRUE(engine.recoverOneFragment());
  EXPECT_EQ(a->getFragmentCount(), 3);
  EXPECT_EQ(cache->GetPointCount(), 0);
  // Redo of the step that hid fusion b completely makes it valid and rebuilds the cache.
  ASSERT_TRUE(engine.recoverOneFragment());
  EXPECT_EQ(b->getFragmentCount(), 1);
  EXPECT_TRUE(b->isValid());
  EXPECT_TRUE(b->isInputStopped());  // scanning goes on in a new fusion
  EXPECT_GT(cache->GetPointCount(), 0);
  ASSERT_TRUE(engine.recoverOneFragment());
  ASSERT_TRUE(engine.recoverOneFragment());
  EXPECT_EQ(b->getFragmentCount(), 3);
  EXPECT_FALSE(engine.recoverOneFragment());  // nothing left to redo
}

TEST_F(SLAMManagerUndo, UndoWithOnlyReloadedFusionsEmptiesThePreviews) {
  AddFusion(0, true);
  Probe::previewCache(engine)->InsertPoint(RIR::Vector3(1, 2, 3));
  RIR::PointCloud fused;
  fused.SetHasNormal(true);
  fused.InsertPoint(RIR::Vector3(1, 2, 3), RIR::Vector3(0, 0, 1));
  Probe::setFusedCloud(engine, fused);
  EXPECT_FALSE(engine.rollbackOneFragment());
  EXPECT_EQ(Probe::previewCache(engine)->GetPointCount(), 0);
  EXPECT_EQ(Probe::fusedCloud(engine)->GetPointCount(), 0);
  EXPECT_EQ(Probe::undoSteps(engine), 0u);
  EXPECT_TRUE(engine.rollbackEnd());
  EXPECT_EQ(Probe::fusions(engine).size(), 1u);
}

// The commit keeps what the fusions show when it runs: undo steps that a redo took back
// delete nothing.
TEST_F(SLAMManagerUndo, CommitKeepsWhatIsShownAndDeletesWhatIsHidden) {
  struct Case {
    const char* name;
    int undos;
    int redos;
    size_t fusionsLeft;
    std::vector<bool> aKept;  // fragments of the older fusion that keep their frames
    std::vector<bool> bKept;  // of the newer one, when it stays
  };
  const std::vector<Case> cases = {
      {"two undos on the newest", 2, 0, 2, {true, true, true}, {true, false, false}},
      {"the newest hidden and one of the previous", 4, 0, 1, {true, true, false}, {}},
      {"undo twice, redo once", 2, 1, 2, {true, true, true}, {true, true, false}},
      {"all taken back", 3, 3, 2, {true, true, true}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Fusion* f : Probe::fusions(engine)) delete f;
    Probe::fusions(engine).clear();
    Fusion* a = AddFusion(0);
    Fusion* b = AddFusion(20);
    Probe::globalFrames(engine).push_back({b, 0, {}});
    // Colour files of both fusions, as the cache writer leaves them.
    for (const char* name : {"frame_000_0000.img", "frame_001_0000.img", "frame_001_0011.img"})
      qn_test::WriteBytes(folder.Join(std::string("cache/") + name), "jpeg");

    engine.rollbackStart();
    for (int i = 0; i < c.undos; ++i) ASSERT_TRUE(engine.rollbackOneFragment());
    for (int i = 0; i < c.redos; ++i) ASSERT_TRUE(engine.recoverOneFragment());
    ASSERT_TRUE(engine.rollbackEnd());
    EXPECT_EQ(Probe::undoSteps(engine), 0u);
    EXPECT_FALSE(engine.recoverOneFragment());

    ASSERT_EQ(Probe::fusions(engine).size(), c.fusionsLeft);
    EXPECT_EQ(FragmentsWithData(a), c.aKept);
    EXPECT_TRUE(fs::exists(folder.Join("cache/frame_000_0000.img")));
    if (c.fusionsLeft == 2) {
      EXPECT_EQ(FragmentsWithData(b), c.bKept);
      EXPECT_TRUE(fs::exists(folder.Join("cache/frame_001_0011.img")));
      EXPECT_EQ(Probe::globalFrames(engine).size(), 1u);
    } else {
      // The removed fusion's id goes to the next new fusion: its colour files go with it, and
      // global-fusion frames no longer point at it.
      EXPECT_FALSE(fs::exists(folder.Join("cache/frame_001_0000.img")));
      EXPECT_FALSE(fs::exists(folder.Join("cache/frame_001_0011.img")));
      EXPECT_TRUE(Probe::globalFrames(engine).empty());
    }
    Probe::globalFrames(engine).clear();
  }
}

// Frames queued during an undo phase are released by the commit, so the pool does not grow
// from one phase to the next.
TEST_F(SLAMManagerUndo, CommitReleasesQueuedFramesAndTheInputCache) {
  engine.closeFramePreloadQueue();
  size_t poolSize = 0;
  for (int phase = 0; phase < 4; ++phase) {
    std::vector<QN::FramePoolElement*> queued;
    for (int i = 0; i < 3; ++i) queued.push_back(Probe::queueParsed(engine, new RIR::PointCloud()));
    engine.addInputCache(phase, new RIR::PointCloud(), false, nullptr);
    engine.rollbackStart();
    EXPECT_TRUE(engine.rollbackEnd());
    EXPECT_EQ(QN::SLAMManagerProbe::parsedQueued(engine), 0u);
    EXPECT_TRUE(QN::SLAMManagerProbe::inputCache(engine).empty());
    for (QN::FramePoolElement* e : queued) {
      EXPECT_FALSE(e->mInUse);
      EXPECT_EQ(e->mPointCloud, nullptr);
    }
    if (phase == 0) poolSize = QN::SLAMManagerProbe::pool(engine).size();
    EXPECT_EQ(QN::SLAMManagerProbe::pool(engine).size(), poolSize);
  }
}

}  // namespace

namespace {

// Texturing reads the frames global fusion accepted; once a commit removed one of their
// fusions it finds none until a new global fusion, instead of reading a deleted fusion.
TEST_F(SLAMManagerUndo, TexturingAfterACommitThatRemovedAFusionFindsNoFrames) {
  Fusion* a = AddFusion(0);
  Fusion* b = AddFusion(20);
  for (int i = 0; i < 12; i += 4) {
    Probe::globalFrames(engine).push_back({a, i, {}});
    Probe::globalFrames(engine).push_back({b, i, {}});
  }
  auto* mesh = new RIR::TriMesh(true, false, false);
  mesh->InsertVertex(RIR::Vector3(0, 0, 400));
  mesh->InsertVertex(RIR::Vector3(10, 0, 400));
  mesh->InsertVertex(RIR::Vector3(0, 10, 400));
  mesh->InsertTriangle(0, 1, 2);
  Probe::setFinalMesh(engine, mesh);

  engine.rollbackStart();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine.rollbackOneFragment());
  ASSERT_TRUE(engine.rollbackEnd());
  ASSERT_EQ(Probe::fusions(engine).size(), 1u);
  EXPECT_TRUE(Probe::globalFrames(engine).empty());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.generateTexture());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Gen Texture frame empty!"),
            std::string::npos);
}

}  // namespace
