// Raw depth files and pixel-list files of QuenbyUtils.

#include <cstdio>
#include <cstring>

#include "scan/utils/FileUtils.h"
#include "scan/utils/QuenbyUtils.h"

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
  std::FILE* f = std::fopen(path, binary ? "wb" : "w");
  if (!f) return -1;
  // Whole pairs only: an unpaired last value has no partner to be written with.
  const size_t pairs = pixels ? pixels->size() / 2 : 0;
  bool ok = true;
  if (binary) {
    const uint32_t n = static_cast<uint32_t>(pixels ? pixels->size() : 0);
    const unsigned char head[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                   static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    ok = std::fwrite(head, 1, 4, f) == 4;
    std::vector<unsigned char> body(pairs * 4);
    for (size_t k = 0; k < pairs; ++k) {
      const int x = (*pixels)[2 * k];
      const int y = flip ? height - (*pixels)[2 * k + 1] : (*pixels)[2 * k + 1];
      body[4 * k] = static_cast<unsigned char>(x & 0xFF);
      body[4 * k + 1] = static_cast<unsigned char>((x >> 8) & 0xFF);
      body[4 * k + 2] = static_cast<unsigned char>(y & 0xFF);
      body[4 * k + 3] = static_cast<unsigned char>((y >> 8) & 0xFF);
    }
    if (ok && !body.empty()) ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  } else {
    for (size_t k = 0; k < pairs && ok; ++k) {
      const int x = (*pixels)[2 * k];
      const int y = flip ? height - (*pixels)[2 * k + 1] : (*pixels)[2 * k + 1];
      ok = std::fprintf(f, "%d %d\n", x, y) > 0;
    }
  }
  if (std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

}  // namespace QN
