/*
 * Works out which stretch of a simulated scanner's path a finished scan covered, and builds the
 * true surfaces for that stretch to score the mesh against. FindScanTruth reads the first and last
 * cached depth frames of the project, in sorted name order. It places each frame on the path,
 * either through the caller's shownFrame or through PathMatcher. PathMatcher does a coarse
 * half-resolution search by agreement, then a windowed search, then a full-resolution refine by
 * mean difference. FramesBetween then picks spread-out frames between the two, and TrueSurface and
 * ObjectSurface are rendered from those frames.
 */
#include "app/headless/PathMatch.h"

#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/headless/SurfaceAccuracy.h"
#include "platform/scanner_sim/GroundTruth.h"
#include "platform/scanner_sim/SimTypes.h"
#include "scan/slam/SLAMFrameFiles.h"

namespace headless {

namespace {

// How many intervals FramesBetween splits the covered span into; with the end frame appended it
// can return one more frame than this.
constexpr int kSurfaceFrames = 12;
// Number of points requested from SampleMeshArea over the merged object meshes.
constexpr int kObjectSamples = 100000;
// A view sees a point when its rendered depth there agrees within this (mm: a pixel's slope
// on steep surfaces) and the ray meets the surface less obliquely than the angle where the
// scanner starts to lose its returns.
constexpr double kSeenDepthTolerance = 2.0;

// Halves the depth intrinsics so that matching renders a quarter of the pixels. For example,
// 640x480 with fx 500 becomes 320x240 with fx 250; odd sizes round down.
SIM::ScannerRig HalfSize(SIM::ScannerRig rig) {
  SIM::Intrinsics& k = rig.depth;
  k = SIM::Intrinsics{k.width / 2, k.height / 2, k.fx / 2, k.fy / 2, k.cx / 2, k.cy / 2};
  return rig;
}

}  // namespace

// Reads a raw 16-bit depth image of exactly width*height samples; a longer file is read only that
// far, and a shorter one fails. The pose comes from the sibling .inf file (the name's last four
// characters swapped). When that file is missing or its pose is empty, the pose is identity and
// the read still succeeds.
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

// renderer_ works at half size for the coarse agreement search, and fullRenderer_ at full size for
// refine.
PathMatcher::PathMatcher(const SIM::Scene& scene, const SIM::ScannerRig& rig,
                         const SIM::CameraPath& path)
    : scene_(scene), rig_(rig), half_(HalfSize(rig)), path_(path), renderer_(scene, half_),
      fullRenderer_(scene, rig) {}

// Share of pixels, among those where either image has depth, that both have within 2 mm. Every
// other pixel of the cached frame is compared with the half-size render. For example, with
// depthUnit 0.1 the tolerance is 20 units. Returns 0 on a size mismatch or when neither image has
// depth anywhere.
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

// Lower is better, and 1e9 marks an unusable comparison. For example, with 100 pixels where either
// image has depth, of which 80 are within 5 mm and differ by 80 mm in total, the result is (80 +
// 20*5)/100 = 1.8 mm.
double PathMatcher::meanDifference(int frame, const std::vector<uint16_t>& depth) {
  const int w = rig_.depth.width, h = rig_.depth.height;
  if (depth.size() != static_cast<size_t>(w) * h) return 1e9;
  SIM::FrameSet f;
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = false;
  fullRenderer_.Render(path_.At(frame), frame, f, options);
  if (f.depthWidth != w || f.depthHeight != h) return 1e9;
  const double unit = rig_.depthUnit;
  const int tolerance = static_cast<int>(5.0 / unit);
  long either = 0, both = 0;
  double sum = 0;
  for (size_t i = 0; i < depth.size(); ++i) {
    const int a = f.depth[i], b = depth[i];
    if (a == 0 && b == 0) continue;
    ++either;
    if (a == 0 || b == 0 || std::abs(a - b) > tolerance) continue;
    ++both;
    sum += std::abs(a - b) * unit;
  }
  // Pixels that one image has and the other lacks count as a full tolerance apart.
  return either ? (sum + (either - both) * 5.0) / either : 1e9;
}

// Tries the three frames on each side, wrapping round the path, and keeps the lowest mean
// difference. Only a strictly better score moves away from the given frame.
int PathMatcher::refine(int frame, const std::vector<uint16_t>& depth) {
  const int n = path_.Size();
  if (frame < 0 || n < 2) return frame;
  int best = frame;
  double bestScore = meanDifference(frame, depth);
  for (int d = -3; d <= 3; ++d) {
    if (d == 0) continue;
    const int i = ((frame + d) % n + n) % n;
    const double s = meanDifference(i, depth);
    if (s < bestScore) bestScore = s, best = i;
  }
  return best;
}

// Checks `count` frames starting at `from`, wrapping (a negative `from` wraps too). The first
// frame with the highest agreement wins. Returns -1 when count or the path is empty.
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

// Coarse pass on every step-th frame. For example, n = 1000 gives step 25, so 40 frames are tried.
// The best one, say 500, is then searched again from 476 to 524, and the winner is refined.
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
  // With step 1 every frame was already tried, so only refine remains.
  return refine(step == 1 ? best : matchAfter(depth, best - step + 1, 2 * step - 1), depth);
}

// For example, first=90, last=10, n=100 gives span 20 and step 2, so the frames are 90, 92 ... 98,
// 0 ... 10. Equal ends give one frame, unless the scanner passed more than a whole path.
std::vector<int> FramesBetween(int first, int last, int n, long long pathFramesPassed) {
  std::vector<int> out;
  if (n <= 0 || first < 0 || last < 0) return out;
  int span = ((last - first) % n + n) % n;
  if (pathFramesPassed > n) span = n - 1;  // round the whole path
  const int step = std::max(1, (span + kSurfaceFrames - 1) / kSurfaceFrames);
  for (int k = 0; k <= span; k += step) out.push_back((first + k) % n);
  // Makes sure the last frame is included when the step skips past it.
  if (out.back() != (first + span) % n) out.push_back((first + span) % n);
  return out;
}

// All sampled points go into the cloud; `seen` marks those a listed frame saw, and is left empty
// when sampling yields nothing.
std::unique_ptr<RIR::PointCloud> ObjectSurface(const SIM::Scene& scene, const SIM::ScannerRig& rig,
                                               const SIM::CameraPath& path, const std::vector<int>& frames,
                                               double maxDepth, int count, std::vector<char>& seen) {
  auto cloud = std::make_unique<RIR::PointCloud>(true, false, false);
  seen.clear();
  MeshData object;
  for (const SIM::SceneObject& ob : scene.Objects()) {
    if (ob.kind != SIM::SceneObject::Mesh || ob.meshIndex < 0) continue;
    const SIM::SimMesh& m = scene.Meshes()[ob.meshIndex];
    // Offsets each mesh's triangle indices into the merged vertex list.
    const int base = static_cast<int>(object.vertices.size());
    for (const Eigen::Vector3d& v : m.vertices) {
      const Eigen::Vector3d w = ob.pose * v;
      object.vertices.emplace_back(w.x(), w.y(), w.z());
    }
    for (const auto& t : m.triangles)
      object.triangles.insert(object.triangles.end(), {base + t[0], base + t[1], base + t[2]});
  }
  std::vector<RIR::Vector3> points, normals;
  SampleMeshArea(object, count, 7, points, normals);
  if (points.empty()) return cloud;
  seen.assign(points.size(), 0);
  SIM::ScannerRenderer renderer(scene, rig);
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = false;
  const SIM::Intrinsics& k = rig.depth;
  const double minCosine = SIM::NoiseModel().grazeCosStart;
  for (int i : frames) {
    if (i < 0 || i >= path.Size()) continue;
    SIM::FrameSet f;
    renderer.Render(path.At(i), i, f, options);
    const SIM::Pose toCamera = path.At(i).inverse();
    const Eigen::Vector3d eye = path.At(i).translation();
    for (size_t s = 0; s < points.size(); ++s) {
      // One view is enough, so points already seen are skipped.
      if (seen[s]) continue;
      const Eigen::Vector3d p(points[s].x, points[s].y, points[s].z);
      const Eigen::Vector3d c = toCamera * p;
      // Behind the camera, or beyond maxDepth when that is positive.
      if (c.z() <= 0 || (maxDepth > 0 && c.z() > maxDepth)) continue;
      const int u = static_cast<int>(std::lround(k.fx * c.x() / c.z() + k.cx));
      const int v = static_cast<int>(std::lround(k.fy * c.y() / c.z() + k.cy));
      if (u < 0 || v < 0 || u >= f.depthWidth || v >= f.depthHeight) continue;
      const uint16_t d = f.depth[static_cast<size_t>(v) * f.depthWidth + u];
      // The render's depth at the projected pixel must match the point's depth; a nearer surface
      // there hides the point.
      if (d == 0 || std::abs(d * rig.depthUnit - c.z()) > kSeenDepthTolerance) continue;
      const Eigen::Vector3d ray = (eye - p).normalized();
      const Eigen::Vector3d n(normals[s].x, normals[s].y, normals[s].z);
      // The absolute value lets a normal facing either way count.
      if (std::abs(ray.dot(n)) < minCosine) continue;
      seen[s] = 1;
    }
  }
  for (size_t s = 0; s < points.size(); ++s) cloud->InsertPoint(points[s], normals[s]);
  return cloud;
}

QStringList CachedDepthFiles(const QString& projectFolder) {
  QStringList out;
  // Searches subfolders too, so frames from every fragment are found.
  QDirIterator it(projectFolder, {"frame_*.dph"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();  // frame_<fragment>_<frame>: zero-padded, so names sort in the engine's order
  return out;
}

// Returns false for an empty path, no cached frames, an unreadable first or last frame, or an
// empty true surface. In that last case `out` is already filled.
bool FindScanTruth(const SIM::Scene& scene, const SIM::CameraPath& path, const SIM::ScannerRig& rig,
                   const QString& projectFolder, long long pathFramesPassed, double maxDepth,
                   ScanTruth& out,
                   const std::function<long long(const std::vector<uint16_t>&)>& shownFrame) {
  const QStringList files = CachedDepthFiles(projectFolder);
  if (path.Empty() || files.isEmpty()) return false;
  CachedFrame first, last;
  const int w = rig.depth.width, h = rig.depth.height;
  if (!ReadCachedFrame(files.front(), w, h, first) || !ReadCachedFrame(files.back(), w, h, last))
    return false;
  PathMatcher matcher(scene, rig, path);
  // Neighbouring frames of a densely sampled path differ by less than the depth noise shows.
  const long long n = path.Size();
  auto frameOf = [&](const std::vector<uint16_t>& depth) {
    const long long shown = shownFrame ? shownFrame(depth) : -1;
    // A non-negative frame from shownFrame takes precedence, reduced modulo the path length;
    // otherwise the depth image is matched against the path.
    return shown >= 0 ? static_cast<int>(shown % n) : matcher.match(depth);
  };
  out.firstFrame = frameOf(first.depth);
  out.lastFrame = frameOf(last.depth);
  const std::vector<int> frames =
      FramesBetween(out.firstFrame, out.lastFrame, path.Size(), pathFramesPassed);
  out.surface = SIM::TrueSurface(scene, rig, path, frames, maxDepth);
  out.object = ObjectSurface(scene, rig, path, frames, maxDepth, kObjectSamples, out.objectSeen);
  // The first frame's path pose composed with the inverse of the engine's pose for that frame,
  // which ties the engine's coordinates to the scene's.
  out.placement = SIM::ToMatrix4x4(path.At(out.firstFrame)) * first.pose.AffineInverse();
  return out.surface->GetPointCount() > 0;
}

}  // namespace headless
