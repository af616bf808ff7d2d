#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <osg/Material>

#include "device/pool/MemoryPool.h"
#include "geometry/foundation/PointCloud.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrProcessor.h"
#include "processor/detail/ProcessorColors.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using Probe = KrProcessorProbe;
using Strings = std::vector<std::string>;
constexpr int kW = 640, kH = 400;

// A tilted wall at about 600 mm in depth units of 0.1 mm, followed (kind 2) by two infrared
// planes of the same size; bytes overrides the node's size.
ChunkNode* DepthNode(MemoryPool& pool, int kind = 1, uint64_t bytes = 0) {
  const uint64_t full = static_cast<uint64_t>(kW) * kH * (kind == 2 ? 4 : 2);
  ChunkNode* node = pool.myMalloc(static_cast<int>(full));
  node->width = kW;
  node->height = kH;
  node->kind = kind;
  node->size = bytes ? bytes : full;
  auto* d = reinterpret_cast<uint16_t*>(node->data);
  for (int v = 0; v < kH; ++v)
    for (int u = 0; u < kW; ++u) d[v * kW + u] = static_cast<uint16_t>(6000 + u + v);
  if (kind == 2) std::memset(node->data + 2 * kW * kH, 40, 2 * kW * kH);
  return node;
}

RIR::PointCloud* Cloud(std::vector<RIR::Vector3> points) {
  auto* cloud = new RIR::PointCloud(false, false, false);
  for (const RIR::Vector3& p : points) cloud->InsertPoint(p);
  return cloud;
}

RIR::Matrix4x4 Translation(double x, double y, double z) {
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  m.SetValue(0, 3, x);
  m.SetValue(1, 3, y);
  m.SetValue(2, 3, z);
  return m;
}

osg::Vec3d Shown(const osg::Matrixd& model, const RIR::Vector3& p) {
  return osg::Vec3d(p.x, p.y, p.z) * model;
}

void ExpectNear(const osg::Vec3d& a, const osg::Vec3d& b, const char* what) {
  EXPECT_NEAR(a.x(), b.x(), 1e-6) << what;
  EXPECT_NEAR(a.y(), b.y(), 1e-6) << what;
  EXPECT_NEAR(a.z(), b.z(), 1e-6) << what;
}

// A processor that is not running, with the scanner's calibration, the recording view and the
// scripted engine; the background off unless a test turns it on.
struct RenderFixture : ::testing::Test {
  RenderFixture() {
    QN::QuenbyUtils::sClipDistance = 1000;  // process-wide: other tests' scans change it
    SIM::WriteCalibrationFiles(calibration.path().toStdString(), SIM::ScannerRig());
    view.ready = true;
    processor.bindViewPort(&view);
    processor.setImageSizes(kW, kH, kW, kH);
    Probe::setDepthSize(processor, kW, kH);
    EXPECT_TRUE(processor.loadMatrixData(calibration.path().toStdString(), kW, kH));
    Probe::setBackgroundEnabled(processor, false);
    engine = new StandInEngine;
    Probe::installEngine(processor, engine);
  }
  // Scanning with the layers of scan-ready, feeding, and a frame ready at every pass.
  void StartScanning() {
    Probe::changeStatus(processor, KrProcessor::kScanReady);
    Probe::changeStatus(processor, KrProcessor::kScanning);
    Probe::setFeeding(processor, true);
    engine->frameReady = true;
    engine->processing = true;
  }
  void Frame(int result, std::vector<RIR::Vector3> points, const RIR::Matrix4x4& pose) {
    engine->result = result;
    engine->lastCloud.reset(Cloud(std::move(points)));
    engine->lastPose = pose;
    Probe::runStatusWork(processor);
  }
  size_t Count(const std::string& draw) {
    const Strings d = view.draws();
    return static_cast<size_t>(std::count(d.begin(), d.end(), draw));
  }

  QTemporaryDir calibration;
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor{&pool};
  StandInEngine* engine = nullptr;
};

TEST_F(RenderFixture, ModelTransformTable) {
  const RIR::Vector3 p(10, 20, 30);
  // No rotation, no background: the rotation of -90 degrees about X.
  Probe::changeStatus(processor, KrProcessor::kPreview);
  ChunkNode* depth = DepthNode(pool);
  Probe::runStatusWork(processor, depth);
  ExpectNear(Shown(view.modelMatrix(), p), osg::Vec3d(10, 30, -20), "plain");

  // A scanner whose images are turned: first -90 degrees about Z.
  processor.imageRotated = true;
  Probe::setChangeFlags(processor, true);
  Probe::runStatusWork(processor, depth);
  ExpectNear(Shown(view.modelMatrix(), p), osg::Vec3d(20, 30, 10), "rotated");
  processor.imageRotated = false;

  // The colour image behind: the depth-to-colour extrinsic first.
  Probe::setBackgroundEnabled(processor, true);
  Probe::changeStatus(processor, KrProcessor::kScanReady);  // shows the background
  Probe::runStatusWork(processor, depth);
  const std::vector<double> e = Probe::calibration(processor).extrinsic;
  ASSERT_EQ(e.size(), 16u);
  RIR::Matrix4x4 extrinsic;
  extrinsic.InitArray(e.data());
  const RIR::Vector3 q = extrinsic.TransformPoint(p);
  ExpectNear(Shown(view.modelMatrix(), p), osg::Vec3d(q.x, q.z, -q.y), "background");
  pool.myFree(depth);

  // Scanning: a world point is shown where the frame's pose puts it before the camera.
  Probe::setBackgroundEnabled(processor, false);
  Probe::changeStatus(processor, KrProcessor::kPreview);  // deletes the engine
  engine = new StandInEngine;
  Probe::installEngine(processor, engine);
  StartScanning();
  RIR::Matrix4x4 pose = Translation(100, -50, 25);
  pose.SetValue(0, 0, 0);  // a quarter turn about Z as well
  pose.SetValue(0, 1, -1);
  pose.SetValue(1, 0, 1);
  pose.SetValue(1, 1, 0);
  Frame(0, {{1, 2, 3}}, pose);
  const RIR::Vector3 world = pose.TransformPoint(p);
  ExpectNear(Shown(view.modelMatrix(), world), osg::Vec3d(10, 30, -20), "scanning pose");
}

TEST_F(RenderFixture, LayersPerStatus) {
  struct Case {
    int status;
    size_t layers;
    Strings present;
  };
  const Case cases[] = {
      {1, 4, {"markers", "summary", "pending", "current"}},
      {3, 4, {"current"}},
      {4, 5, {"final", "current"}},
      {5, 1, {"final"}},
      {6, 1, {"final"}},
      {7, 1, {"mesh"}},
      {2, 4, {"markers", "summary", "pending", "current"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Probe::changeStatus(processor, c.status);
    EXPECT_EQ(view.layers().size(), c.layers);
    for (const std::string& name : c.present) EXPECT_NE(Probe::layer(processor, name), nullptr) << name;
  }
  // The marker and current-frame layers draw over the scene.
  osg::StateSet* marks = Probe::layer(processor, "markers")->getStateSet();
  EXPECT_EQ(marks->getRenderingHint(), 0);
  EXPECT_EQ(marks->getBinNumber(), 11);
  EXPECT_EQ(marks->getMode(GL_DEPTH_TEST) & osg::StateAttribute::ON, 0u);
  EXPECT_EQ(Probe::layer(processor, "current")->getStateSet()->getBinNumber(), 10);
}

TEST_F(RenderFixture, TrailKeepsTheLastSixKeptFrames) {
  StartScanning();
  std::vector<osg::Geode*> first;
  for (int i = 0; i < 7; ++i) {
    Frame(i == 3 ? 1 : 0, {{double(i), 0, 0}}, Translation(i, 0, 0));  // a dropped frame adds none
    if (i == 5) first = Probe::trail(processor);
  }
  Frame(0, {{7, 0, 0}}, Translation(7, 0, 0));
  const std::vector<osg::Geode*> trail = Probe::trail(processor);
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(trail.size(), 6u);
  // The seventh kept frame went into the first layer, now at the back.
  EXPECT_EQ(trail.back(), first.front());
  EXPECT_EQ(view.drawnPoints(trail.back()).at(0).x, 7);
  EXPECT_EQ(view.layers().size(), 4u + 6u);
  // Leaving for a fresh scan clears the trail from the view.
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  EXPECT_TRUE(Probe::trail(processor).empty());
  EXPECT_EQ(view.layers().size(), 4u);
}

TEST_F(RenderFixture, RenderColourOnAndOff) {
  for (bool colourOn : {true, false}) {
    SCOPED_TRACE(colourOn);
    Probe::setColourOn(processor, colourOn);
    processor.setRenderColor(false);
    StartScanning();
    Frame(0, {{0, 0, 0}}, Translation(0, 0, 0));
    engine->previewCache.reset(Cloud({{1, 1, 1}, {2, 2, 2}}));
    engine->pendPreview.reset(Cloud({{3, 3, 3}}));
    osg::Geode* summary = Probe::layer(processor, "summary");
    osg::Geode* trail = Probe::trail(processor).at(0);
    EXPECT_TRUE(Probe::hasMaterial(processor, summary));

    engine->previewRefreshFlag = engine->pendingPreviewFlag = false;
    processor.setRenderColor(true);
    EXPECT_FALSE(Probe::hasMaterial(processor, summary));
    EXPECT_FALSE(Probe::hasMaterial(processor, Probe::layer(processor, "pending")));
    EXPECT_FALSE(Probe::hasMaterial(processor, trail));
    EXPECT_TRUE(engine->previewRefreshFlag && engine->pendingPreviewFlag);
    view.clearDraws();
    engine->lastCloud.reset();
    Probe::runStatusWork(processor);
    // Colours unlit only when the scan has colour; otherwise lit, without the material.
    const std::string expected = colourOn ? "draw(2,1,0)" : "draw(2,0,1)";
    EXPECT_EQ(Count(expected), 1u);
    EXPECT_EQ(Count(colourOn ? "draw(1,1,0)" : "draw(1,0,1)"), 1u);

    processor.setRenderColor(false);
    EXPECT_TRUE(Probe::hasMaterial(processor, summary));
    EXPECT_TRUE(Probe::hasMaterial(processor, trail));
    view.clearDraws();
    Probe::runStatusWork(processor);
    EXPECT_EQ(Count("draw(2,0,1)"), 1u);
    Probe::changeStatus(processor, KrProcessor::kPreview);
    engine = new StandInEngine;
    Probe::installEngine(processor, engine);
  }
}

TEST_F(RenderFixture, FailedFramesAtTheLastGoodPoseLeaveTheEngineDataAlone) {
  for (int result : {5, 6, 7, 8, 9, 10, 11}) {
    SCOPED_TRACE(result);
    StartScanning();
    const RIR::Matrix4x4 good = Translation(100, 0, 0);
    Frame(0, {{1, 1, 1}}, good);
    const osg::Matrixd before = view.modelMatrix();
    engine->withMarks = true;
    engine->lastMarks = {RIR::Vector3(5, 5, 5)};
    Frame(result, {{2, 2, 2}}, Translation(999, 999, 999));
    Probe::runStatusWork(processor);  // the same cloud handed back again
    // The engine's cloud and marks are as it gave them.
    EXPECT_EQ(engine->lastCloud->GetPointCoord(0).x, 2);
    EXPECT_EQ(engine->lastMarks[0].x, 5);
    // Drawn once moved by the last good pose, in the error colour, the view unmoved.
    EXPECT_EQ(view.drawnPoints(Probe::layer(processor, "current")).at(0).x, 102);
    EXPECT_EQ(view.drawnPoints(Probe::layer(processor, "markers")).at(0).x, 105);
    EXPECT_EQ(Probe::currentFrameColour(processor), osg::Vec4(processor_detail::ColorError));
    EXPECT_TRUE(view.modelMatrix() == before);
    EXPECT_EQ(Probe::lastPose(processor)[3], 100);
    engine->withMarks = false;
    Probe::changeStatus(processor, KrProcessor::kPreview);
    engine = new StandInEngine;
    Probe::installEngine(processor, engine);
  }
}

TEST_F(RenderFixture, FrameCountShownEvenWithoutACloud) {
  StartScanning();
  engine->lastCloud.reset();
  Probe::runStatusWork(processor);
  EXPECT_EQ(view.message(), L"Frame count = 0");
  processor.setFrameReset();
  EXPECT_EQ(view.message(), L"Frame count = 0");
}

// Frames refused for their depth are told even before any frame could be shown: a scan that
// starts beyond the depth limit has nothing in the input cache.
TEST_F(RenderFixture, TooFarIsToldWithoutACloudToShow) {
  std::vector<int> tips;
  Probe::setNotify(processor, [&tips](notify_object n, std::function<void()>) {
    if (n.code != notify_object::kDistance) tips.push_back(n.code);
  });
  processor.showTips(0x7777);  // the last code is process-wide: start from a known one
  tips.clear();
  StartScanning();
  engine->lastCloud.reset();
  engine->result = 11;
  Probe::runStatusWork(processor);
  EXPECT_EQ(tips, std::vector<int>{KrProcessor::kTipTooFar});
  // Other failures without a cloud still clear the message, as before.
  engine->result = 6;
  Probe::runStatusWork(processor);
  EXPECT_EQ(tips, (std::vector<int>{KrProcessor::kTipTooFar, 0}));
}

TEST_F(RenderFixture, MarkerDetectionReadsOnlyWholeInfraredPlanes) {
  Probe::setAlignMode(processor, 1);
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  struct Case {
    const char* what;
    int kind;
    uint64_t bytes;
    bool detects;
  };
  const uint64_t plane = static_cast<uint64_t>(kW) * kH;
  const Case cases[] = {
      {"depth only", 1, 0, false},
      {"short depth and infrared", 2, 3 * plane, false},
      {"whole depth and infrared", 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChunkNode* depth = DepthNode(pool, c.kind, c.bytes);
    osg::Geode* marks = Probe::layer(processor, "markers");
    marks->setNodeMask(0x5);  // detection sets it either way
    Probe::runStatusWork(processor, depth);
    pool.myFree(depth);
    // A blank infrared pair holds no markers: the layer is hidden.
    EXPECT_EQ(marks->getNodeMask(), c.detects ? 0u : 0x5u);
  }
}

TEST_F(RenderFixture, PreviewCapturedOnceAfterEachStatusChange) {
  QTemporaryDir project;
  QN::SLAMProjFile file;
  ASSERT_TRUE(file.newProject(project.path().toStdString(), "cup"));
  file.setItem("depth_width", kW);
  file.setItem("depth_height", kH);
  processor.setEngineFactory([] { return new StandInEngine; });
  ASSERT_TRUE(processor.createSLAM(&file, false, nullptr, false, nullptr));
  const std::string capture = "capture(" + project.path().toStdString() + "/preview.jpg,400)";
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  ChunkNode* depth = DepthNode(pool);
  for (int i = 0; i < 3; ++i) Probe::runStatusWork(processor, depth);
  EXPECT_EQ(Count(capture), 1u);
  Probe::changeStatus(processor, KrProcessor::kPreview);
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  Probe::runStatusWork(processor, depth);
  EXPECT_EQ(Count(capture), 2u);  // once more after the change
  pool.myFree(depth);
}

TEST(PointSprite, Texels) {
  struct Case {
    int i, j;
    unsigned char c;
  };
  const Case cases[] = {{16, 16, 255}, {16, 8, 255}, {16, 2, 90}, {16, 0, 0}, {0, 0, 0}, {31, 31, 0}};
  for (const Case& c : cases) {
    unsigned char t[4];
    KrProcessor::SpriteTexel(c.i, c.j, t);
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[1], c.c) << c.i << "," << c.j;
    EXPECT_EQ(t[2], c.c);
    EXPECT_EQ(t[3], c.c);
  }
}

TEST_F(RenderFixture, DistanceTintsAndHome) {
  Probe::setBackgroundEnabled(processor, true);
  Probe::changeStatus(processor, KrProcessor::kScanReady);
  for (int step : {0, 1, 2, 3}) processor.onDepthZStepChanged(step);
  const Strings tints = {"tint(10,10,5)", "tint(10,10,10)", "tint(10,10,5)", "tint(10,5,5)"};
  Strings seen;
  for (const std::string& d : view.draws())
    if (d.rfind("tint", 0) == 0) seen.push_back(d);
  EXPECT_EQ(seen, tints);

  view.clearCalls();
  Probe::setChangeFlags(processor, false);
  processor.home(false);
  EXPECT_TRUE(view.calls().empty());
  processor.home(true);
  EXPECT_EQ(view.calls(), Strings{"home"});
}

}  // namespace
