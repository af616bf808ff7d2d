/*
 * Checks the packed depth and colour stream formats and the replay folder reader against frames
 * rendered from the simulated scenes. Frames are packed to bytes and unpacked again. Synthetic
 * sequences are written with WriteSequence, read back through ReplaySource and compared with the
 * source field by field. The remaining tests feed hostile input: bad intrinsics values, images
 * whose headers lie about size or format, poses for frames that do not exist, and stream buffers
 * whose sizes do not fit. Each of these must be refused, mostly with a specific log line. Folder
 * tests run in per-process temporary directories.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace SIM;
namespace fs = std::filesystem;

namespace {

// A small rig keeps the round trips fast.
ScannerRig SmallRig() {
  // These are whole-number intrinsics at a quarter of the default depth width.
  ScannerRig rig;
  rig.depth = Intrinsics{160, 100, 120, 120, 80, 50};
  rig.color = Intrinsics{160, 120, 130, 130, 80, 60};
  return rig;
}

class TempDir {
 public:
  // Leftovers of an earlier run with the same process id are removed first. The destructor removes
  // the folder even when an ASSERT leaves the test early.
  explicit TempDir(const std::string& tag)
      : mPath(fs::temp_directory_path() / ("scanner_sim_" + tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(mPath);
    fs::create_directories(mPath);
  }
  ~TempDir() { fs::remove_all(mPath); }
  const fs::path& Path() const { return mPath; }

 private:
  fs::path mPath;
};

FrameSet RenderSmall(int index) {
  // The scene is a function-local static, so it is built once and shared by every call.
  static Scene scene = MakeBumpsOnTurntableScene();
  OrbitParams op;
  // An orbit of index + 1 frames, so that At(index) falls within the orbit's frames.
  op.frames = index + 1;
  ScannerRenderer r(scene, SmallRig());
  FrameSet f;
  r.Render(MakeOrbit(op).At(index), index, f);
  // A fixed time stamp replaces whatever the renderer set.
  f.timestamp = 123456789;
  return f;
}

}  // namespace

TEST(FrameFormat, DepthFormatsLayOutThePlanes) {
  FrameSet f = RenderSmall(0);
  const size_t n = 160 * 100;
  // A known value in the first pixel shows the byte order: 0x34 must come first.
  f.depth[0] = 0x1234;
  std::vector<uint8_t> d2 = PackDepthFrame(f, kDepthFormatDepth);
  std::vector<uint8_t> d3 = PackDepthFrame(f, kDepthFormatDepthIr);
  // Depth alone is 2 bytes per pixel, 2 n = 32000 bytes here. Format 3 adds one byte per pixel for
  // each of left and right infrared, 4 n = 64000.
  ASSERT_EQ(d2.size(), 2 * n);
  ASSERT_EQ(d3.size(), 4 * n);
  EXPECT_EQ(d2[0], 0x34);  // little-endian
  EXPECT_EQ(d2[1], 0x12);
  // The depth plane of the infrared format is the plain depth stream, byte for byte.
  EXPECT_TRUE(std::equal(d2.begin(), d2.end(), d3.begin()));
  // Left infrared at 2 w h, right at 3 w h: the two planes the marker detection reads.
  EXPECT_TRUE(std::equal(f.irLeft.begin(), f.irLeft.end(), d3.begin() + 2 * n));
  EXPECT_TRUE(std::equal(f.irRight.begin(), f.irRight.end(), d3.begin() + 3 * n));
  // The planes must differ, or a swap of left and right would go unnoticed.
  EXPECT_NE(f.irLeft, f.irRight);

  FrameSet back;
  ASSERT_TRUE(UnpackDepthFrame(d3.data(), d3.size(), 160, 100, kDepthFormatDepthIr, back));
  EXPECT_EQ(back.depth, f.depth);
  EXPECT_EQ(back.irLeft, f.irLeft);
  EXPECT_EQ(back.irRight, f.irRight);
  ASSERT_TRUE(UnpackDepthFrame(d2.data(), d2.size(), 160, 100, kDepthFormatDepth, back));
  EXPECT_EQ(back.depth, f.depth);
  // back still held infrared planes from the previous unpack, so this shows that the depth-only
  // unpack clears them.
  EXPECT_TRUE(back.irLeft.empty());
  // Sizes that do not match the format, and unknown formats, are refused.
  EXPECT_FALSE(UnpackDepthFrame(d3.data(), d3.size(), 160, 100, kDepthFormatDepth, back));
  EXPECT_FALSE(UnpackDepthFrame(d2.data(), d2.size() - 1, 160, 100, kDepthFormatDepth, back));
  EXPECT_FALSE(UnpackDepthFrame(d2.data(), d2.size(), 160, 100, 1, back));
  EXPECT_TRUE(PackDepthFrame(f, 1).empty());
  // Format 3 without infrared images carries zero planes.
  f.irLeft.clear();
  f.irRight.clear();
  d3 = PackDepthFrame(f, kDepthFormatDepthIr);
  ASSERT_EQ(d3.size(), 4 * n);
  // Every infrared byte, from offset 2 n to the end, is zero.
  EXPECT_TRUE(std::all_of(d3.begin() + 2 * n, d3.end(), [](uint8_t b) { return b == 0; }));
}

TEST(FrameFormat, ColourRawAndJpegWithTimeStamp) {
  FrameSet f = RenderSmall(0);
  // Four distinct bytes make the stamp's byte order visible.
  f.timestamp = 0x0A0B0C0D;
  std::vector<uint8_t> raw = PackColorFrame(f, kColorFormatRaw);
  // Raw colour is the RGB rows alone, with no time stamp appended.
  EXPECT_EQ(raw, f.color);
  std::vector<uint8_t> jpg = PackColorFrame(f, kColorFormatJpeg, 95);
  ASSERT_GT(jpg.size(), 100u);
  EXPECT_EQ(jpg[0], 0xFF);  // JPEG start of image
  EXPECT_EQ(jpg[1], 0xD8);
  const size_t e = jpg.size();
  // The stamp trails the JPEG data, little-endian: 0x0D first, 0x0A last.
  EXPECT_EQ(jpg[e - 4], 0x0D);
  EXPECT_EQ(jpg[e - 3], 0x0C);
  EXPECT_EQ(jpg[e - 2], 0x0B);
  EXPECT_EQ(jpg[e - 1], 0x0A);
  FrameSet back;
  ASSERT_TRUE(UnpackColorFrame(jpg.data(), jpg.size(), kColorFormatJpeg, 160, 120, back));
  EXPECT_EQ(back.timestamp, 0x0A0B0C0D);
  ASSERT_EQ(back.color.size(), f.color.size());
  double err = 0;
  for (size_t i = 0; i < f.color.size(); ++i) err += std::abs(back.color[i] - f.color[i]);
  // The mean absolute difference per byte must stay under 4.
  EXPECT_LT(err / f.color.size(), 4.0);  // RGB order kept, only JPEG loss
  // Asking for 320 x 240 from a 160 x 120 JPEG is refused; a raw buffer one pixel (3 bytes) short
  // is refused too.
  EXPECT_FALSE(UnpackColorFrame(jpg.data(), jpg.size(), kColorFormatJpeg, 320, 240, back));
  EXPECT_FALSE(UnpackColorFrame(raw.data(), raw.size() - 3, kColorFormatRaw, 160, 120, back));
  f.color.clear();
  // A frame with no colour image packs to an empty buffer.
  EXPECT_TRUE(PackColorFrame(f, kColorFormatRaw).empty());
}

TEST(Replay, WrittenSequenceComesBackFrameByFrame) {
  TempDir dir("seq");
  Scene scene = MakeShapesScene();
  OrbitParams op;
  op.frames = 3;
  op.degreesPerFrame = 20;
  NoiseModel noise;
  noise.enabled = true;
  // Noise is on, at 15 frames per second and 20 degrees between frames.
  SyntheticSource src(scene, SmallRig(), MakeOrbit(op), noise, 15.0);
  SequenceWriteOptions wo;
  // PNG colour is lossless, which lets the colour bytes be compared exactly below.
  wo.colorJpeg = false;
  ASSERT_TRUE(WriteSequence(dir.Path().string(), src, wo));
  // The seven calibration files plus the pose list and the intrinsics text.
  for (const char* f : {"Pl.bin", "Prgb.bin", "LC_RT.bin", "Distort.bin", "Q.bin", "mapparamL.bin", "mapparamR.bin",
                        "poses.txt", "intrinsics.txt"})
    EXPECT_TRUE(fs::exists(dir.Path() / f)) << f;

  ReplaySource replay;
  ASSERT_TRUE(replay.Open(dir.Path().string()));
  ASSERT_EQ(replay.FrameCount(), 3);
  EXPECT_EQ(replay.Fps(), 15.0);
  EXPECT_EQ(replay.Rig().depth.width, 160);
  EXPECT_EQ(replay.Rig().color.fx, 130.0);
  EXPECT_EQ(replay.Rig().baseline, SmallRig().baseline);
  FrameSet a, b;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(src.GetFrame(i, a));
    ASSERT_TRUE(replay.GetFrame(i, b));
    EXPECT_EQ(b.index, i);
    EXPECT_EQ(b.timestamp, a.timestamp);
    // 1000 / 15 = 66.67 becomes 67, and 2000 / 15 = 133.33 becomes 133.
    const int32_t stamps[] = {0, 67, 133};  // index * 1000 / 15, rounded
    EXPECT_EQ(b.timestamp, stamps[i]);
    EXPECT_EQ(b.depth, a.depth);
    EXPECT_EQ(b.irLeft, a.irLeft);
    EXPECT_EQ(b.irRight, a.irRight);
    EXPECT_EQ(b.color, a.color);
    EXPECT_EQ(b.colorWidth, 160);
    ASSERT_FALSE(b.pose.IsEmpty());
    // Exact equality: the pose must survive the pose file without any rounding.
    EXPECT_TRUE(FromMatrix4x4(b.pose).matrix() == FromMatrix4x4(a.pose).matrix());
  }
  // Indices outside 0 .. FrameCount() - 1 fail.
  EXPECT_FALSE(replay.GetFrame(3, b));
  EXPECT_FALSE(replay.GetFrame(-1, b));
  // Long runs: the 32-bit millisecond clock wraps instead of overflowing.
  EXPECT_EQ(FrameTimestamp(3000000, 1.0), static_cast<int32_t>(static_cast<uint32_t>(3000000000u)));
  // A zero frame rate gives stamp 0.
  EXPECT_EQ(FrameTimestamp(5, 0.0), 0);
}

TEST(Replay, RealPrimeSenseFramesInTheScannerUnit) {
  // A recorded folder from the test data: two frames, depth in millimetres and colour as JPEG.
  const fs::path folder = fs::path(ORVANE_TEST_DATA_DIR) / "rgbd-primesense";
  ReplaySource replay;
  ASSERT_TRUE(replay.Open(folder.string()));
  ASSERT_EQ(replay.FrameCount(), 2);
  EXPECT_EQ(replay.Rig().depth.fx, 525.0);
  EXPECT_EQ(replay.Rig().depth.cx, 319.5);
  // The colour camera is expected to coincide with the depth camera.
  EXPECT_TRUE(replay.Rig().colorInDepth.isApprox(Pose::Identity()));
  FrameSet f;
  ASSERT_TRUE(replay.GetFrame(1, f));
  ASSERT_EQ(f.depthWidth, 640);
  ASSERT_EQ(f.depthHeight, 480);
  EXPECT_EQ(f.colorWidth, 640);
  EXPECT_EQ(f.color.size(), 640u * 480 * 3);
  // No infrared image and no pose reach this frame.
  EXPECT_TRUE(f.irLeft.empty());
  EXPECT_TRUE(f.pose.IsEmpty());
  EXPECT_EQ(f.timestamp, 33);
  cv::Mat mm = cv::imread((folder / "depth" / "00001.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mm.type(), CV_16UC1);
  int valid = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint16_t v = mm.at<uint16_t>(y, x);
      // Millimetres become tenths of a millimetre; beyond 6.5 m the unit cannot hold it.
      uint16_t expect = v <= 6553 ? static_cast<uint16_t>(v * 10) : 0;
      ASSERT_EQ(f.depth[y * 640 + x], expect) << x << "," << y;
      valid += expect != 0;
    }
  // More than 80 % of the 307200 pixels, that is 245760, must hold a return.
  EXPECT_GT(valid, 0.8 * 640 * 480);
  // JPEG decoded in RGB order: the replayed pixel matches OpenCV's BGR pixel reversed.
  cv::Mat bgr = cv::imread((folder / "color" / "00001.jpg").string(), cv::IMREAD_COLOR);
  cv::Vec3b px = bgr.at<cv::Vec3b>(200, 300);
  const uint8_t* rgb = &f.color[(200 * 640 + 300) * 3];
  EXPECT_EQ(rgb[0], px[2]);
  EXPECT_EQ(rgb[2], px[0]);
}

TEST(Replay, BrokenFoldersAreRefused) {
  TempDir dir("broken");
  ReplaySource replay;
  EXPECT_FALSE(replay.Open(dir.Path().string()));  // no intrinsics
  {
    std::ofstream(dir.Path() / "intrinsics.txt") << "width 8\nheight 4\nfx 10\nfy 10\ncx 4\n";
  }
  EXPECT_FALSE(replay.Open(dir.Path().string()));  // cy missing
  {
    std::ofstream(dir.Path() / "intrinsics.txt") << "width 8\nheight 4\nfx 10\nfy 10\ncx 4\ncy 2\n";
  }
  EXPECT_FALSE(replay.Open(dir.Path().string()));  // no depth frames
  fs::create_directories(dir.Path() / "depth");
  // Three depth files: one good 8 x 4 16-bit image, one a row too tall, and one 8-bit.
  cv::Mat good(4, 8, CV_16UC1, cv::Scalar(700)), wrongSize(5, 8, CV_16UC1, cv::Scalar(700));
  cv::Mat eightBit(4, 8, CV_8UC1, cv::Scalar(7));
  ASSERT_TRUE(cv::imwrite((dir.Path() / "depth" / "a.png").string(), good));
  ASSERT_TRUE(cv::imwrite((dir.Path() / "depth" / "b.png").string(), wrongSize));
  ASSERT_TRUE(cv::imwrite((dir.Path() / "depth" / "c.png").string(), eightBit));
  // Open counts the files without decoding them, so all three are frames; the two bad ones fail
  // only when they are read.
  ASSERT_TRUE(replay.Open(dir.Path().string()));
  ASSERT_EQ(replay.FrameCount(), 3);
  FrameSet f;
  // Frame 0 is a.png, so frames follow file-name order; 700 mm becomes 7000 tenths.
  ASSERT_TRUE(replay.GetFrame(0, f));
  EXPECT_EQ(f.depth[0], 7000);
  EXPECT_FALSE(replay.GetFrame(1, f));
  EXPECT_FALSE(replay.GetFrame(2, f));
  {
    // A pose line with four numbers, where the pose test further down uses an index and sixteen
    // matrix values.
    std::ofstream(dir.Path() / "poses.txt") << "0 1 0 0\n";
  }
  EXPECT_FALSE(replay.Open(dir.Path().string()));  // malformed pose list
}

namespace {

std::vector<uint8_t> EncodeImage(const char* ext, const cv::Mat& m) {
  std::vector<uint8_t> b;
  // Encodes m into memory in the format that ext names.
  cv::imencode(ext, m, b);
  return b;
}

// A JPEG whose start-of-frame header announces w x h: the data behind it is a small image's.
std::vector<uint8_t> JpegAnnouncing(int w, int h) {
  std::vector<uint8_t> b = EncodeImage(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)));
  // Finds the first baseline start-of-frame marker after the two start-of-image bytes. A 2-byte
  // length and a precision byte follow it, then height and width big-endian at i + 5 and i + 7.
  // The bound i + 9 < size keeps every write inside the buffer.
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = static_cast<uint8_t>(h >> 8);
      b[i + 6] = static_cast<uint8_t>(h & 0xFF);
      b[i + 7] = static_cast<uint8_t>(w >> 8);
      b[i + 8] = static_cast<uint8_t>(w & 0xFF);
      break;
    }
  }
  return b;
}

// A valid PNG (checksums right) whose header announces w x h; its data is a small image's.
std::vector<uint8_t> PngAnnouncing(int w, int h) {
  std::vector<uint8_t> b = EncodeImage(".png", cv::Mat(4, 8, CV_16UC1, cv::Scalar(0)));
  // The IHDR data starts at byte 16, after the 8-byte signature, the chunk length and its type;
  // width and height are big-endian.
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (24 - 8 * i));
    b[20 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (24 - 8 * i));
  }
  uint32_t crc = 0xFFFFFFFFu;  // over "IHDR" and its 13 data bytes
  // Bytes 12-28 are the chunk type and its 13 data bytes. 0u - (crc & 1u) is all ones when the low
  // bit is set, so each step is the bitwise reflected CRC-32 update. The result is stored
  // big-endian in bytes 29-32.
  for (int i = 12; i < 29; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  return b;
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An 8 x 4 recording of one frame, with colour.
void WriteTinyRecording(const fs::path& root, const std::string& extraIntrinsics = "") {
  fs::create_directories(root / "depth");
  fs::create_directories(root / "color");
  // The extra text is appended after the six base keys.
  std::ofstream(root / "intrinsics.txt") << "width 8\nheight 4\nfx 10\nfy 10\ncx 4\ncy 2\n" << extraIntrinsics;
  ASSERT_TRUE(cv::imwrite((root / "depth" / "a.png").string(), cv::Mat(4, 8, CV_16UC1, cv::Scalar(700))));
  ASSERT_TRUE(cv::imwrite((root / "color" / "a.png").string(), cv::Mat(4, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
}

}  // namespace

// The cases cover values that are too large, negative, zero, fractional where a whole number is
// needed, nan, inf, a literal beyond double range, and trailing text.
TEST(Replay, HostileIntrinsicsAreRefusedWithTheKeyNamed) {
  // Every value is checked as a number before it is converted or used.
  const std::string cases[] = {
      "width 1e12",         "height -5",           "width 640.5",      "width nan",       "fx inf",
      "fy 0",               "cx 1e308",            "cy -1",            "baseline -5",     "baseline 1e308",
      "fps -1",             "fps 0",               "depth_unit_mm 1e308", "depth_unit_mm 0", "color_width 1e12",
      "color_height 0",     "color_fx nan",        "color_cx 1e9",     "fx 1e999",        "fps 30abc",
  };
  TempDir dir("intrinsics");
  for (const std::string& line : cases) {
    SCOPED_TRACE(line);
    // Each case starts from an empty folder, which WriteTinyRecording recreates.
    fs::remove_all(dir.Path());
    WriteTinyRecording(dir.Path(), line + "\n");
    LogCapture log;
    ReplaySource replay;
    EXPECT_FALSE(replay.Open(dir.Path().string()));
    // The expected line names the key and repeats the value as written, e.g. ": fps 30abc is not
    // a".
    const std::string key = line.substr(0, line.find(' '));
    EXPECT_NE(log.Text().find(": " + key + " " + line.substr(line.find(' ') + 1) + " is not a"), std::string::npos)
        << log.Text();
  }
  // The same folder with sound values opens.
  fs::remove_all(dir.Path());
  // The same keys with sound values.
  WriteTinyRecording(dir.Path(), "baseline 40\nfps 15\ndepth_unit_mm 0.2\n");
  ReplaySource replay;
  EXPECT_TRUE(replay.Open(dir.Path().string()));
  EXPECT_EQ(replay.Fps(), 15.0);
}

// Each case plants one bad image in an otherwise sound one-frame recording and expects GetFrame to
// fail with the given log text.
TEST(Replay, HostileImagesAreRefusedBeforeTheyAreDecoded) {
  TempDir dir("images");
  struct Case {
    const char* what;
    std::string file;  // relative to the folder
    std::vector<uint8_t> bytes;
    std::string line;  // part of the log line
  };
  const std::vector<Case> cases = {
      {"PNG bomb", "depth/a.png", PngAnnouncing(16000, 16000),
       "PNG header says 16000 x 16000, expected 8 x 4"},
      {"JPEG bomb", "color/a.jpg", JpegAnnouncing(30000, 30000), "JPEG header says 30000 x 30000, expected 8 x 4"},
      {"JPEG named .png", "depth/a.png", EncodeImage(".jpg", cv::Mat(4, 8, CV_8UC1, cv::Scalar(5))), "not a PNG file"},
      {"PNG named .jpg", "color/a.jpg", EncodeImage(".png", cv::Mat(4, 8, CV_8UC3, cv::Scalar(5))), "not a JPEG file"},
      {"TIFF named .png", "ir_left/a.png", EncodeImage(".tiff", cv::Mat(4, 8, CV_8UC1, cv::Scalar(5))), "not a PNG file"},
      {"empty file", "depth/a.png", {}, "not a PNG file"},
      {"cut-off PNG", "depth/a.png", std::vector<uint8_t>(8, 0x89), "not a PNG file"},
      {"damaged PNG body", "depth/a.png",
       [] {
         auto b = EncodeImage(".png", cv::Mat(4, 8, CV_16UC1, cv::Scalar(700)));
         // Cut to 40 bytes: the signature and IHDR (bytes 0-32) survive, so the size check passes
         // and only decoding fails.
         b.resize(40);
         return b;
       }(),
       "cannot be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.Path());
    WriteTinyRecording(dir.Path());
    fs::create_directories(dir.Path() / "ir_left");
    fs::create_directories(dir.Path() / "ir_right");
    // An infrared case also writes a sound right image, so the left one is the only bad file.
    if (c.file.rfind("ir_", 0) == 0) {
      ASSERT_TRUE(cv::imwrite((dir.Path() / "ir_right" / "a.png").string(), cv::Mat(4, 8, CV_8UC1, cv::Scalar(5))));
    }
    // A JPEG case removes the colour PNG, which leaves the JPEG as the frame's only colour file.
    if (c.file.find(".jpg") != std::string::npos) fs::remove(dir.Path() / "color" / "a.png");
    WriteBytes(dir.Path() / c.file, c.bytes);
    LogCapture log;
    ReplaySource replay;
    // Open succeeds, because images are checked only when a frame is read.
    ASSERT_TRUE(replay.Open(dir.Path().string()));
    FrameSet f;
    EXPECT_FALSE(replay.GetFrame(0, f));
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
  }

  // The colour stream: the same JPEG bomb, and a PNG, are refused by UnpackColorFrame.
  FrameSet f;
  for (std::vector<uint8_t> b : {JpegAnnouncing(30000, 30000), EncodeImage(".png", cv::Mat(120, 160, CV_8UC3))}) {
    // Four zero bytes serve as the trailing time stamp; b is a copy, so the originals are
    // untouched.
    b.insert(b.end(), 4, 0);
    EXPECT_FALSE(UnpackColorFrame(b.data(), b.size(), kColorFormatJpeg, 160, 120, f));
  }
}

TEST(Replay, PosesBeyondTheDepthFramesAreRefused) {
  TempDir dir("poses");
  WriteTinyRecording(dir.Path());
  // One identity pose for frame 8888888, with only one depth frame present.
  std::ofstream(dir.Path() / "poses.txt") << "8888888 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n";
  LogCapture log;
  ReplaySource replay;
  EXPECT_FALSE(replay.Open(dir.Path().string()));
  EXPECT_NE(log.Text().find("is for frame 8888888, but there are 1 frames"), std::string::npos) << log.Text();
}

TEST(Replay, AFolderWithoutPosesGivesFramesWithoutPoseAndNoLogLines) {
  TempDir dir("noposes");
  WriteTinyRecording(dir.Path());
  ReplaySource replay;
  ASSERT_TRUE(replay.Open(dir.Path().string()));
  FrameSet f;
  // A pose already set shows that GetFrame clears it when the folder has none.
  f.pose.InitIdentityTransform();  // a frame set reused from a source with poses
  LogCapture log;
  ASSERT_TRUE(replay.GetFrame(0, f));
  EXPECT_TRUE(f.pose.IsEmpty());
  // A second read must not log anything either.
  ASSERT_TRUE(replay.GetFrame(0, f));
  EXPECT_EQ(log.Text(), "");
}

TEST(Replay, ASequenceIsWrittenOnlyIntoAnEmptyFolderOrReplacesTheOldOne) {
  TempDir dir("rewrite");
  Scene scene = MakeShapesScene();
  OrbitParams op;
  op.frames = 8;
  SyntheticSource eight(scene, SmallRig(), MakeOrbit(op));
  ASSERT_TRUE(WriteSequence(dir.Path().string(), eight));
  // A file that does not belong to the recording, placed beside it.
  std::ofstream(dir.Path() / "notes.txt") << "keep me";

  op.frames = 3;
  // Starting at 90 degrees makes the three new frames differ from the old first three.
  op.startDeg = 90;
  SyntheticSource three(scene, SmallRig(), MakeOrbit(op));
  {
    LogCapture log;
    // Without replace, a non-empty folder is refused and the old eight frames stay whole.
    EXPECT_FALSE(WriteSequence(dir.Path().string(), three));
    EXPECT_NE(log.Text().find("is not empty"), std::string::npos);
  }
  ReplaySource replay;
  ASSERT_TRUE(replay.Open(dir.Path().string()));
  EXPECT_EQ(replay.FrameCount(), 8);  // the old recording, whole

  SequenceWriteOptions wo;
  wo.replace = true;
  wo.colorJpeg = false;  // the old colour frames were JPEG: none may survive beside the PNGs
  ASSERT_TRUE(WriteSequence(dir.Path().string(), three, wo));
  ASSERT_TRUE(replay.Open(dir.Path().string()));
  ASSERT_EQ(replay.FrameCount(), 3);
  FrameSet a, b;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(three.GetFrame(i, a));
    ASSERT_TRUE(replay.GetFrame(i, b));
    EXPECT_EQ(b.color, a.color);
    EXPECT_TRUE(FromMatrix4x4(b.pose).matrix() == FromMatrix4x4(a.pose).matrix());
  }
  // Exactly three files per image folder, so old frames 3-7 and the old JPEGs are gone.
  for (const char* sub : {"depth", "color", "ir_left", "ir_right"})
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / sub), fs::directory_iterator()), 3) << sub;
  std::ifstream notes(dir.Path() / "notes.txt");
  std::string text;
  std::getline(notes, text);
  // The file outside the recording survives the replacement.
  EXPECT_EQ(text, "keep me");
}

TEST(FrameFormat, HostileFramesAreRefused) {
  std::vector<uint8_t> jpeg = EncodeImage(".jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(9, 8, 7)));
  jpeg.insert(jpeg.end(), 4, 0);  // the time stamp
  // The first third of the JPEG, followed by a stamp.
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 3);
  cut.insert(cut.end(), 4, 0);
  std::vector<uint8_t> bomb = JpegAnnouncing(30000, 30000);
  bomb.insert(bomb.end(), 4, 0);
  std::vector<uint8_t> png = EncodeImage(".png", cv::Mat(120, 160, CV_8UC3));
  png.insert(png.end(), 4, 0);
  // tiny is a stamp with no image. depth is exactly the depth-only size for 160 x 120, 38400
  // bytes; raw colour at 160 x 121 would need 58080. 65536 * 65536 is 2^32, which no longer fits
  // in 32 bits.
  const std::vector<uint8_t> tiny(4, 0xFF), depth(2 * 160 * 120, 1);
  struct Case {
    const char* what;
    bool color;
    int format, width, height;
    const std::vector<uint8_t>* bytes;
  } cases[] = {
      {"JPEG bomb", true, kColorFormatJpeg, 160, 120, &bomb},
      {"PNG in the JPEG stream", true, kColorFormatJpeg, 160, 120, &png},
      {"JPEG cut off", true, kColorFormatJpeg, 160, 120, &cut},
      {"time stamp only", true, kColorFormatJpeg, 160, 120, &tiny},
      {"JPEG of another size", true, kColorFormatJpeg, 161, 120, &jpeg},
      {"raw of another size", true, kColorFormatRaw, 160, 121, &depth},
      {"zero width", true, kColorFormatRaw, 0, 120, &depth},
      {"unknown colour format", true, 7, 160, 120, &jpeg},
      {"negative height", false, kDepthFormatDepth, 160, -120, &depth},
      {"sizes far beyond the data", false, kDepthFormatDepth, 65536, 65536, &depth},
      {"depth without infrared planes", false, kDepthFormatDepthIr, 160, 120, &depth},
      {"unknown depth format", false, 9, 160, 120, &depth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSet f;
    const std::vector<uint8_t>& b = *c.bytes;
    if (c.color) {
      // A refused unpack must leave the plane empty.
      EXPECT_FALSE(UnpackColorFrame(b.data(), b.size(), c.format, c.width, c.height, f));
      EXPECT_TRUE(f.color.empty());
    } else {
      EXPECT_FALSE(UnpackDepthFrame(b.data(), b.size(), c.width, c.height, c.format, f));
      EXPECT_TRUE(f.depth.empty());
    }
  }
}
