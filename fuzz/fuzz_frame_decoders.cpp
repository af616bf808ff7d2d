// libFuzzer target for the scanner's frame decoders. The first input byte picks the decoder:
// 0 depth, 1 depth with infrared, 2 JPEG colour, 3 raw colour, 4 the pose list; the next four
// bytes give the expected width and height (little-endian uint16 each, 1 .. 4096), the rest is
// the frame (or the poses.txt text, whose frame count is the width). A frame handed out must
// have the expected size.
//   FUZZ_WRITE_SEEDS=DIR fuzz_frame_decoders   writes well-formed frames as seeds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameFormat.h"

namespace {

std::string gPoseFile;

std::string Head(uint8_t kind, int w, int h) {
  const char b[5] = {static_cast<char>(kind), static_cast<char>(w & 0xFF), static_cast<char>(w >> 8),
                     static_cast<char>(h & 0xFF), static_cast<char>(h >> 8)};
  return std::string(b, 5);
}

void WriteSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  SIM::FrameSet f;
  f.depthWidth = 8;
  f.depthHeight = 4;
  f.colorWidth = 8;
  f.colorHeight = 4;
  f.timestamp = 1234;
  for (int i = 0; i < 32; ++i) {
    f.depth.push_back(static_cast<uint16_t>(700 + 11 * i));
    f.irLeft.push_back(static_cast<uint8_t>(i * 3));
    f.irRight.push_back(static_cast<uint8_t>(i * 5));
    for (int c = 0; c < 3; ++c) f.color.push_back(static_cast<uint8_t>(i * 7 + c * 50));
  }
  auto put = [&](const std::string& name, const std::string& head, const std::vector<uint8_t>& body) {
    std::ofstream(dir / name, std::ios::binary) << head << std::string(body.begin(), body.end());
  };
  put("depth", Head(0, 8, 4), SIM::PackDepthFrame(f, SIM::kDepthFormatDepth));
  put("depth_ir", Head(1, 8, 4), SIM::PackDepthFrame(f, SIM::kDepthFormatDepthIr));
  put("jpeg", Head(2, 8, 4), SIM::PackColorFrame(f, SIM::kColorFormatJpeg));
  put("raw", Head(3, 8, 4), SIM::PackColorFrame(f, SIM::kColorFormatRaw));
  const std::string poses = "0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n2 1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1\n";
  put("poses", Head(4, 3, 1), std::vector<uint8_t>(poses.begin(), poses.end()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteSeeds(dir); });
  gPoseFile = FuzzScratchPath("poses") + ".txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int kind = data[0] % 5;
  const int w = 1 + (data[1] | (data[2] << 8)) % 4096;
  const int h = 1 + (data[3] | (data[4] << 8)) % 4096;
  const uint8_t* body = data + 5;
  const size_t n = size - 5;
  SIM::FrameSet f;
  if (kind <= 1) {
    // The height follows from the size, so that the body often has a matching length.
    const size_t perRow = static_cast<size_t>(w) * (kind == 0 ? 2 : 4);
    const int rows = static_cast<int>(n / perRow > 4096 ? 4096 : n / perRow);
    if (SIM::UnpackDepthFrame(body, n, w, rows > 0 ? rows : h, kind == 0 ? SIM::kDepthFormatDepth
                                                                          : SIM::kDepthFormatDepthIr, f)) {
      const size_t px = static_cast<size_t>(f.depthWidth) * f.depthHeight;
      FuzzCheck(f.depth.size() == px, "depth size");
      FuzzCheck(kind == 0 ? f.irLeft.empty() : (f.irLeft.size() == px && f.irRight.size() == px), "infrared size");
    }
  } else if (kind <= 3) {
    if (SIM::UnpackColorFrame(body, n, kind == 2 ? SIM::kColorFormatJpeg : SIM::kColorFormatRaw, w, h, f)) {
      FuzzCheck(f.colorWidth == w && f.colorHeight == h && f.color.size() == static_cast<size_t>(w) * h * 3,
            "colour size");
    }
  } else {
    {
      std::ofstream out(gPoseFile, std::ios::binary);
      out.write(reinterpret_cast<const char*>(body), static_cast<std::streamsize>(n));
    }
    std::vector<SIM::Pose> poses;
    std::vector<bool> found;
    if (SIM::ReadPoses(gPoseFile, poses, found, w)) {
      FuzzCheck(poses.size() == found.size() && poses.size() <= static_cast<size_t>(w), "pose list size");
    }
    std::remove(gPoseFile.c_str());
  }
  return 0;
}
