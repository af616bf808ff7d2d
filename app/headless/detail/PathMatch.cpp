/*
 * Finds where along a simulated camera path a cached scan frame was taken, and picks spaced path
 * frames between two such positions. ReadCachedFrame loads a frame's raw depth and pose.
 * MatchPathFrame renders depth-only views of the path and scores each against that depth with
 * Agreement, first coarsely and then finely. FramesBetween spreads about kSurfaceFrames indices
 * over the circular stretch from a first match to a last one.
 */
#include "app/headless/detail/PathMatch.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>

#include "platform/scanner_sim/Renderer.h"
#include "scan/slam/SLAMFrameFiles.h"

namespace headless_detail {

namespace {

// FramesBetween cuts a span into at most this many steps, then adds its end.
constexpr int kSurfaceFrames = 12;

double Agreement(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, double unit) {
  if (a.size() != b.size()) return 0;
  // Pixels with depth in either frame count; the score is the share of them where both frames have
  // depth within tolerance. With unit 0.1 the tolerance is 20 counts. The score is 0 when sizes
  // differ or no pixel has depth.
  const int tolerance = static_cast<int>(2.0 / unit);
  long either = 0, agree = 0;
  // Every other pixel of every other row is plenty to tell frames apart.
  for (size_t i = 0; i < a.size(); i += 2) {
    if (a[i] == 0 && b[i] == 0) continue;
    ++either;
    if (a[i] != 0 && b[i] != 0 && std::abs(int(a[i]) - int(b[i])) <= tolerance) ++agree;
  }
  return either ? static_cast<double>(agree) / either : 0;
}

}  // namespace

bool ReadCachedFrame(const QString& depthFile, int width, int height, CachedFrame& out) {
  QFile file(depthFile);
  const qint64 bytes = 2LL * width * height;
  if (width <= 0 || height <= 0 || !file.open(QIODevice::ReadOnly) || file.size() < bytes)
    return false;
  out.depth.resize(static_cast<size_t>(width) * height);
  if (file.read(reinterpret_cast<char*>(out.depth.data()), bytes) != bytes) return false;
  QN::SLAMFrameFiles::Info info;
  // The pose comes from the .inf file beside the depth file, named by swapping its last four
  // characters; it falls back to identity when that file does not read or holds an empty pose.
  const QString infFile = depthFile.left(depthFile.size() - 4) + ".inf";
  if (info.Unserialize(infFile.toStdString().c_str()) && !info.pose.IsEmpty())
    out.pose = info.pose;
  else
    out.pose.InitIdentityTransform();
  return true;
}

int MatchPathFrame(const SIM::Scene& scene, const SIM::ScannerRig& rig, const SIM::CameraPath& path,
                   const std::vector<uint16_t>& depth) {
  const int n = path.Size();
  if (n == 0) return -1;
  SIM::ScannerRenderer renderer(scene, rig);
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = false;
  auto score = [&](int i) {
    SIM::FrameSet f;
    renderer.Render(path.At(i), i, f, options);
    return Agreement(f.depth, depth, rig.depthUnit);
  };
  // The coarse pass takes about 120 renders; for example, n = 600 gives step 5. The fine pass then
  // tries step - 1 frames on each side of the coarse best, wrapping round the path. Ties keep the
  // earlier frame.
  const int step = std::max(1, n / 120);
  int best = 0;
  double bestScore = -1;
  for (int i = 0; i < n; i += step) {
    const double s = score(i);
    if (s > bestScore) bestScore = s, best = i;
  }
  const int coarse = best;
  for (int d = -step + 1; d < step; ++d) {
    const int i = ((coarse + d) % n + n) % n;
    if (d == 0) continue;
    const double s = score(i);
    if (s > bestScore) bestScore = s, best = i;
  }
  return best;
}

std::vector<int> FramesBetween(int first, int last, int n, long long framesUsed) {
  std::vector<int> out;
  if (n <= 0 || first < 0 || last < 0) return out;
  // Example: first 10, last 5, n 100 gives span 95 and step 8, so k runs 0..88 and index 5 is
  // added as the end.
  int span = ((last - first) % n + n) % n;
  if (framesUsed > n) span = n - 1;  // round the whole path
  const int step = std::max(1, (span + kSurfaceFrames - 1) / kSurfaceFrames);
  for (int k = 0; k <= span; k += step) out.push_back((first + k) % n);
  if (out.back() != (first + span) % n) out.push_back((first + span) % n);
  return out;
}

}  // namespace headless_detail
