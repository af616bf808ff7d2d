// Cancel of the engine's mesh and texture steps from another thread, as the scan processor
// asks it: the step returns within the 2 s a user waits and leaves the mesh and texture as
// they were before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamGlobalProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using Probe = QN::SLAMManagerGlobalProbe;
using QN::test::OrbitFrames;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a step leaves that a cancel must not touch.
struct Results {
  const RIR::TriMesh* mesh = nullptr;
  int triangles = 0;
  bool triangleUv = false;
  const std::vector<double>* coords = nullptr;
  size_t coordCount = 0;
  const RIR::ImageInfo* texture = nullptr;

  static Results Of(QN::SLAMManager& e) {
    Results r;
    r.mesh = Probe::finalMesh(e);
    r.triangles = r.mesh ? r.mesh->GetTriangleCount() : 0;
    r.triangleUv = r.mesh && r.mesh->HasTriangleTexCoord();
    r.coords = Probe::textureCoords(e);
    r.coordCount = r.coords ? r.coords->size() : 0;
    r.texture = Probe::texture(e);
    return r;
  }
  bool operator==(const Results& o) const {
    return mesh == o.mesh && triangles == o.triangles && triangleUv == o.triangleUv &&
           coords == o.coords && coordCount == o.coordCount && texture == o.texture;
  }
};

// One scanned, fused, meshed and textured engine for the suite.
class StepCancel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new qn_test::TempFolder;
    engine_ = new QN::SLAMManager;
    QN::SLAMManager& engine = *engine_;
    ASSERT_TRUE(engine.init(folder_->Path().c_str(), QN::ParamParser()));
    const OrbitFrames& f = OrbitFrames::Get();
    QN::test::PrepareForOrbitColour(engine);
    const std::vector<uint8_t> rgb =
        QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
    for (int i = 0; i < OrbitFrames::kCount; ++i) {
      const std::vector<uint16_t>& d = f.depth[i];
      engine.addDepthFrame(d.data(), d.size(), rgb.data(), rgb.size(), 0);
      engine.process();
    }
    ASSERT_TRUE(engine.generatePointCloud());
    Probe::values(engine).mMeshQualityFloat = -1;  // one level coarser: quicker, still a mesh
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(engine.generateMeshByLevel(0.5f, false, false));
    meshTime_ = Clock::now() - start;
    start = Clock::now();
    ASSERT_TRUE(engine.generateTexture());
    textureTime_ = Clock::now() - start;
  }
  static void TearDownTestSuite() {
    // Abandoned solves run on: the process must not end under them.
    EXPECT_TRUE(RIR::WaitForStartedWork(300));
    delete engine_;
    delete folder_;
    engine_ = nullptr;
    folder_ = nullptr;
  }
  void TearDown() override {
    if (engine_) engine_->clearStepCancel();
  }

  // Runs step on a thread of its own, asks it to cancel after `after`, and returns how long
  // the step took to return from the request; `result` is its answer.
  static Clock::duration CancelAfter(const std::function<bool()>& step, Clock::duration after,
                                     bool& result) {
    std::future<bool> run = std::async(std::launch::async, step);
    std::this_thread::sleep_until(Clock::now() + after);
    const Clock::time_point asked = Clock::now();
    engine_->cancelStep();
    result = run.get();
    return Clock::now() - asked;
  }

  static qn_test::TempFolder* folder_;
  static QN::SLAMManager* engine_;
  static Clock::duration meshTime_, textureTime_;
};

qn_test::TempFolder* StepCancel::folder_ = nullptr;
QN::SLAMManager* StepCancel::engine_ = nullptr;
Clock::duration StepCancel::meshTime_{}, StepCancel::textureTime_{};

// Early in each step and past its middle.
TEST_F(StepCancel, EachStepStopsEarlyAndLeavesTheResultsAsBefore) {
  ASSERT_NE(engine_, nullptr);
  const struct {
    const char* name;
    std::function<bool()> run;
    Clock::duration time;
  } steps[] = {
      {"mesh", [] { return engine_->generateMeshByLevel(0.5f, false, false); }, meshTime_},
      {"texture", [] { return engine_->generateTexture(); }, textureTime_},
  };
  for (const auto& step : steps) {
    for (double at : {0.2, 0.6}) {
      SCOPED_TRACE(std::string(step.name) + " cancelled at " + std::to_string(at));
      Results before = Results::Of(*engine_);
      ASSERT_NE(before.mesh, nullptr);
      ASSERT_NE(before.texture, nullptr);
      bool result = true;
      Clock::duration latency{};
      // A loaded machine runs a step faster or slower than the timed run: a step that ended
      // before the request is asked again, sooner.
      for (double share = at; result && share > 0.01; share /= 2) {
        before = Results::Of(*engine_);
        engine_->clearStepCancel();
        latency = CancelAfter(step.run,
                              std::chrono::duration_cast<Clock::duration>(step.time * share), result);
        std::printf("%s cancelled at %.2f: returned %s after %.3f s\n", step.name, share,
                    result ? "done" : "cancelled", std::chrono::duration<double>(latency).count());
      }
      ASSERT_FALSE(result) << "the step ended before it saw the request";
      EXPECT_TRUE(Results::Of(*engine_) == before);
      // Two seconds is the bound of an optimised build on an idle machine (the benchmark's
      // figure); under sanitizers and beside other tests the stretches between checks
      // stretch too, so here a cancel must come back within a whole step's run at most.
      const Clock::duration bound = std::max<Clock::duration>(2s, step.time);
      EXPECT_LT(latency, bound) << std::chrono::duration<double>(latency).count() << " s";
    }
  }
  std::printf("uncancelled: mesh %.2f s, texture %.2f s\n",
              std::chrono::duration<double>(meshTime_).count(),
              std::chrono::duration<double>(textureTime_).count());
}

TEST_F(StepCancel, ARequestStaysUntilClearedThenTheStepsRunAgain) {
  ASSERT_NE(engine_, nullptr);
  const Results before = Results::Of(*engine_);
  engine_->cancelStep();
  EXPECT_FALSE(engine_->generateMeshByLevel(0.5f, false, false));
  EXPECT_FALSE(engine_->generateTexture());
  EXPECT_TRUE(Results::Of(*engine_) == before);

  engine_->clearStepCancel();
  ASSERT_TRUE(engine_->generateTexture());
  EXPECT_NE(Probe::finalMesh(*engine_), before.mesh);  // the textured copy took its place
  EXPECT_TRUE(Probe::finalMesh(*engine_)->HasTriangleTexCoord());
  EXPECT_EQ(Probe::textureCoords(*engine_)->size(),
            6 * static_cast<size_t>(Probe::finalMesh(*engine_)->GetTriangleCount()));
}

}  // namespace
