#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

using Probe = KrProcessorProbe;
using Calls = std::vector<std::string>;

ChunkNode* Node(MemoryPool& pool, int kind, int timestamp) {
  ChunkNode* n = pool.myMalloc(16);
  n->kind = kind;
  n->timestamp = timestamp;
  n->width = n->height = 0;
  n->size = 0;
  return n;
}

// A depth node of width x height samples, all `value` (and the last one `last`).
ChunkNode* DepthNode(MemoryPool& pool, int width, int height, uint16_t value, uint16_t last) {
  ChunkNode* n = pool.myMalloc(2 * width * height);
  n->kind = 1;
  n->width = width;
  n->height = height;
  n->size = 2ull * width * height;
  auto* samples = reinterpret_cast<uint16_t*>(n->data);
  for (int i = 0; i < width * height; ++i) samples[i] = value;
  samples[width * height - 1] = last;
  return n;
}

TEST(KrProcessorIntake, PairingCases) {
  struct Case {
    const char* name;
    int mode;
    bool colourOn;
    std::vector<int> depth, colour;  // time stamps, oldest first
    bool ready;
    int depthOut, colourOut;          // time stamps taken, -1 for none
    size_t depthLeft, colourLeft;
  };
  const Case cases[] = {
      {"nearest within the window", 0, true, {1000}, {920, 970, 1020, 1090}, true, 1000, 1020,
       0, 1},
      {"colour all 60 or more older", 0, true, {1000}, {900, 940}, false, -1, -1, 1, 0},
      {"oldest colour 60 newer", 0, true, {1000}, {1060, 1100}, false, -1, -1, 0, 2},
      {"newest with newest", -1, true, {1, 2, 3}, {10, 20, 30, 40, 50}, true, 3, 50, 0, 0},
      {"device stamps need 5 colour frames", 1, true, {1000}, {990, 995, 1000, 1005}, false,
       -1, -1, 1, 4},
      // Device stamps tell that the depth frame's partner may still come: every colour frame
      // is older. It waits for it rather than take 950, although 950 is within the window.
      {"device stamps: every colour frame older, the depth frame waits", 1, true, {1000},
       {910, 920, 930, 940, 950}, false, -1, -1, 1, 5},
      {"mode 2 keeps queued depth frames", 2, true, {1000, 1010, 1020}, {1005, 1030}, true,
       1000, 1005, 2, 1},
      // The wait ends for the oldest of a full depth queue, which the next depth frame would
      // push out: it pairs with what came. Mode 1 takes it, not the newest, whose partner
      // 967 is not.
      {"mode 2: a full depth queue ends the wait", 2, true, {1000, 1033, 1066}, {934, 967}, true,
       1000, 967, 2, 0},
      {"mode 1: a full depth queue ends the wait of the oldest", 1, true, {1000, 1033, 1066},
       {835, 868, 901, 934, 967}, true, 1000, 967, 2, 0},
      // Mode 1 takes the newest depth frame whose partner came; a newer one waits for its own.
      {"mode 1: the newest depth frame with its partner", 1, true, {1000, 1033, 1066},
       {901, 934, 967, 1000, 1033}, true, 1033, 1033, 1, 0},
      {"colour off: the newest depth frame alone", 0, false, {1000, 1010}, {}, true, 1010, -1,
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPool pool;
    KrProcessor processor(&pool);
    Probe::setColourOn(processor, c.colourOn);
    Probe::setTimestampMode(processor, c.mode);
    for (int t : c.depth) Probe::queueDepth(processor, Node(pool, 1, t));
    for (int t : c.colour) Probe::queueColour(processor, Node(pool, 0, t));
    const long made = static_cast<long>(c.depth.size() + c.colour.size());

    ChunkNode* depth = nullptr;
    ChunkNode* colour = nullptr;
    EXPECT_EQ(Probe::fetchFrame(processor, &depth, &colour), c.ready);
    EXPECT_EQ(depth ? depth->timestamp : -1, c.depthOut);
    EXPECT_EQ(colour ? colour->timestamp : -1, c.colourOut);
    const long taken = (depth ? 1 : 0) + (colour ? 1 : 0);
    const size_t left = Probe::queuedFrames(processor);
    EXPECT_EQ(left, c.depthLeft + c.colourLeft);
    // Every node is queued, handed out or back in the pool.
    EXPECT_EQ(pool.idleCount(0) + taken + static_cast<long>(left), made);
    pool.myFree(depth);
    pool.myFree(colour);
  }
}

// With device stamps a depth frame often comes before the colour frame of its stamp, with the
// colour frame a slot before it queued already: it waits for its own (a hand-paced scan
// projected colour images taken a slot, 1.5 degrees at 45 degrees a second, from their depth
// frames).
TEST(KrProcessorIntake, ADepthFrameWaitsForTheColourFrameOfItsStamp) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    MemoryPool pool;
    KrProcessor processor(&pool);
    Probe::setColourOn(processor, true);
    Probe::setTimestampMode(processor, mode);
    for (int t : {835, 868, 901, 934, 967}) Probe::queueColour(processor, Node(pool, 0, t));
    Probe::queueDepth(processor, Node(pool, 1, 1000));
    ChunkNode* depth = nullptr;
    ChunkNode* colour = nullptr;
    EXPECT_FALSE(Probe::fetchFrame(processor, &depth, &colour));
    EXPECT_EQ(depth, nullptr);
    EXPECT_EQ(colour, nullptr);
    EXPECT_EQ(Probe::queuedFrames(processor), 6u);

    Probe::queueColour(processor, Node(pool, 0, 1000));
    ASSERT_TRUE(Probe::fetchFrame(processor, &depth, &colour));
    ASSERT_NE(depth, nullptr);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(depth->timestamp, 1000);
    EXPECT_EQ(colour->timestamp, 1000);
    EXPECT_EQ(Probe::queuedFrames(processor), 0u);
    EXPECT_EQ(pool.idleCount(0), 5);  // the older colour frames went back
    pool.myFree(depth);
    pool.myFree(colour);
  }
}

TEST(KrProcessorIntake, QueuesKeepTheNewestThreeDepthAndEightColourFrames) {
  MemoryPool pool;
  KrProcessor processor(&pool);
  // Nodes are made first: a node returned to the pool would be handed out again.
  auto make = [&](int count, int kind, int stamp) {
    std::vector<ChunkNode*> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(Node(pool, kind, stamp + i));
    return nodes;
  };
  for (ChunkNode* n : make(5, 1, 0)) processor.post(n);  // not running: all go back
  EXPECT_EQ(pool.idleCount(0), 5);
  EXPECT_EQ(Probe::queuedFrames(processor), 0u);

  Probe::setRunning(processor, true);
  const auto depthNodes = make(5, 2, 0);
  const auto colourNodes = make(11, 0, 100);
  for (ChunkNode* n : depthNodes) processor.post(n);
  for (ChunkNode* n : colourNodes) processor.post(n);
  EXPECT_EQ(Probe::queuedFrames(processor), 3u + 8u);
  EXPECT_EQ(pool.idleCount(0), 5);  // 2 depth and 3 colour frames went back
  // The newest stay: mode -1 pairs the newest of each.
  Probe::setTimestampMode(processor, -1);
  ChunkNode* depth = nullptr;
  ChunkNode* colour = nullptr;
  EXPECT_TRUE(Probe::fetchFrame(processor, &depth, &colour));
  EXPECT_EQ(depth->timestamp, 4);
  EXPECT_EQ(colour->timestamp, 110);
  pool.myFree(depth);
  pool.myFree(colour);
  Probe::setRunning(processor, false);
}

TEST(KrProcessorIntake, ColourFramesShowTheBackgroundWhileItIsOn) {
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor(&pool);
  processor.bindViewPort(&view);
  processor.imageRotated = true;
  Probe::setRunning(processor, true);
  ChunkNode* colour = Node(pool, 0, 1);
  colour->width = 4;
  colour->height = 2;
  colour->data[0] = 7;
  processor.post(colour);
  Probe::setBackgroundEnabled(processor, false);
  processor.post(Node(pool, 0, 2));
  EXPECT_EQ(view.calls(), Calls{"showBackgroundImage(4,2,1)"});
  EXPECT_EQ(view.backgroundSum.load(), 7);
  Probe::setRunning(processor, false);
}

TEST(KrProcessorIntake, DistanceIsNotifiedForEveryDepthFrameThatHoldsItsSize) {
  MemoryPool pool;
  KrProcessor processor(&pool);
  std::vector<std::pair<int, long>> notes;
  Probe::setNotify(processor, [&](notify_object n, std::function<void()>) {
    notes.emplace_back(n.code, static_cast<long>(n.value));
  });
  processor.post(DepthNode(pool, 40, 30, 2500, 2500));  // zmax 0: every sample is too far
  processor.init({{"zmax", "400"}}, nullptr);            // (init replaces the callback)
  processor.stop();
  Probe::setNotify(processor, [&](notify_object n, std::function<void()>) {
    notes.emplace_back(n.code, static_cast<long>(n.value));
  });
  processor.post(DepthNode(pool, 40, 30, 2500, 2500));  // after stop: still notified
  ChunkNode* claimsMore = DepthNode(pool, 40, 30, 2500, 2500);
  claimsMore->height = 300;  // a size its data does not hold: no distance read from it
  processor.post(claimsMore);
  EXPECT_EQ(notes, (std::vector<std::pair<int, long>>{{notify_object::kDistance, 0},
                                                      {notify_object::kDistance, 250}}));
  EXPECT_EQ(Probe::queuedFrames(processor), 0u);
}

struct ScanningFixture : ::testing::Test {
  ScanningFixture() {
    Probe::installEngine(processor, engine);
    Probe::setNotify(processor, [this](notify_object n, std::function<void()>) {
      tips.push_back(n.code);
    });
    Probe::setDepthSize(processor, 4, 3);
    processor.showTips(0x7777);  // a known last code for the suppression rule
    tips.clear();
  }
  MemoryPool pool;
  KrProcessor processor{&pool};
  StandInEngine* engine = new StandInEngine;
  std::vector<int> tips;
};

TEST_F(ScanningFixture, FramesGoToThePreloadQueue) {
  ChunkNode* colour = Node(pool, 0, 1030);
  colour->width = 8;
  colour->height = 6;
  colour->size = 144;
  struct Case {
    bool colourOn;
    int mode;
    bool accept;
    uint16_t last;
    Calls calls;
    std::vector<int> tips;
    int frames;
  };
  const Case cases[] = {
      {true, 1, true, 5, {"setImageInfo(8,6,3)", "addDepthFrameToPreloadQueue(12,144,30)"}, {}, 1},
      {true, 0, true, 5, {"setImageInfo(8,6,3)", "addDepthFrameToPreloadQueue(12,144,0)"}, {}, 2},
      {false, 1, true, 5, {"addDepthFrameToPreloadQueue(12,-1,0)"}, {}, 3},
      {false, 0, false, 5, {"addDepthFrameToPreloadQueue(12,-1,0)"}, {0x10001}, 3},
      {false, 0, true, 0xFFFF, {}, {0x10008}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.empty() ? "unsteady" : c.calls.back());
    Probe::setColourOn(processor, c.colourOn);
    Probe::setTimestampMode(processor, c.mode);
    engine->acceptFrames = c.accept;
    engine->clearCalls();
    tips.clear();
    ChunkNode* depth = DepthNode(pool, 4, 3, 1000, c.last);
    depth->timestamp = 1000;
    Probe::onReceiveData(processor, depth, colour);
    EXPECT_EQ(engine->calls(), c.calls);
    EXPECT_EQ(tips, c.tips);
    EXPECT_EQ(Probe::flags(processor).frameCount, c.frames);
    pool.myFree(depth);
  }
  pool.myFree(colour);
}

// The engine times a frame by the device's stamp when the device stamps its frames (any time
// stamp mode but 0), a stamp past the wrap of its 32-bit clock included, through the preload
// queue and in step with the scan alike; else the queue times it by its arrival.
TEST_F(ScanningFixture, TheDepthFramesStampGoesToTheEngineWhenTheDeviceStamps) {
  Probe::setColourOn(processor, false);
  uint16_t value = 1000;
  for (bool inStep : {false, true}) {
    processor.setSynchronousRegistration(inStep);
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(inStep ? "in step, mode " : "queue, mode ") +
                   std::to_string(mode));
      Probe::setTimestampMode(processor, mode);
      engine->clearCalls();
      // Another frame each time: in step the same frame sent again is not taken twice.
      ChunkNode* depth = DepthNode(pool, 4, 3, value, value);
      ++value;
      depth->timestamp = -5;
      Probe::onReceiveData(processor, depth, nullptr);
      EXPECT_EQ(engine->count("addDepthFrame(12,-1,0)"), inStep ? 1 : 0);
      const std::optional<int32_t> expected =
          mode == 0 ? std::nullopt : std::optional<int32_t>(-5);
      EXPECT_EQ(engine->depthStamps(), std::vector<std::optional<int32_t>>{expected});
      pool.myFree(depth);
    }
  }
}

TEST_F(ScanningFixture, DepthFramesOfAnotherSizeAreNotUsed) {
  Probe::changeStatus(processor, 3);
  Probe::setFeeding(processor, true);
  engine->clearCalls();
  ChunkNode* wide = DepthNode(pool, 5, 3, 1000, 1000);
  ChunkNode* fitting = DepthNode(pool, 4, 3, 1000, 1000);
  ChunkNode* shortNode = DepthNode(pool, 4, 3, 1000, 1000);
  shortNode->size = 10;
  for (ChunkNode* n : {wide, fitting}) {
    Probe::queueDepth(processor, n);
    Probe::runPass(processor);
  }
  EXPECT_EQ(engine->calls(), (Calls{"isProcessing", "addDepthFrameToPreloadQueue(12,-1,0)",
                                    "addOnePointCloudFromQueue", "process"}));
  EXPECT_EQ(Probe::queuedFrames(processor), 0u);
  Probe::queueDepth(processor, shortNode);
  Probe::runPass(processor);
  EXPECT_EQ(engine->count("addDepthFrameToPreloadQueue(12,-1,0)"), 1);
  EXPECT_EQ(pool.idleCount(0), 3);  // every node went back
}

// In step with a scanner that waits for the scan: each new frame goes to the engine's
// synchronous entry, never to the preload queue, and its outcome is drawn in the same pass (a
// refused registration is a frame taken, told by its own tip); the same frame sent again is
// not taken twice, another one is, and a new scan takes any frame.
TEST_F(ScanningFixture, InStepEachNewFrameRegistersOnceInItsPass) {
  processor.setSynchronousRegistration(true);
  Probe::changeStatus(processor, KrProcessor::kScanning);
  Probe::setFeeding(processor, true);
  engine->acceptFrames = false;
  engine->result = 9;
  engine->lastCloud = std::make_unique<RIR::PointCloud>();
  const struct {
    uint16_t value;
    bool taken;
  } steps[] = {{1000, true}, {1000, false}, {1200, true}, {1000, true}, {1000, false}};
  int frames = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.value);
    engine->clearCalls();
    Probe::queueDepth(processor, DepthNode(pool, 4, 3, s.value, s.value));
    Probe::runPass(processor);
    frames += s.taken ? 1 : 0;
    EXPECT_EQ(engine->count("addDepthFrame(12,-1,0)"), s.taken ? 1 : 0);
    EXPECT_EQ(engine->count("addDepthFrameToPreloadQueue(12,-1,0)"), 0);
    EXPECT_EQ(engine->count("addOnePointCloudFromQueue"), 0);
    EXPECT_EQ(engine->count("getLastRegistedPointCloud"), s.taken ? 1 : 0);
    EXPECT_EQ(Probe::flags(processor).frameCount, frames);
  }
  EXPECT_EQ(tips, std::vector<int>{0x10006});

  Probe::changeStatus(processor, KrProcessor::kScanReady);
  Probe::changeStatus(processor, KrProcessor::kScanning);
  Probe::setFeeding(processor, true);
  engine->clearCalls();
  Probe::queueDepth(processor, DepthNode(pool, 4, 3, 1000, 1000));
  Probe::runPass(processor);
  EXPECT_EQ(engine->count("addDepthFrame(12,-1,0)"), 1);
}

std::vector<std::string> gIntakeLog;  // warnings of the intake, one test at a time

void CaptureIntakeWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gIntakeLog.push_back(text.toStdString());
}

// Colour on and no colour frame reaching the processor (the device drops colour frames that do
// not decode): at the bound the stall is told once, in the log and by a tip; the live view
// then goes on with depth alone, a scan waits for colour. A pair ends the stall and clears the
// tip, so the next stall is told again.
TEST_F(ScanningFixture, ColourStallIsToldOnceAndTheLiveViewGoesOnWithDepth) {
  struct Case {
    const char* name;
    int status;
    bool depthAlone;
  };
  const Case cases[] = {{"preview", KrProcessor::kPreview, true},
                        {"scan ready", KrProcessor::kScanReady, true},
                        {"scanning", KrProcessor::kScanning, false}};
  constexpr int kBound = KrProcessor::kColourStallDepthFrames;
  Probe::setRunning(processor, true);
  Probe::setColourOn(processor, true);
  Probe::setTimestampMode(processor, 0);
  auto messages = [this] {
    std::vector<int> out;
    for (int code : tips)
      if (code != notify_object::kDistance) out.push_back(code);
    return out;
  };
  int stamp = 0;
  auto post = [&](int kind) {
    ChunkNode* n = kind == 0 ? Node(pool, 0, stamp) : DepthNode(pool, 4, 3, 1000, 1000);
    n->timestamp = stamp;
    processor.post(n);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe::changeStatus(processor, c.status);
    tips.clear();
    gIntakeLog.clear();
    QtMessageHandler previous = qInstallMessageHandler(CaptureIntakeWarning);
    int firstTaken = -1, taken = 0;
    for (int i = 1; i <= 2 * kBound; ++i) {
      stamp += 33;
      post(1);
      ChunkNode* depth = nullptr;
      ChunkNode* colour = nullptr;
      if (!Probe::fetchFrame(processor, &depth, &colour)) continue;
      EXPECT_EQ(colour, nullptr);
      if (firstTaken < 0) firstTaken = i;
      ++taken;
      pool.myFree(depth);
    }
    EXPECT_EQ(firstTaken, c.depthAlone ? kBound : -1);
    EXPECT_EQ(taken, c.depthAlone ? kBound + 1 : 0);
    EXPECT_EQ(messages(), std::vector<int>{KrProcessor::kTipNoColour});
    ASSERT_EQ(gIntakeLog.size(), 1u);
    EXPECT_NE(gIntakeLog[0].find("no colour frame paired with the last 20 depth frames"),
              std::string::npos)
        << gIntakeLog[0];

    // Colour again: the next depth frame pairs, the tip is cleared and the log says so.
    post(0);
    stamp += 10;
    post(0);
    stamp += 5;
    post(1);
    ChunkNode* depth = nullptr;
    ChunkNode* colour = nullptr;
    ASSERT_TRUE(Probe::fetchFrame(processor, &depth, &colour));
    EXPECT_NE(colour, nullptr);
    pool.myFree(depth);
    pool.myFree(colour);
    qInstallMessageHandler(previous);
    EXPECT_EQ(messages(), (std::vector<int>{KrProcessor::kTipNoColour, 0}));
    EXPECT_EQ(gIntakeLog.size(), 2u);
    processor.clearQueueData();
  }
  Probe::setRunning(processor, false);
}

TEST_F(ScanningFixture, AddFrameTurnsTheResultIntoATip) {
  const uint16_t samples[12] = {};
  const struct {
    int result;
    std::vector<int> tips;
    int frames;
  } cases[] = {{9, {0x10006}, 0}, {5, {0x10008}, 0}, {0, {}, 1}, {7, {}, 1}};
  for (const auto& c : cases) {
    tips.clear();
    engine->result = c.result;
    processor.addFrame(samples, 12, nullptr, 0, 0, 0, 3);
    EXPECT_EQ(tips, c.tips) << c.result;
    EXPECT_EQ(Probe::flags(processor).frameCount, c.frames) << c.result;
  }
  engine->clearCalls();
  processor.addFrame2(samples, 12, nullptr, 0, 0, 0, 3, 0);
  EXPECT_EQ(engine->calls(), Calls{"addDepthFrameToPreloadQueue(12,-1,0)"});
}

// A parameter folder of the simulated scanner, removed afterwards.
struct CalibrationFolder {
  CalibrationFolder() {
    char name[] = "/tmp/orvane_calib_XXXXXX";
    path = ::mkdtemp(name);
    EXPECT_TRUE(SIM::WriteCalibrationFiles(path, rig));
  }
  ~CalibrationFolder() {
    for (const char* f : {"Pl.bin", "Prgb.bin", "LC_RT.bin", "Distort.bin", "Q.bin",
                          "mapparamL.bin", "mapparamR.bin"})
      std::remove((path + "/" + f).c_str());
    ::rmdir(path.c_str());
  }
  void write(const char* name, const std::string& bytes) {
    std::ofstream(path + "/" + name, std::ios::binary) << bytes;
  }
  std::string path;
  SIM::ScannerRig rig;
};

TEST(KrProcessorCalibration, RecordsExtrinsicAndViewProjection) {
  CalibrationFolder folder;
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor(&pool);
  processor.bindViewPort(&view);
  auto* engine = new StandInEngine;
  Probe::installEngine(processor, engine);

  EXPECT_TRUE(processor.loadMatrixData(folder.path, 320, 200));
  const auto c = Probe::calibration(processor);
  EXPECT_EQ(engine->calls(), Calls{"setCalibrationSize(640,400)"});
  EXPECT_EQ(view.calls(), Calls{"setCameraInfo(520,320,520,240,640,480)"});
  // The depth intrinsics follow the requested size.
  EXPECT_EQ(c.pl.width, 320);
  EXPECT_EQ(c.pl.height, 200);
  EXPECT_FLOAT_EQ(c.pl.K[0], 240.0f);
  EXPECT_FLOAT_EQ(c.pl.K[5], 100.0f);
  // Extrinsic = R x T: the rotation block is R, the last column R t; the view form is its
  // transpose.
  ASSERT_EQ(c.extrinsic.size(), 16u);
  for (int i = 0; i < 3; ++i) {
    double rt = 0;
    for (int j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(c.extrinsic[4 * i + j], c.rt.R[3 * i + j]);
      rt += static_cast<double>(c.rt.R[3 * i + j]) * c.rt.T[j];
    }
    EXPECT_NEAR(c.extrinsic[4 * i + 3], rt, 1e-9);
  }
  EXPECT_DOUBLE_EQ(c.extrinsic[15], 1.0);
  for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(c.extrinsicView[i], c.extrinsic[(i % 4) * 4 + i / 4]);
}

TEST(KrProcessorCalibration, ShortMissingOrZeroPlBinIsNotUsable) {
  CalibrationFolder folder;
  MemoryPool pool;
  KrProcessor processor(&pool);
  ASSERT_TRUE(processor.loadMatrixData(folder.path, 640, 400));
  const float fx = Probe::calibration(processor).pl.K[0];

  folder.write("Pl.bin", std::string(20, '\x01'));  // short: the record stays as it was
  EXPECT_FALSE(processor.loadMatrixData(folder.path, 640, 400));
  EXPECT_FLOAT_EQ(Probe::calibration(processor).pl.K[0], fx);

  std::remove((folder.path + "/Pl.bin").c_str());
  EXPECT_FALSE(processor.loadMatrixData(folder.path, 640, 400));

  folder.write("Pl.bin", std::string(40, '\0'));
  EXPECT_FALSE(processor.loadMatrixData(folder.path, 640, 400));
}

}  // namespace
