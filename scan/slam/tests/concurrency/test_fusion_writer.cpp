#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using QN::Fusion;
using QN::SLAMFrameFiles;
using QN::test::Feed;
using QN::test::FeedOptions;
using QN::test::FusionSetup;
using QN::test::OrbitFrames;
using qn_test::TempFolder;

bool WaitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int InfoStage(const std::string& path, int* seqId = nullptr) {
  SLAMFrameFiles::Info info;
  if (!info.Unserialize(path.c_str())) return -1;
  if (seqId) *seqId = info.seqId;
  return info.stage;
}

FusionSetup WriterSetup(const std::string& cache, int startId) {
  FusionSetup setup;
  setup.param.keepRGBInMemory = false;
  setup.param.fuseColor = true;
  setup.param.cacheFolder = cache;
  setup.param.startId = startId;
  return setup;
}

// Six frames, frame 1 abandoned by the kit; readers take colour and frames back the whole time.
TEST(FusionWriter, MirrorsTheStoreIntoTheCacheAndRewritesInfoAtTheFinalPose) {
  TempFolder dir;
  const std::string cache = dir.Path();
  auto fusion = WriterSetup(cache, 40).Make();
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(w, h);
  const int n = static_cast<int>(rgb.size());

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    int i = 0;
    while (!stop) {
      const int count = fusion->getDataCount();
      if (count > 0) {
        i = (i + 1) % count;
        cv::Mat image;
        fusion->getRGBData(i, image);
        if (!image.empty()) {
          EXPECT_EQ(image.cols, w);
        }
        uint8_t* bytes = nullptr;
        fusion->getRGBData(i, &bytes, false);
        delete[] bytes;
        std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
            i, false, true, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  FeedOptions o;
  o.rgb = &rgb;
  o.colourTimeOffset = 5;
  for (int i = 0; i < 6; ++i) {
    o.nullCloud = i == 1;
    ASSERT_TRUE(Feed(*fusion, i, o));
  }
  ASSERT_TRUE(QN::test::WaitRaw(*fusion, 6));
  fusion->checkProcessState();
  const std::vector<int> kept = {0, 2, 3, 4, 5};
  auto name = [&](int i, const char* ext) {
    return dir.Join(Fusion::cacheFileName(0, i, ext));
  };
  ASSERT_TRUE(WaitFor([&] {
    for (int i : kept) {
      if (InfoStage(name(i, ".inf")) != 0 || !fs::exists(name(i, ".img"))) return false;
    }
    return fusion->getRGBFramesInMemory() == 0;
  }));
  EXPECT_FALSE(fs::exists(name(1, ".dph")));
  EXPECT_FALSE(fs::exists(name(1, ".inf")));
  for (int i : kept) {
    EXPECT_EQ(fs::file_size(name(i, ".dph")), OrbitFrames::Get().depth[i].size() * 2) << i;
    SLAMFrameFiles::Info info;
    ASSERT_TRUE(info.Unserialize(name(i, ".inf").c_str()));
    EXPECT_EQ(info.seqId, 40);  // kit id 0 plus the start id
    EXPECT_EQ(info.colourSize, n);
    EXPECT_EQ(info.colourTimeOffset, 5);
  }
  // The colour is on disk now: both readers decode it.
  cv::Mat image;
  EXPECT_EQ(fusion->getRGBData(2, image), n);
  ASSERT_EQ(image.cols, w);
  EXPECT_NEAR(image.at<cv::Vec3b>(h / 2, w / 2)[1], rgb[(h / 2 * w + w / 2) * 3 + 1], 6);
  uint8_t* bytes = nullptr;
  EXPECT_EQ(fusion->getRGBData(2, &bytes, false), n);
  delete[] bytes;
  // Optimisation gives final poses: every info file is rewritten at stage 1.
  fusion->optimize(true);
  ASSERT_TRUE(WaitFor([&] {
    for (int i : kept) {
      if (InfoStage(name(i, ".inf")) != 1) return false;
    }
    return true;
  }));
  int seqId = -1;
  InfoStage(name(5, ".inf"), &seqId);
  EXPECT_EQ(seqId, 40);
  stop = true;
  reader.join();
  // A replaced, smaller image file cannot give n bytes (the reader has stopped: it would
  // see the small image too).
  const std::string good = qn_test::ReadBytes(name(2, ".img"));
  std::vector<uchar> small;
  cv::imencode(".jpg", cv::Mat(h / 2, w / 2, CV_8UC3, cv::Scalar(1, 2, 3)), small);
  qn_test::WriteBytes(name(2, ".img"), std::string(small.begin(), small.end()));
  bytes = nullptr;
  EXPECT_EQ(fusion->getRGBData(2, &bytes, false), 0);
  delete[] bytes;
  qn_test::WriteBytes(name(2, ".img"), good);

  fusion.reset();  // ends the writer
  EXPECT_TRUE(fs::exists(name(0, ".dph")));
}

// A colour file that cannot be written keeps its bytes in memory (3 attempts, one line).
TEST(FusionWriter, ColourStaysInMemoryWhenItsFileCannotBeWritten) {
  TempFolder dir;
  // A folder in the image file's place: no file can be created there, not even by root.
  fs::create_directories(dir.Join(Fusion::cacheFileName(0, 0, ".img")));
  auto fusion = WriterSetup(dir.Path(), 0).Make();
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(w, h);
  FeedOptions o;
  o.rgb = &rgb;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(*fusion, i, o));
  ASSERT_TRUE(WaitFor([&] {
    return fs::exists(dir.Join(Fusion::cacheFileName(0, 2, ".img"))) &&
           fusion->getRGBFramesInMemory() == 1;
  }));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "serialize rgb failed, " + dir.Join(Fusion::cacheFileName(0, 0, ".img"));
  const size_t first = out.find(line);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(line, first + 1), std::string::npos);
  cv::Mat image;
  EXPECT_EQ(fusion->getRGBData(0, image), static_cast<int>(rgb.size()));
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(0, std::memcmp(image.data, rgb.data(), rgb.size()));
}

// A fusion whose colour stays in memory writes nothing; dropping frames beside a running
// writer never frees bytes under it (ThreadSanitizer, AddressSanitizer).
TEST(FusionWriter, InMemoryFusionWritesNothingAndDropsRaceSafely) {
  TempFolder memoryDir;
  FusionSetup inMemory = WriterSetup(memoryDir.Path(), 0);
  inMemory.param.keepRGBInMemory = true;
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(OrbitFrames::kWidth, OrbitFrames::kHeight);
  FeedOptions o;
  o.rgb = &rgb;
  {
    auto fusion = inMemory.Make();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(*fusion, i, o));
    ASSERT_TRUE(QN::test::WaitRaw(*fusion, 3));
    fusion->checkProcessState();
  }
  EXPECT_TRUE(fs::is_empty(memoryDir.Path()));

  TempFolder dir;
  auto fusion = WriterSetup(dir.Path(), 0).Make();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(Feed(*fusion, i, o));
    if (i % 2 == 1) fusion->dropData(i - 1);
    fusion->checkProcessState();
  }
  fusion->dropDataRange(8, -1);
  ASSERT_TRUE(QN::test::WaitRaw(*fusion, 12));
  fusion->checkProcessState();
  fusion->rollbackOneFragment();  // the input ends: the writer finishes by itself
  ASSERT_TRUE(WaitFor([&] { return fusion->getRGBFramesInMemory() == 0; }));
  for (int i = 0; i < 12; ++i) {
    // A dropped frame never keeps its depth file; a kept one has it.
    EXPECT_EQ(fs::exists(dir.Join(Fusion::cacheFileName(0, i, ".dph"))), fusion->hasData(i)) << i;
  }
}

}  // namespace
