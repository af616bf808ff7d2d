// Raw depth files and pixel-list files of QuenbyUtils.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <string>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/SaveFile.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/Utils.h"

namespace QN {

bool QuenbyUtils::GetDepthSize(const char* path, int& width, int& height) {
  static const int kSizes[][2] = {{320, 200}, {640, 400}, {960, 600}, {1280, 800}};
  const long size = FileUtils::GetFileSize(path);
  for (const auto& s : kSizes) {
    const long bytes = 2L * s[0] * s[1];
    if (size == bytes || size == bytes + 1) {
      width = s[0];
      height = s[1];
      return true;
    }
  }
  return false;
}

int QuenbyUtils::ExportRIRPoint2Image(const char* path, const std::vector<int>* pixels, bool flip,
                                      int height, bool binary) {
  if (!path) return -1;
  // Whole pairs only: an unpaired last value has no partner to be written with.
  const size_t pairs = pixels ? pixels->size() / 2 : 0;
  std::string bytes;
  if (binary) {
    const uint32_t n = static_cast<uint32_t>(pixels ? pixels->size() : 0);
    bytes.resize(4 + pairs * 4);
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    std::memcpy(&bytes[0], head, 4);
    for (size_t k = 0; k < pairs; ++k) {
      const int x = (*pixels)[2 * k];
      const int y = flip ? height - (*pixels)[2 * k + 1] : (*pixels)[2 * k + 1];
      bytes[4 + 4 * k] = static_cast<char>(x & 0xFF);
      bytes[4 + 4 * k + 1] = static_cast<char>((x >> 8) & 0xFF);
      bytes[4 + 4 * k + 2] = static_cast<char>(y & 0xFF);
      bytes[4 + 4 * k + 3] = static_cast<char>((y >> 8) & 0xFF);
    }
  } else {
    for (size_t k = 0; k < pairs; ++k) {
      const int x = (*pixels)[2 * k];
      const int y = flip ? height - (*pixels)[2 * k + 1] : (*pixels)[2 * k + 1];
      bytes += std::to_string(x) + ' ' + std::to_string(y) + '\n';
    }
  }
  // Saved whole through a new file: a link at the name is replaced, never written through.
  return RIR::SaveFileContent(path, bytes.data(), bytes.size()) ? 0 : -1;
}

namespace {

// Cells of a width x height image; 0 for a negative side.
size_t Cells(int width, int height) {
  return (width > 0 && height > 0) ? size_t(width) * size_t(height) : 0;
}

// Width and height of a depth text file (see LoadDepthDataTXT), then its numbers. Null when the
// file does not open or announces more values than it has bytes.
template <typename T, typename Store>
T* LoadDepthText(const char* path, int& width, int& height, Store store) {
  if (!path) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return nullptr;
  const long fileBytes = FileUtils::GetFileSize(path);
  long long w = 0, h = 0;
  std::string line(20001, '\0');
  while (in.getline(line.data(), 20001)) {
    ++h;
    if (w < 1) {
      std::string text(line.data());
      Utils::Trim(text);
      w = 1;
      for (char c : text) w += (c == ' ');
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  // Each value needs at least a digit and a separator, so a size beyond the byte count comes
  // from a crafted file; refusing it keeps the allocation bounded by the file.
  const long long cells = w * h;
  if (cells > fileBytes) return nullptr;
  T* values = new T[size_t(cells)]();
  std::string all;
  if (FileUtils::LoadFile2String(path, all) > 0) {
    const char* p = all.c_str();
    for (long long i = 0; i < cells; ++i) {
      char* end = nullptr;
      const double v = std::strtod(p, &end);
      if (end == p) break;  // no further number: the rest stays 0
      values[i] = store(v);
      p = end;
    }
  }
  return values;
}

}  // namespace

int QuenbyUtils::LoadDepthData(const char* path, int width, int height, float fx, float fy,
                               float cx, float cy, std::vector<float>& depths,
                               std::vector<st_vector3f>& points) {
  const size_t cells = Cells(width, height);
  depths.resize(cells, 0.0f);
  points.resize(cells, st_vector3f{0, 0, 0});
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    // The two characters of "\n" are part of the line as the engine's log readers know it.
    QN_LOG_ERROR("open %s failed\\n", path ? path : "");
    return 0;
  }
  const float scale = sPointZScale.load(std::memory_order_relaxed);
  const float clip = sClipDistance.load(std::memory_order_relaxed);
  constexpr size_t kChunk = 1024;
  // Read in large blocks; the 1024-value chunks of the out-of-range rule are kept within them.
  std::vector<uint16_t> block(kChunk * 256);
  size_t m = 0;
  int count = 0;
  for (;;) {
    const size_t got = std::fread(block.data(), sizeof(uint16_t), block.size(), f);
    if (got == 0) break;
    for (size_t start = 0; start < got; start += kChunk) {
      const size_t len = std::min(kChunk, got - start);
      const uint16_t* chunk = block.data() + start;
      const size_t inside = m < cells ? std::min(len, cells - m) : 0;
      for (size_t k = 0; k < inside; ++k) {
        const float z = static_cast<float>(chunk[k]) * scale;
        if (!(static_cast<double>(z) > 0.1 && z <= clip)) continue;
        const size_t i = m + k;
        const float col = static_cast<float>(i % size_t(width));
        const float row = static_cast<float>(i / size_t(width));
        depths[i] = z;
        points[i] = st_vector3f{(col - cx) * z / fx, (row - cy) * z / fy, z};
        ++count;
      }
      if (inside < len) QN_LOG_ERROR("out of range!");
      m += len;
    }
    if (got < block.size()) break;
  }
  std::fclose(f);
  return count;
}

uint16_t* QuenbyUtils::LoadDepthDataTXT(const char* path, int& width, int& height) {
  return LoadDepthText<uint16_t>(path, width, height, [](double v) {
    // Truncated toward zero, low 16 bits kept; values no integer can hold give 0.
    const long long i = (std::fabs(v) < 9.0e18) ? static_cast<long long>(v) : 0;
    return static_cast<uint16_t>(i);
  });
}

float* QuenbyUtils::LoadDepthDataFloatTXT(const char* path, int& width, int& height) {
  return LoadDepthText<float>(path, width, height, [](double v) { return static_cast<float>(v); });
}

int QuenbyUtils::UV2RirData(std::vector<st_texture> textures, const std::vector<float>* depths,
                            int width, int height, std::vector<int>& pixels) {
  // Textures and depths describe the same cells; lists of different lengths are not a pair.
  if (!depths || depths->size() != textures.size()) return -2;
  pixels.reserve(pixels.size() + 2 * textures.size());
  for (size_t i = 0; i < textures.size(); ++i) {
    if (!((*depths)[i] > 0.01f)) continue;
    int px = static_cast<int>(textures[i].u * width);
    int py = static_cast<int>(textures[i].v * height);
    px = std::max(0, std::min(px, width - 1));
    py = std::max(0, std::min(py, height - 1));
    pixels.push_back(px);
    pixels.push_back(py);
  }
  return 0;
}

int QuenbyUtils::ExportRIRImageMask(const char* path, int value, std::vector<int>* ids) {
  if (!path) return -1;
  RIR::SaveFile file(path);
  if (!file.IsOpen()) return -1;
  std::ostream& out = file.Stream();
  const size_t n = ids ? ids->size() : 0;
  out << value << "\n" << n << "\n";
  for (size_t i = 0; i < n; ++i) out << (*ids)[i] << "\n";
  return file.Commit() ? 0 : -1;
}

int QuenbyUtils::ExportRIRData(int maskValue, const char* folder, RIR::PointCloud* cloud,
                               std::vector<int>* pixels, std::vector<int>* maskIds, bool flip,
                               int height) {
  const std::string base = folder ? folder : "";
  if (cloud) {
    RIR::SaveFile file(FileUtils::ConcatPaths(base, "RGB.obj"));
    if (file.IsOpen()) {
      std::ostream& out = file.Stream();
      out.imbue(std::locale::classic());
      const int n = cloud->GetPointCount();
      const bool normals = cloud->HasNormal();
      for (int i = 0; i < n; ++i) {
        const RIR::Vector3 p = cloud->GetPointCoord(i);
        out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
        if (normals) {
          const RIR::Vector3 q = cloud->GetPointNormal(i);
          out << "vn " << q[0] << " " << q[1] << " " << q[2] << "\n";
        }
      }
      file.Commit();
    }
  }
  if (pixels)
    ExportRIRPoint2Image(FileUtils::ConcatPaths(base, "RGB.map").c_str(), pixels, flip, height,
                         false);
  if (maskIds)
    ExportRIRImageMask(FileUtils::ConcatPaths(base, "RGB.mask").c_str(), maskValue, maskIds);
  return 0;
}

}  // namespace QN
