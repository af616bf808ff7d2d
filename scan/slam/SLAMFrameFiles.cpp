#include "scan/slam/SLAMFrameFiles.h"

#include <cstdio>
#include <cstring>

namespace QN {

namespace {

constexpr int kIntCount = 4;
constexpr int kPoseValues = 16;
static_assert(kIntCount * 4 + kPoseValues * 8 == SLAMFrameFiles::Info::kFileSize,
              "the info file is 144 bytes");

}  // namespace

bool SLAMFrameFiles::Info::Serialize(const char* path) const {
  unsigned char bytes[kFileSize];
  const int32_t ints[kIntCount] = {seqId, stage, colourSize, colourTimeOffset};
  std::memcpy(bytes, ints, sizeof ints);
  for (int k = 0; k < kPoseValues; ++k) {
    const double v = pose.IsEmpty() ? (k % 5 == 0 ? 1.0 : 0.0) : pose.GetValue(k / 4, k % 4);
    std::memcpy(bytes + sizeof ints + 8 * k, &v, 8);
  }
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes, 1, kFileSize, f) == static_cast<size_t>(kFileSize);
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

bool SLAMFrameFiles::Info::Unserialize(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char bytes[kFileSize];
  const size_t got = std::fread(bytes, 1, kFileSize, f);
  std::fclose(f);
  // A short file would hand out poses that were never written.
  if (got != static_cast<size_t>(kFileSize)) return false;
  int32_t ints[kIntCount];
  std::memcpy(ints, bytes, sizeof ints);
  seqId = ints[0];
  stage = ints[1];
  colourSize = ints[2];
  colourTimeOffset = ints[3];
  pose.InitIdentityTransform();
  for (int k = 0; k < kPoseValues; ++k) {
    double v;
    std::memcpy(&v, bytes + sizeof ints + 8 * k, 8);
    pose.SetValue(k / 4, k % 4, v);
  }
  return true;
}

}  // namespace QN
