// libFuzzer target for the replay folder. The input is cut into sections at the line
// "--8<--"; the sections become, in this order, intrinsics.txt, poses.txt, depth/000000.png,
// depth/000001.png, color/000000.jpg, color/000001.png, ir_left/000000.png and
// ir_right/000000.png (a missing section: no such file). The folder is opened and every frame
// read; a frame handed out must have the sizes the folder announced.
//   FUZZ_WRITE_SEEDS=DIR fuzz_replay_folder   writes a few well-formed folders as seeds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "fuzz/fuzz_support.h"
#include "platform/scanner_sim/FrameSource.h"

namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"intrinsics.txt",   "poses.txt",        "depth/000000.png",    "depth/000001.png",
                              "color/000000.jpg", "color/000001.png", "ir_left/000000.png", "ir_right/000000.png"};
const std::string kCut = "\n--8<--\n";

fs::path gFolder;

std::string Encode(const char* ext, const cv::Mat& m) {
  std::vector<uint8_t> b;
  cv::imencode(ext, m, b);
  return std::string(b.begin(), b.end());
}

void WriteSeeds(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string intr = "width 8\nheight 4\nfx 10\nfy 10\ncx 4\ncy 2\ndepth_unit_mm 1\nfps 30\n";
  const std::string intrColor = intr + "color_width 6\ncolor_height 5\ncolor_fx 9\ncolor_fy 9\ncolor_cx 3\ncolor_cy 2\n";
  cv::Mat depth(4, 8, CV_16UC1);
  for (int i = 0; i < 32; ++i) depth.at<uint16_t>(i / 8, i % 8) = static_cast<uint16_t>(500 + 37 * i);
  cv::Mat ir(4, 8, CV_8UC1, cv::Scalar(90)), color(4, 8, CV_8UC3, cv::Scalar(10, 200, 30));
  cv::Mat color65(5, 6, CV_8UC3, cv::Scalar(200, 20, 90));
  const std::string pose = "0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n1 1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1\n";
  const std::string d = Encode(".png", depth);
  const std::vector<std::vector<std::string>> seeds = {
      {intr, "", d},
      {intr, pose, d, d, Encode(".jpg", color), Encode(".png", color), Encode(".png", ir), Encode(".png", ir)},
      {intrColor, pose.substr(0, pose.find('\n') + 1), d, "", Encode(".jpg", color65)},
  };
  int k = 0;
  for (const auto& s : seeds) {
    std::string bytes;
    for (size_t i = 0; i < s.size(); ++i) bytes += (i ? kCut : "") + s[i];
    std::ofstream(dir / ("seed" + std::to_string(k++)), std::ios::binary) << bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteSeeds(dir); });
  gFolder = FuzzScratchPath("replay");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  fs::remove_all(gFolder, ec);
  for (const char* sub : {"depth", "color", "ir_left", "ir_right"}) fs::create_directories(gFolder / sub, ec);
  size_t at = 0;
  for (const char* name : kFiles) {
    if (at > in.size()) break;
    size_t end = in.find(kCut, at);
    if (end == std::string::npos) end = in.size();
    std::ofstream(gFolder / name, std::ios::binary) << in.substr(at, end - at);
    at = end + kCut.size();
  }
  SIM::ReplaySource replay;
  if (!replay.Open(gFolder.string())) return 0;
  const SIM::ScannerRig& rig = replay.Rig();
  // Folders may announce frames of up to 16384 x 16384; the harness leaves the large ones out
  // so that a legitimately large frame does not pass for a memory fault.
  if (static_cast<double>(rig.depth.width) * rig.depth.height > 4e6 ||
      static_cast<double>(rig.color.width) * rig.color.height > 4e6) {
    return 0;
  }
  SIM::FrameSet f;
  for (int i = 0; i < replay.FrameCount(); ++i) {
    if (!replay.GetFrame(i, f)) continue;
    const size_t n = static_cast<size_t>(rig.depth.width) * rig.depth.height;
    FuzzCheck(f.index == i, "index");
    FuzzCheck(f.depthWidth == rig.depth.width && f.depthHeight == rig.depth.height && f.depth.size() == n, "depth size");
    FuzzCheck(f.irLeft.size() == f.irRight.size() && (f.irLeft.empty() || f.irLeft.size() == n), "infrared size");
    FuzzCheck(f.color.empty() || (f.colorWidth == rig.color.width && f.colorHeight == rig.color.height &&
                              f.color.size() == static_cast<size_t>(f.colorWidth) * f.colorHeight * 3),
          "colour size");
  }
  return 0;
}
