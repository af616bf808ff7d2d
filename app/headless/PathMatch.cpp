#include "app/headless/PathMatch.h"

#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>

#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/SimTypes.h"
#include "scan/slam/SLAMFrameFiles.h"

namespace headless {

namespace {

constexpr int kSurfaceFrames = 12;

SIM::ScannerRig HalfSize(SIM::ScannerRig rig) {
  SIM::Intrinsics& k = rig.depth;
  k = SIM::Intrinsics{k.width / 2, k.height / 2, k.fx / 2, k.fy / 2, k.cx / 2, k.cy / 2};
  return rig;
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
  const QString infFile = depthFile.left(depthFile.size() - 4) + ".inf";
  if (info.Unserialize(infFile.toStdString().c_str()) && !info.pose.IsEmpty())
    out.pose = info.pose;
  else
    out.pose.InitIdentityTransform();
  return true;
}

PathMatcher::PathMatcher(const SIM::Scene& scene, const SIM::ScannerRig& rig,
                         const SIM::CameraPath& path)
    : scene_(scene), rig_(rig), half_(HalfSize(rig)), path_(path), renderer_(scene, half_) {}

double PathMatcher::agreement(int frame, const std::vector<uint16_t>& depth) {
  const int w = rig_.depth.width, h = rig_.depth.height;
  if (depth.size() != static_cast<size_t>(w) * h) return 0;
  SIM::FrameSet f;
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = false;
  renderer_.Render(path_.At(frame), frame, f, options);
  const int tolerance = static_cast<int>(2.0 / rig_.depthUnit);
  long either = 0, agree = 0;
  for (int v = 0; v < f.depthHeight && 2 * v < h; ++v)
    for (int u = 0; u < f.depthWidth && 2 * u < w; ++u) {
      const int a = f.depth[static_cast<size_t>(v) * f.depthWidth + u];
      const int b = depth[static_cast<size_t>(2 * v) * w + 2 * u];
      if (a == 0 && b == 0) continue;
      ++either;
      if (a != 0 && b != 0 && std::abs(a - b) <= tolerance) ++agree;
    }
  return either ? static_cast<double>(agree) / either : 0;
}

int PathMatcher::matchAfter(const std::vector<uint16_t>& depth, int from, int count) {
  const int n = path_.Size();
  int best = -1;
  double bestScore = -1;
  for (int k = 0; k < count && k < n; ++k) {
    const int i = ((from + k) % n + n) % n;
    const double s = agreement(i, depth);
    if (s > bestScore) bestScore = s, best = i;
  }
  return best;
}

int PathMatcher::match(const std::vector<uint16_t>& depth) {
  const int n = path_.Size();
  if (n == 0) return -1;
  const int step = std::max(1, n / 40);
  int best = 0;
  double bestScore = -1;
  for (int i = 0; i < n; i += step) {
    const double s = agreement(i, depth);
    if (s > bestScore) bestScore = s, best = i;
  }
  return step == 1 ? best : matchAfter(depth, best - step + 1, 2 * step - 1);
}

std::vector<int> FramesBetween(int first, int last, int n, long long pathFramesPassed) {
  std::vector<int> out;
  if (n <= 0 || first < 0 || last < 0) return out;
  int span = ((last - first) % n + n) % n;
  if (pathFramesPassed > n) span = n - 1;  // round the whole path
  const int step = std::max(1, (span + kSurfaceFrames - 1) / kSurfaceFrames);
  for (int k = 0; k <= span; k += step) out.push_back((first + k) % n);
  if (out.back() != (first + span) % n) out.push_back((first + span) % n);
  return out;
}

QStringList CachedDepthFiles(const QString& projectFolder) {
  QStringList out;
  QDirIterator it(projectFolder, {"frame_*.dph"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();  // frame_<fragment>_<frame>: zero-padded, so names sort in the engine's order
  return out;
}

bool FindScanTruth(const SIM::Scene& scene, const SIM::CameraPath& path, const SIM::ScannerRig& rig,
                   const QString& projectFolder, long long pathFramesPassed, double maxDepth,
                   ScanTruth& out) {
  const QStringList files = CachedDepthFiles(projectFolder);
  if (path.Empty() || files.isEmpty()) return false;
  CachedFrame first, last;
  const int w = rig.depth.width, h = rig.depth.height;
  if (!ReadCachedFrame(files.front(), w, h, first) || !ReadCachedFrame(files.back(), w, h, last))
    return false;
  PathMatcher matcher(scene, rig, path);
  out.firstFrame = matcher.match(first.depth);
  out.lastFrame = matcher.match(last.depth);
  out.surface = SIM::TrueSurface(scene, rig, path,
                                 FramesBetween(out.firstFrame, out.lastFrame, path.Size(), pathFramesPassed),
                                 maxDepth);
  out.placement = SIM::ToMatrix4x4(path.At(out.firstFrame)) * first.pose.AffineInverse();
  return out.surface->GetPointCount() > 0;
}

}  // namespace headless
