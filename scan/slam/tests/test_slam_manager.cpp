/*
 * Tests SLAMManager's set-up, its frame preload pool, the infrared dumps written while parsing,
 * and its input cache. SLAMManagerProbe reads the engine's private state, such as pool elements,
 * queue lengths and flags, so the tests can check them after each call. Preload tests follow one
 * order: add frames with addDepthFrameToPreloadQueue, open the queue so frames are parsed into
 * point clouds, wait for the parsed count, close the queue, then take each parsed frame and hand
 * its element back. Each test that writes files gets its own TempFolder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::FramePoolElement;
using QN::SLAMManager;
using Probe = QN::SLAMManagerProbe;
namespace fs = std::filesystem;

// This is false when the path is missing as well as when it names something other than a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Set-up and teardown ----

TEST(SLAMManagerSetUp, InitMakesFoldersKeepsContentsAndLoadsParameters) {
  qn_test::TempFolder folder;
  // A file placed in "cache" first shows that init keeps what an existing folder holds.
  fs::create_directory(folder.Join("cache"));
  qn_test::WriteBytes(folder.Join("cache/frame.txt"), "kept");

  SLAMManager engine;
  EXPECT_EQ(engine.params().mMinPointCount, 4000);  // constructor value until init
  QN::ParamParser parser;
  // Stdout is captured only to keep init's messages out of the test output.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(engine.init(folder.Path().c_str(), parser));
  testing::internal::GetCapturedStdout();

  EXPECT_TRUE(IsFolder(folder.Join("data")));
  EXPECT_TRUE(IsFolder(folder.Join("cache")));
  EXPECT_TRUE(fs::exists(folder.Join("cache/frame.txt")));
  EXPECT_TRUE(fs::exists(folder.Join("process.log")));
  // A successful init starts the preload thread.
  EXPECT_TRUE(Probe::preloadRunning(engine));
  EXPECT_EQ(engine.params().mMinPointCount, 500);  // the key's fallback

  // A second set-up would start a second preload thread: refused.
  testing::internal::CaptureStdout();
  // The refusal is reported on stdout with "already set up".
  EXPECT_FALSE(engine.init(folder.Path().c_str(), parser));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("already set up"), std::string::npos);
}

TEST(SLAMManagerSetUp, InitFailsWhenAFolderCannotBeMade) {
  qn_test::TempFolder folder;
  // "data" is a file: the folder cannot be made there.
  qn_test::WriteBytes(folder.Join("data"), "x");
  // A path below a plain file cannot be made either, so both failure routes are tried.
  const std::string below = folder.Join("plain");
  qn_test::WriteBytes(below, "x");

  for (const std::string& work : {folder.Path(), below + "/project"}) {
    SLAMManager engine;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.init(work.c_str(), QN::ParamParser())) << work;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot create"), std::string::npos);
    // A failed init starts no preload thread.
    EXPECT_FALSE(Probe::preloadRunning(engine));
  }
}

TEST(SLAMManagerSetUp, DestroyingAnEngineNeverSetUpWaitsForNothing) {
  auto engine = std::make_unique<SLAMManager>();
  // An engine that was never set up has no thread, so closing the queue and destroying the engine
  // must return at once.
  engine->closeFramePreloadQueue();  // no thread: nothing happens
  EXPECT_FALSE(Probe::preloadRunning(*engine));
  engine.reset();
}

TEST(SLAMManagerSetUp, SettersOfClipPlaneAlignModeAndErosion) {
  SLAMManager engine;
  engine.setClipPlane(true);
  // After switching to mode 1 the clip flag reads false until it is set again, and going back to
  // mode 0 leaves it set.
  engine.setAlignMode(static_cast<QN::AlignMode>(1));
  EXPECT_FALSE(Probe::clipPlane(engine));  // marker mode needs the plane
  engine.setClipPlane(true);
  EXPECT_TRUE(Probe::clipPlane(engine));
  engine.setAlignMode(static_cast<QN::AlignMode>(0));
  EXPECT_TRUE(Probe::clipPlane(engine));

  // No fusion is active before one is started.
  ASSERT_EQ(engine.getActiveFusion(), nullptr);
  engine.setErodeRadius(3);
  EXPECT_EQ(Probe::erodeRadius(engine), 3);
}

// ---- Frame preload ----

class SLAMManagerPreload : public testing::Test {
 protected:
  // Frames are 32 x 20 depth pixels, matching the pinhole record set in SetUp.
  static constexpr int kW = 32, kH = 20;
  void SetUp() override {
    engine.setPlMatrix(QN::test::PinholeRecord(kW, kH));
    engine.setClipPlane(false);  // the test frames are planes
  }
  bool Add(const std::vector<uint16_t>& frame, size_t rgbSize = 0) {
    // Colour bytes are filled with 7; a size of 0 passes a null buffer.
    std::vector<uint8_t> rgb(rgbSize, 7);
    return engine.addDepthFrameToPreloadQueue(frame.data(), frame.size(),
                                              rgbSize ? rgb.data() : nullptr, rgbSize, 3);
  }
  // z of the first point of the oldest converted frame, which is released afterwards.
  double TakeZ() {
    FramePoolElement* e = engine.takeParsedFrame();
    // -1 means no frame was parsed or its cloud was empty.
    if (!e || !e->mPointCloud || e->mPointCloud->GetPointCount() == 0) return -1;
    const double z = e->mPointCloud->GetPointCoord(0)[2];
    // The cloud is deleted here and the pointer cleared before the element goes back to the
    // engine.
    delete e->mPointCloud;
    e->mPointCloud = nullptr;
    engine.deleteFrameElement(e);
    return z;
  }
  SLAMManager engine;
};

TEST_F(SLAMManagerPreload, ThirdWaitingFrameDropsTheOldest) {
  for (uint16_t value : {1000, 2000, 3000})
    ASSERT_TRUE(Add(QN::test::FlatFrame(kW, kH, value), value == 1000 ? 1000 : 0));
  const auto pool = Probe::pool(engine);
  ASSERT_EQ(pool.size(), 3u);
  // 1000 colour bytes were given a 2048-byte buffer.
  EXPECT_EQ(pool[0]->mRGBCapacity, 2048u);
  EXPECT_EQ(Probe::preloadQueued(engine), 2u);
  EXPECT_FALSE(pool[0]->mInUse);  // dropped, free again
  EXPECT_TRUE(pool[1]->mInUse && pool[2]->mInUse);

  engine.openFramePreloadQueue();
  ASSERT_TRUE(Probe::waitParsed(engine, 2));
  engine.closeFramePreloadQueue();
  // Depth 2000 becomes z = 200 and 3000 becomes 300; the frame of 1000 was dropped.
  EXPECT_NEAR(TakeZ(), 200.0, 1e-3);  // 0.1 mm units
  EXPECT_NEAR(TakeZ(), 300.0, 1e-3);
  EXPECT_EQ(engine.takeParsedFrame(), nullptr);
}

TEST_F(SLAMManagerPreload, ElementsAreReusedAndGrowForLargerFrames) {
  struct Case {
    int w, h;
    size_t rgb;
    size_t depthCapacity, rgbCapacity;
  };
  // One element through frames of growing and shrinking size; a frame without colour keeps
  // the colour buffer; colour grows in 2048-byte steps (2048 bytes get 4096).
  const Case cases[] = {{kW, kH, 2048, kW * kH, 4096},
                        {2 * kW, 2 * kH, 0, 4 * kW * kH, 4096},
                        {kW, kH, 1000, 4 * kW * kH, 4096},
                        {3 * kW, 3 * kH, 5000, 9 * kW * kH, 6144}};
  engine.openFramePreloadQueue();
  for (const Case& c : cases) {
    engine.setPlMatrix(QN::test::PinholeRecord(c.w, c.h));
    std::vector<uint16_t> frame = QN::test::FlatFrame(c.w, c.h, 1500);
    // A different last pixel shows that the whole frame was copied, not just its start.
    frame.back() = 1600;
    ASSERT_TRUE(Add(frame, c.rgb));
    ASSERT_TRUE(Probe::waitParsed(engine, 1));
    const auto pool = Probe::pool(engine);
    ASSERT_EQ(pool.size(), 1u) << "the free element is reused";
    const FramePoolElement* el = pool[0];
    EXPECT_EQ(el->mDepthCount, frame.size());
    EXPECT_EQ(el->mDepthCapacity, c.depthCapacity);
    EXPECT_EQ(el->mDepth[frame.size() - 1], 1600);
    EXPECT_EQ(el->mRGBSize, c.rgb);
    EXPECT_EQ(el->mRGBCapacity, c.rgbCapacity);
    ASSERT_NE(el->mPointCloud, nullptr);
    EXPECT_EQ(el->mPointCloud->GetPointCount(), c.w * c.h);
    // Depth 1500 gives z = 150.
    EXPECT_NEAR(TakeZ(), 150.0, 1e-3);
  }
  engine.closeFramePreloadQueue();
}

// A stamped frame's stream time is the device's: two frames 34 ms apart on its clock are 34 ms
// apart however late the second arrives, across the wrap of the 32-bit stamp too; an unstamped
// frame is timed on arrival.
TEST_F(SLAMManagerPreload, StampedFramesKeepTheDevicesTimeBetweenThem) {
  const std::vector<uint16_t> frame = QN::test::FlatFrame(kW, kH, 1000);
  ASSERT_TRUE(engine.addDepthFrameToPreloadQueue(frame.data(), frame.size(), nullptr, 0, 0,
                                                 INT32_MAX - 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(engine.addDepthFrameToPreloadQueue(frame.data(), frame.size(), nullptr, 0, 0,
                                                 INT32_MIN + 23));
  auto pool = Probe::pool(engine);
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_NEAR(pool[1]->mStreamSeconds - pool[0]->mStreamSeconds, 0.034, 1e-6);

  engine.clearFramePool();
  const double before = RIR::Profiler::GetTime();
  ASSERT_TRUE(engine.addDepthFrameToPreloadQueue(frame.data(), frame.size(), nullptr, 0, 0));
  pool = Probe::pool(engine);
  ASSERT_EQ(pool.size(), 1u);
  // An unstamped frame takes the profiler clock at arrival, so its time lies between the readings
  // taken before and after.
  EXPECT_GE(pool[0]->mStreamSeconds, before);
  EXPECT_LE(pool[0]->mStreamSeconds, RIR::Profiler::GetTime());
}

TEST_F(SLAMManagerPreload, ClearFramePoolWithQueuedFrames) {
  // Add's result is not checked, since the third and fourth waiting frames drop older ones.
  for (uint16_t value : {1000, 2000, 3000, 4000}) Add(QN::test::FlatFrame(kW, kH, value));
  engine.openFramePreloadQueue();
  ASSERT_TRUE(Probe::waitParsed(engine, 1));
  engine.closeFramePreloadQueue();
  // The fifth frame waits unparsed because the queue is closed, so both queues hold frames when
  // the pool is cleared.
  Add(QN::test::FlatFrame(kW, kH, 5000));
  ASSERT_GE(Probe::preloadQueued(engine) + Probe::parsedQueued(engine), 2u);
  engine.clearFramePool();
  EXPECT_TRUE(Probe::pool(engine).empty());
  EXPECT_EQ(Probe::preloadQueued(engine), 0u);
  EXPECT_EQ(engine.takeParsedFrame(), nullptr);
}

TEST(SLAMManagerDumps, InfraredDumpsReadThePlanesAfterTheDepthPlane) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  engine.setPlMatrix(QN::test::PinholeRecord(320, 200));
  engine.setClipPlane(false);
  // Infrared planes are twice the depth size in each direction, 640 x 400 against 320 x 200.
  engine.mDepthWidth = 320;
  engine.mDepthHeight = 200;
  engine.mInfraredWidth = 640;
  engine.mInfraredHeight = 400;
  Probe::setDataFolder(engine, folder.Path());
  Probe::setDumps(engine, true, true);

  // After the depth plane of 4000 the frame carries two 640 x 400 infrared planes, filled with 40
  // and 200.
  std::vector<uint16_t> frame = QN::test::FlatFrame(320, 200, 4000, 640, 400, 40, 200);
  std::unique_ptr<RIR::PointCloud> cloud(
      engine.parsePointCloud(7, frame.data(), frame.size(), frame.data(), nullptr, 0));
  ASSERT_NE(cloud, nullptr);
  ASSERT_EQ(cloud->GetPointCount(), 320 * 200);
  EXPECT_TRUE(fs::exists(folder.Join("_intemp000007.gbg")));
  // The depth dump is the raw plane at 2 bytes per pixel.
  EXPECT_EQ(fs::file_size(folder.Join("_intemp000007.depth")), 320u * 200u * 2u);

  const cv::Mat left = cv::imread(folder.Join("_intempIRL000007.jpg"), cv::IMREAD_GRAYSCALE);
  const cv::Mat right = cv::imread(folder.Join("_intempIRR000007.jpg"), cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(left.cols, 640);
  ASSERT_EQ(left.rows, 400);
  EXPECT_NEAR(cv::mean(left)[0], 40, 2);
  EXPECT_NEAR(cv::mean(right)[0], 200, 2);

  // Grid coordinates doubled, column by column.
  std::ifstream map(folder.Join("_intempIR000007.map"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(map, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 320u * 200u);
  EXPECT_EQ(lines[0], "0 0");
  EXPECT_EQ(lines[1], "0 2");
  EXPECT_EQ(lines[200], "2 0");
  EXPECT_EQ(lines.back(), "638 398");

  // A depth-only frame has no infrared pair: those dumps are skipped with a line.
  std::vector<uint16_t> depthOnly = QN::test::FlatFrame(320, 200, 4000);
  testing::internal::CaptureStdout();
  std::unique_ptr<RIR::PointCloud> second(engine.parsePointCloud(
      8, depthOnly.data(), depthOnly.size(), depthOnly.data(), nullptr, 0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("infrared dump skipped"),
            std::string::npos);
  ASSERT_NE(second, nullptr);
  // The infrared images are skipped, but the map file is still written.
  EXPECT_FALSE(fs::exists(folder.Join("_intempIRL000008.jpg")));
  EXPECT_TRUE(fs::exists(folder.Join("_intempIR000008.map")));
}

// ---- Input cache ----

RIR::PointCloud* CloudOf(int n) {
  auto* c = new RIR::PointCloud();
  for (int i = 0; i < n; ++i) c->InsertPoint(RIR::Vector3(i, 0, 0));
  return c;
}

TEST(SLAMManagerInputCache, AddReplaceAndRemoveUpToAnId) {
  SLAMManager engine;
  const std::vector<RIR::Vector3> marks = {RIR::Vector3(1, 2, 3)};
  // Frame 2 alone is added as transformed; entries keep insertion order, so cache[1] is frame 2.
  for (int id : {1, 2, 3, 5}) engine.addInputCache(id, CloudOf(id), id == 2, nullptr);
  const auto& cache = Probe::inputCache(engine);
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_TRUE(cache[1]->transformed);

  // Same frame number: the cloud is replaced, the flag cleared, the marks taken.
  engine.addInputCache(2, CloudOf(9), true, &marks);
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache[1]->cloud->GetPointCount(), 9);
  EXPECT_FALSE(cache[1]->transformed);
  EXPECT_EQ(cache[1]->marks.size(), 1u);

  struct Case {
    int id;
    std::vector<int> left;
  };
  // Entries with a frame id up to and including the given id are removed: 2 removes 1 and 2, 4
  // removes 3, and 0 removes nothing.
  const Case cases[] = {{0, {1, 2, 3, 5}}, {2, {3, 5}}, {4, {5}}, {5, {}}};
  for (const Case& c : cases) {
    engine.removeInputCacheSmallerThanId(c.id);
    std::vector<int> ids;
    for (const auto* e : cache) ids.push_back(e->frameId);
    EXPECT_EQ(ids, c.left) << "up to " << c.id;
  }
  engine.addInputCache(6, CloudOf(1), false, nullptr);
  // Clearing empties the cache whatever it holds.
  engine.clearInputCache();
  EXPECT_TRUE(cache.empty());
}

}  // namespace
