// libFuzzer target for the small files of a scan: the first input byte picks the reader, the
// rest is the file.
//   0 depth text (integers)      QuenbyUtils::LoadDepthDataTXT
//   1 depth text (floats)        QuenbyUtils::LoadDepthDataFloatTXT
//   2 raw depth                  QuenbyUtils::LoadDepthData; the next four bytes give width and
//                                height (little-endian uint16 each, taken modulo 256, plus 1: larger frames only slow the run)
//   3 matrix text                ModelParser::ImportMatrix
//   4 pixel pairs                ModelParser::ImportPoint2Image
//   5 M3DM point grid            ModelParser::LoadM3DM2PointCloud
//   6 text points                ModelParser::LoadTXT2PointCloud
//   7 frame info (.inf)          SLAMFrameFiles::Info::Unserialize
//   8 calibration records        QuenbyUtils::LoadPosMatrix, LoadPlMatrix, LoadQMatrix
// Arrays handed out are read whole, so a size that does not match its array shows.
//   FUZZ_WRITE_SEEDS=DIR fuzz_small_files   writes one well-formed file of each kind as seeds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

std::string gSmallFile;
volatile double gSink;  // keeps the reads of handed-out arrays

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

void WriteSmallFileSeeds(const std::string& dir) {
  FuzzWriteSeed(dir, "depth_txt", 0, "0 10 20 30\n400 500 600 700\n1 2 3 4\n");
  FuzzWriteSeed(dir, "depth_float_txt", 1, "0.5 10.25 -3\n1e2 7 8.75\n");
  std::string raw;
  const char head[4] = {3, 0, 1, 0};  // 4 x 2
  raw.append(head, 4);
  for (uint16_t v : {0, 1200, 2400, 3600, 4800, 6000, 65535, 7}) raw += Bytes(&v, 2);
  FuzzWriteSeed(dir, "depth_raw", 2, raw);
  FuzzWriteSeed(dir, "matrix", 3, "1 0 0 10 0 1 0 -2.5 0 0 1 3e1 0 0 0 1 ");
  FuzzWriteSeed(dir, "pixel_pairs", 4, "1 2\n30 40\t extra\n-5 x\n7\n");
  std::string m3dm;
  const uint32_t w = 2, h = 2;
  m3dm += Bytes(&w, 4) + Bytes(&h, 4);
  for (int i = 0; i < 4; ++i) {
    const char flag[2] = {0, static_cast<char>(i == 3)};
    const float xyz[3] = {float(i), float(2 * i), 100.0f + i};
    m3dm += Bytes(flag, 2) + Bytes(xyz, sizeof xyz);
  }
  FuzzWriteSeed(dir, "m3dm", 5, m3dm);
  FuzzWriteSeed(dir, "points_txt", 6, "1 2 3\n4.5\t5 6\n7 8\n-1e3 0 9");
  QN::SLAMFrameFiles::Info info;
  info.seqId = 3;
  info.stage = 1;
  info.colourSize = 1024;
  info.colourTimeOffset = -7;
  info.pose.InitIdentityTransform();
  info.pose.SetValue(3, 12.5);
  const std::string infPath = FuzzScratchPath("inf_seed");
  if (info.Serialize(infPath.c_str())) FuzzWriteSeed(dir, "info", 7, FuzzReadFile(infPath));
  std::remove(infPath.c_str());
  QN::st_pl_matrix pl{640, 400, {480, 0, 320, 0, 480, 200, 0, 0, 1}};
  FuzzWriteSeed(dir, "pl_record", 8, Bytes(&pl, sizeof pl));
}

void ReadCloud(const RIR::PointCloud& cloud) {
  double sum = 0;
  for (int i = 0; i < cloud.GetPointCount(); ++i) sum += cloud.GetPointCoord(i)[0];
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteSmallFileSeeds(dir); });
  gSmallFile = FuzzScratchPath("small");
  // The readers report skipped lines on standard output, millions of times under the fuzzer.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 9;
  size_t skip = 1;
  int rawWidth = 0, rawHeight = 0;
  if (kind == 2) {
    if (size < 5) return 0;
    rawWidth = 1 + (data[1] | (data[2] << 8)) % 256;
    rawHeight = 1 + (data[3] | (data[4] << 8)) % 256;
    skip = 5;
  }
  if (!FuzzWriteFile(gSmallFile, data + skip, size - skip)) return 0;
  const char* path = gSmallFile.c_str();
  double sum = 0;
  switch (kind) {
    case 0: {
      int w = -1, h = -1;
      std::unique_ptr<uint16_t[]> values(QN::QuenbyUtils::LoadDepthDataTXT(path, w, h));
      if (values) {
        FuzzCheck(w >= 0 && h >= 0, "depth text size");
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) sum += values[i];
      }
      break;
    }
    case 1: {
      int w = -1, h = -1;
      std::unique_ptr<float[]> values(QN::QuenbyUtils::LoadDepthDataFloatTXT(path, w, h));
      if (values) {
        FuzzCheck(w >= 0 && h >= 0, "depth text size");
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) sum += values[i];
      }
      break;
    }
    case 2: {
      std::vector<float> depths;
      std::vector<QN::st_vector3f> points;
      QN::QuenbyUtils::LoadDepthData(path, rawWidth, rawHeight, 480, 480, 320, 200, depths, points);
      const size_t n = size_t(rawWidth) * size_t(rawHeight);
      FuzzCheck(depths.size() == n && points.size() == n, "raw depth size");
      break;
    }
    case 3: {
      RIR::Matrix4x4 m;
      QN::ModelParser::ImportMatrix(m, path);
      break;
    }
    case 4: {
      std::vector<int> values;
      QN::ModelParser::ImportPoint2Image(path, values);
      break;
    }
    case 5:
    case 6: {
      RIR::PointCloud cloud;
      if (kind == 5) {
        QN::ModelParser::LoadM3DM2PointCloud(path, &cloud);
      } else {
        QN::ModelParser::LoadTXT2PointCloud(path, &cloud);
      }
      ReadCloud(cloud);
      break;
    }
    case 7: {
      QN::SLAMFrameFiles::Info info;
      info.Unserialize(path);
      break;
    }
    default: {
      QN::st_rt_matrix rt{};
      QN::st_pl_matrix pl{};
      QN::st_q_matrix q{};
      QN::QuenbyUtils::LoadPosMatrix(path, rt);
      QN::QuenbyUtils::LoadPlMatrix(path, pl);
      QN::QuenbyUtils::LoadQMatrix(path, q);
      break;
    }
  }
  gSink = sum;
  return 0;
}
