#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/resources/ResourcesFolder.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

// Closing the application, going back to the preview or starting a new project while a
// post-scan worker is busy: no deadlock, and the engine outlives every call a worker makes.

namespace {

using Clock = std::chrono::steady_clock;
using Status = KrProcessor::Status;
using namespace std::chrono_literals;

constexpr int kFuseFailed = 0x10000002, kMeshFailed = 0x10000012, kTextureFailed = 0x10000022;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs work, ending the test program when it does not return in time: a deadlock would
// otherwise hang the run (generous for sanitizer builds).
void Within(std::chrono::seconds limit, const char* what, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cond.wait_for(lock, limit, [&] { return done; })) {
      std::fprintf(stderr, "%s did not return within %lld s: deadlock\n", what,
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
  work();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cond.notify_all();
  watchdog.join();
}

enum class Step { kFuse, kMesh, kTexture };
const char* Name(Step step) {
  return step == Step::kFuse ? "fuse" : step == Step::kMesh ? "mesh" : "texture";
}
Status EndStatus(Step step) {
  return step == Step::kFuse ? KrProcessor::kFused
         : step == Step::kMesh ? KrProcessor::kMeshed
                               : KrProcessor::kTextured;
}
int FailureTip(Step step) {
  return step == Step::kFuse ? kFuseFailed : step == Step::kMesh ? kMeshFailed : kTextureFailed;
}

// A running processor with a ready view and a started project whose scripted engine records
// its calls into a log that outlives it.
struct Running {
  Running() : oldHome(qgetenv("HOME")) {
    qputenv("HOME", home.path().toUtf8());
    Platform::SetResourcesFolderOverride(resources.path().toStdString() + "/");
    view.ready = true;
    processor = std::make_unique<KrProcessor>(&pool);
    processor->bindViewPort(&view);
    processor->setParameterSaver([](const QString& folder) {
      SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    });
    processor->setEngineFactory([this] {
      auto* engine = new StandInEngine;
      logs.push_back(std::make_shared<StandInEngine::SharedLog>());
      engine->shareLog(logs.back());
      engine->finalCloud.reset(new RIR::PointCloud(false, false, false));
      engine->finalCloud->InsertPoint(RIR::Vector3(0, 0, 500));
      engine->finalMesh.reset(new RIR::TriMesh(false, false, false));
      engine->meshTexture.reset(new RIR::ImageInfo);
      this->engine = engine;
      return engine;
    });
    processor->init({}, [this](notify_object note, std::function<void()>) {
      if (note.code == notify_object::kProgress || note.code == notify_object::kDistance) return;
      std::lock_guard<std::mutex> lock(tipsMutex);
      tips.push_back(note.code);
    });
    processor->showTips(0);  // the last-tip memory is process-wide
  }
  ~Running() {
    processor.reset();
    Platform::SetResourcesFolderOverride("");
    qputenv("HOME", oldHome);
  }

  KrModel* Start(const QString& name) {
    return processor->start({{"mid", name},       {"method", "0"},     {"texture", "1"},
                             {"width", "640"},    {"height", "400"},   {"ir_width", "640"},
                             {"ir_height", "400"}, {"zmax", "8000"}});
  }
  bool Reached(Status status) {
    return WaitFor([&] { return processor->status() == status && !processor->isBusy(); });
  }
  // A started project taken up to the given step, which then runs held inside the engine.
  bool StartHeld(Step step) {
    if (!processor || !WaitFor([&] { return processor->status() == KrProcessor::kPreview; }))
      return false;
    if (Start("first") == nullptr) return false;
    if (step != Step::kFuse) {
      processor->fuse();
      if (!Reached(KrProcessor::kFused)) return false;
    }
    if (step == Step::kTexture) {
      processor->mesh(true);
      if (!Reached(KrProcessor::kMeshed)) return false;
    }
    engine->holdWork();
    if (step == Step::kFuse) processor->fuse();
    if (step == Step::kMesh) processor->mesh(true);
    if (step == Step::kTexture) processor->texture();
    return WaitFor([&] { return engine->working.load() == 1; });
  }
  bool SawTip(int code) {
    std::lock_guard<std::mutex> lock(tipsMutex);
    return std::find(tips.begin(), tips.end(), code) != tips.end();
  }
  // The first engine's calls ended with its deletion: nothing reached it afterwards.
  void ExpectFirstEngineDeletedLast() {
    ASSERT_FALSE(logs.empty());
    const std::vector<std::string> lines = logs.front()->copy();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "destroyed");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "destroyed"), 1);
  }

  QTemporaryDir home, resources;
  QByteArray oldHome;
  MemoryPool pool;
  RecordingView view;
  std::unique_ptr<KrProcessor> processor;
  StandInEngine* engine = nullptr;  // the newest (owned by the processor)
  std::vector<std::shared_ptr<StandInEngine::SharedLog>> logs;
  std::mutex tipsMutex;
  std::vector<int> tips;
};

const Step kSteps[] = {Step::kFuse, Step::kMesh, Step::kTexture};

TEST(KrProcessorPostScanThreads, ClosingDuringEachStepWaitsForItsWorker) {
  for (Step step : kSteps) {
    for (bool destroyOnly : {false, true}) {
      SCOPED_TRACE(std::string(Name(step)) + (destroyOnly ? " destroyed" : " stopped"));
      Running run;
      ASSERT_TRUE(run.StartHeld(step));
      if (destroyOnly) {
        Within(20s, "~KrProcessor", [&] { run.processor.reset(); });
        run.ExpectFirstEngineDeletedLast();
        continue;
      }
      Within(20s, "stop", [&] { run.processor->stop(); });
      EXPECT_FALSE(run.processor->isRunning());
      EXPECT_TRUE(run.engine->aborted());
      // The worker ended as after a failure, through its end status.
      EXPECT_EQ(run.engine->working.load(), 0);
      EXPECT_EQ(run.processor->status(), EndStatus(step));
      EXPECT_FALSE(run.processor->isBusy());
      EXPECT_TRUE(run.SawTip(FailureTip(step)));
      Within(20s, "~KrProcessor", [&] { run.processor.reset(); });
      run.ExpectFirstEngineDeletedLast();
    }
  }
}

TEST(KrProcessorPostScanThreads, RestartOrANewProjectRetiresTheWorkerBeforeTheEngineGoes) {
  enum class Op { kRestart, kStart };
  for (Op op : {Op::kRestart, Op::kStart}) {
    for (Step step : kSteps) {
      // The engine cannot stop a mesh or texture under way: the worker is waited for.
      for (bool abortable : {true, false}) {
        SCOPED_TRACE(std::string(op == Op::kRestart ? "restart " : "start ") + Name(step) +
                     (abortable ? "" : " not abortable"));
        Running run;
        ASSERT_TRUE(run.StartHeld(step));
        StandInEngine* first = run.engine;
        std::thread release;
        if (!abortable) {
          first->ignoreAbort = true;
          release = std::thread([first] {
            std::this_thread::sleep_for(100ms);
            first->releaseWork();
          });
        }
        const Status expected = op == Op::kRestart ? KrProcessor::kPreview : KrProcessor::kScanReady;
        Within(20s, "the entry point", [&] {
          if (op == Op::kRestart)
            run.processor->restart();
          else
            EXPECT_NE(run.Start("second"), nullptr);
        });
        if (release.joinable()) release.join();
        EXPECT_EQ(run.processor->status(), expected);
        EXPECT_FALSE(run.processor->isBusy());
        run.ExpectFirstEngineDeletedLast();
        // A retired worker does not set its end status over the new one.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(run.processor->status(), expected);
        if (op == Op::kStart) {
          // The new project works on.
          run.processor->fuse();
          EXPECT_TRUE(run.Reached(KrProcessor::kFused));
        }
      }
    }
  }
}

TEST(KrProcessorPostScanThreads, StopRacingTheEndOfAStep) {
  // The worker takes the lock for its end status while stop asks the engine to abort and the
  // processing thread polls progress: every order must end.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Running run;
    ASSERT_TRUE(run.Reached(KrProcessor::kPreview));
    ASSERT_NE(run.Start("race"), nullptr);
    const Step step = kSteps[round % 3];
    if (step != Step::kFuse) {
      run.processor->fuse();
      ASSERT_TRUE(run.Reached(KrProcessor::kFused));
    }
    if (step == Step::kTexture) {
      run.processor->mesh(false);
      ASSERT_TRUE(run.Reached(KrProcessor::kMeshed));
    }
    if (step == Step::kFuse) run.processor->fuse();
    if (step == Step::kMesh) run.processor->mesh(false);
    if (step == Step::kTexture) run.processor->texture();
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (round / 3)));
    Within(20s, "stop", [&] { run.processor->stop(); });
    EXPECT_EQ(run.processor->status(), EndStatus(step));
    Within(20s, "~KrProcessor", [&] { run.processor.reset(); });
    run.ExpectFirstEngineDeletedLast();
  }
}

TEST(KrProcessorPostScanThreads, CancelRacingTheEndOfAMeshOrTextureStep) {
  // A cancel from another thread while the step ends on its own: the step either completes
  // (it ended before the engine saw the request) or goes back to where it started, and in
  // both the project file agrees with the status.
  int cancelled = 0, completed = 0;
  for (int round = 0; round < 16; ++round) {
    const Step step = round % 2 ? Step::kTexture : Step::kMesh;
    SCOPED_TRACE(std::string(Name(step)) + " round " + std::to_string(round));
    Running run;
    ASSERT_TRUE(run.StartHeld(step));
    KrModel* model = run.processor->model();
    // From a cancel well before the release to one well after it.
    std::thread canceller([&run, round] {
      if (round >= 4) std::this_thread::sleep_for(std::chrono::microseconds(50 * (round - 4)));
      run.processor->cancel();
    });
    if (round < 4) std::this_thread::sleep_for(2ms);
    run.engine->releaseWork();
    canceller.join();
    const Status back = step == Step::kMesh ? KrProcessor::kFused : KrProcessor::kMeshed;
    ASSERT_TRUE(WaitFor([&] {
      const Status s = run.processor->status();
      return (s == back || s == EndStatus(step)) && !run.processor->isBusy();
    }));
    const bool wasCancelled = run.processor->status() == back;
    (wasCancelled ? cancelled : completed) += 1;
    const std::string mesh = run.processor->projectFile().getItem("mesh", "");
    if (step == Step::kMesh) {
      EXPECT_EQ(mesh.empty(), wasCancelled) << mesh;
      EXPECT_EQ(model->meshed, !wasCancelled);
    } else {
      EXPECT_EQ(mesh.find("_tex") == std::string::npos, wasCancelled) << mesh;
      EXPECT_TRUE(model->meshed);
    }
    Within(20s, "stop", [&] { run.processor->stop(); });
  }
  std::printf("cancelled %d, completed %d\n", cancelled, completed);
}

TEST(KrProcessorPostScanThreads, ExportAndUndoWhileTheProcessingThreadDraws) {
  Running run;
  ASSERT_TRUE(run.Reached(KrProcessor::kPreview));
  KrModel* model = run.Start("draw");
  ASSERT_NE(model, nullptr);
  run.processor->resume();
  run.processor->pause();
  for (int i = 0; i < 5; ++i) run.processor->undo();
  run.processor->redo();
  ASSERT_TRUE(WaitFor([&] {
    return run.engine->count("rollbackOneFragment") + run.engine->count("recoverOneFragment") == 6;
  }));
  run.processor->fuse();
  ASSERT_TRUE(run.Reached(KrProcessor::kFused));
  EXPECT_EQ(run.engine->count("rollbackEnd"), 1);
  run.processor->mesh(true);
  ASSERT_TRUE(run.Reached(KrProcessor::kMeshed));
  run.processor->texture();
  ASSERT_TRUE(run.Reached(KrProcessor::kTextured));
  const std::string out = run.home.path().toStdString() + "/out.obj";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.processor->saveTo(out.c_str()));
}

}  // namespace
