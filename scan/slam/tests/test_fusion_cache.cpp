/*
 * Tests the frame cache that a fusion is rebuilt from. Each frame's info record is a fixed binary
 * layout of four 32-bit integers followed by the 4x4 pose as 16 doubles in row order. Reading a
 * record either takes a whole, finite record or fails and leaves the target untouched.
 * setFrameFiles loads a frame's depth and info files into the next free slot and logs one line
 * when a file is refused. The colour readers return bytes from memory or decode the frame's image
 * file from the cache folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using QN::Fusion;
using QN::SLAMFrameFiles;
using QN::test::FusionSetup;
using QN::test::OrbitFrames;
using qn_test::TempFolder;

// 144 bytes is a 16-byte header of four int32 values plus 16 pose doubles of 8 bytes each (128
// bytes).
TEST(FrameCacheInfo, RoundTripIsExactly144BytesAndAShortFileIsRefused) {
  TempFolder dir;
  SLAMFrameFiles::Info info;
  info.seqId = 40;
  info.stage = 1;
  info.colourSize = 921600;
  info.colourTimeOffset = -12;
  info.pose = QN::test::MakePose(33, 1, 2, 3, 4.5, -6.25, 1e6);
  const std::string path = dir.Join("frame_000_0005.inf");
  ASSERT_TRUE(info.Serialize(path.c_str()));
  EXPECT_EQ(fs::file_size(path), 144u);
  const std::string bytes = qn_test::ReadBytes(path);
  int32_t first[4];
  // The first header int is seqId and the fourth is colourTimeOffset, so those two fields sit at
  // the ends of the header.
  std::memcpy(first, bytes.data(), 16);
  EXPECT_EQ(first[0], 40);
  EXPECT_EQ(first[3], -12);
  double m01;
  // The second double, at byte 24, is pose element (0, 1), which shows the matrix is stored row by
  // row.
  std::memcpy(&m01, bytes.data() + 16 + 8, 8);
  EXPECT_EQ(m01, info.pose.GetValue(0, 1));  // row by row

  SLAMFrameFiles::Info back;
  ASSERT_TRUE(back.Unserialize(path.c_str()));
  EXPECT_EQ(back.seqId, 40);
  EXPECT_EQ(back.stage, 1);
  EXPECT_EQ(back.colourSize, 921600);
  EXPECT_EQ(back.colourTimeOffset, -12);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(back.pose.GetValue(k / 4, k % 4), info.pose.GetValue(k / 4, k % 4));

  // The file is one byte short of a record, and seqId is preset to 7 so the check after the read
  // shows the failed read wrote nothing.
  qn_test::WriteBytes(path, bytes.substr(0, 143));
  SLAMFrameFiles::Info shortRead;
  shortRead.seqId = 7;
  EXPECT_FALSE(shortRead.Unserialize(path.c_str()));
  EXPECT_EQ(shortRead.seqId, 7);
  EXPECT_FALSE(shortRead.Unserialize(dir.Join("missing.inf").c_str()));
  EXPECT_FALSE(info.Serialize(dir.Join("no/such/folder.inf").c_str()));
}

// How often text occurs in a log.
int Occurrences(const std::string& log, const std::string& text) {
  int n = 0;
  // Each search restarts one character past the previous match, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// Oversized files, non-finite pose values, a pipe and a folder are all refused; the untouched good
// record still reads at the end.
TEST(FrameCacheInfo, OnlyAWholeRecordWithAFinitePoseIsRead) {
  TempFolder dir;
  SLAMFrameFiles::Info info;
  info.seqId = 3;
  info.pose = QN::test::MakePose(10, 0, 1, 0, 1, 2, 3);
  const std::string good = dir.Join("good.inf");
  ASSERT_TRUE(info.Serialize(good.c_str()));
  const std::string bytes = qn_test::ReadBytes(good);
  // A pose value replaced at byte 16 + 8 * k.
  auto withPoseValue = [&](int k, double v) {
    std::string b = bytes;
    std::memcpy(&b[16 + 8 * k], &v, 8);
    return b;
  };
  const std::string fifo = dir.Join("pipe.inf");
  // A FIFO with no writer; the case expects Unserialize to return false instead of blocking on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string content;  // empty: the path is the pipe or a folder
    std::string path;
  } refused[] = {
      {"one byte more", bytes + "x", ""},
      {"twice the record", bytes + bytes, ""},
      {"NaN in the rotation", withPoseValue(5, std::nan("")), ""},
      {"infinite translation", withPoseValue(3, std::numeric_limits<double>::infinity()), ""},
      {"NaN in the last row", withPoseValue(15, -std::nan("")), ""},
      {"a pipe (never waited on)", "", fifo},
      {"a folder", "", dir.Path()},
  };
  for (const auto& c : refused) {
    std::string path = c.path;
    // An empty path means the case's bytes go into a regular file, and case.inf is overwritten on
    // each pass.
    if (path.empty()) {
      path = dir.Join("case.inf");
      qn_test::WriteBytes(path, c.content);
    }
    SLAMFrameFiles::Info back;
    back.seqId = 7;
    EXPECT_FALSE(back.Unserialize(path.c_str())) << c.name;
    EXPECT_EQ(back.seqId, 7) << c.name;  // nothing changed
  }
  SLAMFrameFiles::Info back;
  // After all the refusals the intact record still reads, so each failure came from the file's
  // content or kind.
  EXPECT_TRUE(back.Unserialize(good.c_str()));
  EXPECT_EQ(back.seqId, 3);
}

// A fusion rebuilt from the cache, as the engine's reload makes it.
std::unique_ptr<Fusion> CachedFusion(const std::string& cacheFolder, bool fuseColor) {
  FusionSetup setup;
  setup.param.loadedFromCache = true;
  // With colour not kept in memory, colour reads fall back to the image files in cacheFolder.
  setup.param.keepRGBInMemory = false;
  setup.param.fuseColor = fuseColor;
  setup.param.cacheFolder = cacheFolder;
  setup.init = false;
  auto fusion = setup.Make();
  fusion->setState(Fusion::STATE_FINISHED);
  return fusion;
}

TEST(FrameCacheLoad, SetFrameFilesCases) {
  TempFolder dir;
  const OrbitFrames& f = OrbitFrames::Get();
  const std::vector<uint16_t>& depth = f.depth[3];
  const std::string depthPath = dir.Join("frame_000_0003.dph");
  const std::string infoPath = dir.Join("frame_000_0003.inf");
  // Depth is written raw at two bytes per pixel, so the short file lacks one pixel and the long
  // file has two extra bytes.
  qn_test::WriteBytes(depthPath, std::string(reinterpret_cast<const char*>(depth.data()), depth.size() * 2));
  SLAMFrameFiles::Info info;
  info.seqId = 41;
  info.stage = 1;
  info.colourTimeOffset = 17;
  info.pose = QN::test::MakePose(10, 0, 1, 0, 1, 2, 3);
  ASSERT_TRUE(info.Serialize(infoPath.c_str()));
  const std::string shortDepth = dir.Join("short.dph");
  qn_test::WriteBytes(shortDepth, std::string(reinterpret_cast<const char*>(depth.data()), depth.size() * 2 - 2));
  const std::string longDepth = dir.Join("long.dph");
  qn_test::WriteBytes(longDepth, std::string(reinterpret_cast<const char*>(depth.data()), depth.size() * 2) + "xy");
  const std::string pipeDepth = dir.Join("pipe.dph");
  ASSERT_EQ(::mkfifo(pipeDepth.c_str(), 0600), 0);
  const std::string nanInfo = dir.Join("nan.inf");
  {
    std::string b = qn_test::ReadBytes(infoPath);
    const double nan = std::nan("");
    // Index 7 is pose element (1, 3), a translation value.
    std::memcpy(&b[16 + 8 * 7], &nan, 8);
    qn_test::WriteBytes(nanInfo, b);
  }

  const struct {
    const char* name;
    std::string depth, info, image;
    bool loaded;
  } cases[] = {
      {"complete", depthPath, infoPath, dir.Join("frame_000_0003.img"), true},
      {"no info path", depthPath, "", "", false},
      {"no depth path", "", infoPath, "", false},
      {"short depth", shortDepth, infoPath, "", false},
      {"missing info", depthPath, dir.Join("none.inf"), "", false},
      {"long depth", longDepth, infoPath, "", false},
      {"depth a pipe", pipeDepth, infoPath, "", false},
      {"info with a NaN pose", depthPath, nanInfo, "", false},
  };
  for (const auto& c : cases) {
    // A fresh fusion for each case, so the data count and slot 0 reflect that case alone.
    auto fusion = CachedFusion(dir.Path(), true);
    SLAMFrameFiles files;
    files.depthPath = c.depth;
    files.infoPath = c.info;
    files.imagePath = c.image;
    testing::internal::CaptureStdout();
    // The frame is given index 3 but lands in slot 0, the first free slot.
    EXPECT_EQ(fusion->setFrameFiles(3, files), c.loaded) << c.name;
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fusion->hasData(0), c.loaded) << c.name;
    if (!c.loaded) {
      EXPECT_EQ(fusion->getDataCount(), 0) << c.name;
      // One line naming the frame and the refused file (none when a path is missing).
      if (!c.depth.empty() && !c.info.empty()) {
        // Exactly one newline means exactly one log line.
        EXPECT_EQ(Occurrences(log, "\n"), 1) << c.name << ": " << log;
        const bool namesOne = log.find(c.depth) != std::string::npos ||
                              log.find(c.info) != std::string::npos;
        EXPECT_TRUE(namesOne) << c.name << ": " << log;
        EXPECT_NE(log.find("frame 3, "), std::string::npos) << c.name << ": " << log;
      }
      continue;
    }
    RIR::Matrix4x4 pose;
    ASSERT_TRUE(fusion->getPose(0, pose));
    EXPECT_EQ(pose.GetValue(1, 3), 2);
    // The id comes from the stored record (41), not from the index 3 passed in.
    EXPECT_EQ(fusion->getSeqId(0), 41);  // the stored id, start id 0
    std::unique_ptr<RIR::PointCloud> cloud(fusion->getPointCloud(
        0, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // The expected cloud is built from the same raw depth and fixture intrinsics, so equal point
    // counts show the whole depth file was read.
    std::unique_ptr<RIR::PointCloud> expected(QN::QuenbyUtils::Depth2PointCloud(
        depth.data(), &f.pl, false, false, 0, 0, nullptr, 1, nullptr, true, nullptr, nullptr,
        nullptr, nullptr));
    ASSERT_TRUE(cloud && expected);
    EXPECT_EQ(cloud->GetPointCount(), expected->GetPointCount());
    // With colour fusion the colour lists cover the frame, size 0, offset from the record.
    int offset = 0;
    cv::Mat image;
    EXPECT_EQ(fusion->getRGBData(0, image), 0);  // no image file yet
    std::unique_ptr<RIR::PointCloud> kept(fusion->getPointCloud(
        0, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, &offset));
    EXPECT_EQ(offset, 17);
  }

  // The depth size from the file's length when no intrinsics are known: 640 x 400.
  auto fusion = CachedFusion(dir.Path(), false);
  QN::st_pl_matrix none{};
  fusion->setPlMatrix(none);
  const std::vector<uint16_t> big(640 * 400, 1000);
  qn_test::WriteBytes(depthPath, std::string(reinterpret_cast<const char*>(big.data()), big.size() * 2));
  SLAMFrameFiles files;
  files.depthPath = depthPath;
  files.infoPath = infoPath;
  EXPECT_TRUE(fusion->setFrameFiles(3, files));
  EXPECT_TRUE(fusion->hasData(0));
  EXPECT_EQ(fusion->getDepthPixelCount(), 640 * 400);
}

// A fusion rebuilt from the cache is as large as the frames it holds, whatever index their
// names give: each frame takes the next slot and keeps the files it was listed with, so its
// colour comes from its own image and a drop deletes its own depth and info files (here under
// another fusion id's names, as a reload of a cache with gaps in its ids has it).
TEST(FrameCacheLoad, SlotsFollowTheFramesAndKeepTheirFiles) {
  TempFolder dir;
  const OrbitFrames& f = OrbitFrames::Get();
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  auto fusion = CachedFusion(dir.Path(), true);
  fusion->setRGBInfo(w, h, 3);
  std::vector<SLAMFrameFiles> listed;
  for (int k = 0; k < 3; ++k) {
    // The indices sit at the top of the allowed range, far past the slot count, yet the three
    // frames fill slots 0, 1 and 2.
    const int index = SLAMFrameFiles::kMaxFrameIndex - 2 + k;
    SLAMFrameFiles files;
    files.depthPath = dir.Join(Fusion::cacheFileName(7, index, ".dph"));
    files.infoPath = dir.Join(Fusion::cacheFileName(7, index, ".inf"));
    files.imagePath = dir.Join(Fusion::cacheFileName(7, index, ".img"));
    const std::vector<uint16_t>& depth = f.depth[k];
    qn_test::WriteBytes(files.depthPath,
                        std::string(reinterpret_cast<const char*>(depth.data()), depth.size() * 2));
    SLAMFrameFiles::Info info;
    info.seqId = 500 + k;
    info.pose = QN::test::MakePose(0, 0, 1, 0, k, 0, 0);
    ASSERT_TRUE(info.Serialize(files.infoPath.c_str()));
    std::vector<uchar> jpeg;
    // Each frame gets a uniform grey of 50, 120 or 190, so the mean of a decoded image shows which
    // file it came from.
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(h, w, CV_8UC3, cv::Scalar::all(50 + 70 * k)), jpeg));
    qn_test::WriteBytes(files.imagePath, std::string(jpeg.begin(), jpeg.end()));
    ASSERT_TRUE(fusion->setFrameFiles(index, files));
    listed.push_back(files);
  }
  EXPECT_EQ(fusion->getDataCount(), 3);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fusion->getSeqId(k), 500 + k);
    RIR::Matrix4x4 pose;
    ASSERT_TRUE(fusion->getPose(k, pose));
    EXPECT_EQ(pose.GetValue(0, 3), k);
    cv::Mat image;
    fusion->getRGBData(k, image);
    ASSERT_FALSE(image.empty());
    // A tolerance of 2 covers JPEG loss on a flat image.
    EXPECT_NEAR(cv::mean(image)[0], 50 + 70 * k, 2);
  }
  // Dropping slot 1 removes frame 1's own depth and info files and leaves the files of frames 0
  // and 2.
  EXPECT_TRUE(fusion->dropData(1));
  EXPECT_FALSE(fs::exists(listed[1].depthPath));
  EXPECT_FALSE(fs::exists(listed[1].infoPath));
  EXPECT_TRUE(fs::exists(listed[0].depthPath));
  EXPECT_TRUE(fs::exists(listed[2].infoPath));
  EXPECT_FALSE(fusion->hasData(1));
  EXPECT_TRUE(fusion->hasData(2));
}

TEST(FrameCacheColour, ReadersFromMemoryAndFromFile) {
  TempFolder dir;
  auto fusion = CachedFusion(dir.Path(), true);
  const int w = OrbitFrames::kWidth, h = OrbitFrames::kHeight;
  const std::vector<uint8_t> rgb = QN::test::ColourBytes(w, h);
  const int n = static_cast<int>(rgb.size());
  fusion->setRGBData(0, rgb.data(), n, 0);  // in memory
  fusion->setRGBData(1, nullptr, 0, 0);     // on disk only
  fusion->setRGBData(2, nullptr, 0, 0);     // a replaced, smaller image file
  fusion->setRGBData(3, nullptr, 0, 0);     // a damaged image file
  const cv::Mat original(h, w, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
  std::vector<uchar> jpeg;
  // The file is encoded with the fusion's own JPEG parameters, as a cache write would use.
  cv::imencode(".jpg", original, jpeg, Fusion::sImageEncodeParams);
  qn_test::WriteBytes(dir.Join("frame_000_0001.img"), std::string(jpeg.begin(), jpeg.end()));
  cv::Mat small;
  cv::resize(original, small, cv::Size(w / 2, h / 2));
  cv::imencode(".jpg", small, jpeg, Fusion::sImageEncodeParams);
  qn_test::WriteBytes(dir.Join("frame_000_0002.img"), std::string(jpeg.begin(), jpeg.end()));
  // Not an image, so decoding it yields an empty matrix.
  qn_test::WriteBytes(dir.Join("frame_000_0003.img"), "not a jpeg");

  // Memory: both forms give copies of the bytes.
  cv::Mat image;
  EXPECT_EQ(fusion->getRGBData(0, image), n);
  ASSERT_EQ(image.total() * 3, rgb.size());
  EXPECT_EQ(0, std::memcmp(image.data, rgb.data(), rgb.size()));
  uint8_t* bytes = nullptr;
  // With false the call allocates the buffer and the caller frees it with delete[], as done below;
  // with true it copies into the caller's buffer.
  EXPECT_EQ(fusion->getRGBData(0, &bytes, false), n);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(0, std::memcmp(bytes, rgb.data(), rgb.size()));
  std::vector<uint8_t> into(rgb.size());
  uint8_t* target = into.data();
  EXPECT_EQ(fusion->getRGBData(0, &target, true), n);
  EXPECT_EQ(into, rgb);
  delete[] bytes;

  // File: the image decodes (JPEG-approximated); a reloaded frame's size is 0.
  EXPECT_EQ(fusion->getRGBData(1, image), 0);
  ASSERT_EQ(image.cols, w);
  // The centre pixel's first channel is compared with a tolerance of 6 for JPEG loss, at byte (h/2
  // * w + w/2) * 3.
  EXPECT_NEAR(image.at<cv::Vec3b>(h / 2, w / 2)[0], rgb[(h / 2 * w + w / 2) * 3], 6);
  EXPECT_EQ(fusion->getRGBData(2, image), 0);
  // The width comes from the replaced file (w / 2), not from the original image size.
  EXPECT_EQ(image.cols, w / 2);
  EXPECT_EQ(fusion->getRGBData(3, image), 0);
  EXPECT_TRUE(image.empty());

  // Argument errors.
  EXPECT_EQ(fusion->getRGBData(0, nullptr, false), 0);
  uint8_t* none = nullptr;
  EXPECT_EQ(fusion->getRGBData(0, &none, true), 0);
  EXPECT_EQ(fusion->getRGBData(9, image), 0);
  EXPECT_EQ(fusion->getRGBData(9, &bytes, false), 0);
}

}  // namespace
