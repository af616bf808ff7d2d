#include "scan/slam/SLAMFrameFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/foundation/SaveFile.h"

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
  // A new file renamed over the old one: a link at the name is replaced, never written through.
  return path != nullptr && RIR::SaveFileContent(path, bytes, kFileSize);
}

long SLAMFrameFiles::RegularFileSize(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

bool SLAMFrameFiles::Info::Unserialize(const char* path) {
  if (path == nullptr) return false;
  // Non-blocking: a pipe in the file's place is refused, not waited on.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  unsigned char bytes[kFileSize];
  size_t got = 0;
  // Any other size is not a record the writer made: a short file would hand out poses that
  // were never written.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kFileSize) {
    while (got < sizeof bytes) {
      const ssize_t r = ::read(fd, bytes + got, sizeof bytes - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
  }
  ::close(fd);
  if (got != static_cast<size_t>(kFileSize)) return false;
  double values[kPoseValues];
  std::memcpy(values, bytes + kIntCount * 4, sizeof values);
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  int32_t ints[kIntCount];
  std::memcpy(ints, bytes, sizeof ints);
  seqId = ints[0];
  stage = ints[1];
  colourSize = ints[2];
  colourTimeOffset = ints[3];
  pose.InitIdentityTransform();
  for (int k = 0; k < kPoseValues; ++k) pose.SetValue(k / 4, k % 4, values[k]);
  return true;
}

}  // namespace QN
