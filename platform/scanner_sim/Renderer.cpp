#include "platform/scanner_sim/Renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/scanner_sim/SimRandom.h"

namespace SIM {

namespace {

// Rasterisation clips triangles at this camera depth (mm).
constexpr double kClipNear = 1.0;
// A pixel exactly on a shared edge is drawn by both triangles rather than by neither.
constexpr double kEdgeEps = -1e-9;
// Fixed-point rasterisation: sub-pixel bits, and the pixel-coordinate range it takes (edge
// functions stay well inside 64 bits).
constexpr int kSubBits = 12;
constexpr int32_t kSubMask = (1 << kSubBits) - 1;
constexpr double kSubPixel = 1 << kSubBits;
constexpr double kFixedRange = 16384.0;
// Triangles narrower than this (sub-pixel units, 4 pixels) take the 32-bit path.
constexpr int32_t kSmallExtent = 1 << 14;
// Infrared shading: reference distance (mm), ambient, gain, surface cap and background.
constexpr double kIrRefDistance = 250.0;
constexpr double kIrAmbient = 12.0;
constexpr double kIrGain = 220.0;
// Surfaces approach this level smoothly (the sensor's exposure keeps close surfaces from
// clipping), so they always stay darker than the markers.
constexpr double kIrSurfaceMax = 200.0;
constexpr uint8_t kIrBackground = 6;
constexpr double kMarkerIr = 255.0;
constexpr double kMarkerColor = 235.0;
constexpr int kMarkerSubSamples = 4;  // per side: coverage in sixteenths
constexpr float kInf = std::numeric_limits<float>::infinity();

inline int FloorInt(double x) {
  int i = static_cast<int>(x);
  return i - (x < i);
}
inline int CeilInt(double x) {
  int i = static_cast<int>(x);
  return i + (x > i);
}
// Infrared reflectance of a colour: printed colours reflect near infrared more evenly.
inline double IrReflectance(const RIR::Color4& c) {
  return 0.35 + 0.65 * (0.3 * c.r + 0.59 * c.g + 0.11 * c.b) * (1.0 / 255.0);
}
inline uint8_t ToByte(double v) {
  return static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v + 0.5)));
}

}  // namespace

bool ScannerRenderer::Cluster::FacesAway(const float* eye) const {
  // For every triangle t with unit normal n and vertex p: n . (eye - p) <= axis . (eye - c) +
  // spread |eye - c| + radius. Below zero (with a margin for rounding) every triangle is seen
  // from behind.
  const float e0 = eye[0] - centre[0], e1 = eye[1] - centre[1], e2 = eye[2] - centre[2];
  const float len = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2);
  return axis[0] * e0 + axis[1] * e1 + axis[2] * e2 + spread * len + radius < -0.01f - 1e-4f * len;
}

std::vector<ScannerRenderer::Cluster> ScannerRenderer::MakeClusters(const SimMesh& m, const std::vector<float>& normals) {
  std::vector<Cluster> out;
  const size_t nt = m.triangles.size();
  for (size_t t0 = 0; t0 < nt; t0 += kClusterSize) {
    const size_t t1 = std::min(nt, t0 + kClusterSize);
    Eigen::Vector3d c = Eigen::Vector3d::Zero(), a = Eigen::Vector3d::Zero();
    for (size_t t = t0; t < t1; ++t) {
      for (int k = 0; k < 3; ++k) c += m.vertices[m.triangles[t][k]];
      a += Eigen::Vector3d(normals[3 * t], normals[3 * t + 1], normals[3 * t + 2]);
    }
    c /= 3.0 * (t1 - t0);
    Cluster cl;
    double radius = 0, spread = 2;
    if (a.norm() > 1e-6) {
      a.normalize();
      spread = 0;
      for (size_t t = t0; t < t1; ++t)
        spread = std::max(spread, (Eigen::Vector3d(normals[3 * t], normals[3 * t + 1], normals[3 * t + 2]) - a).norm());
    }
    for (size_t t = t0; t < t1; ++t)
      for (int k = 0; k < 3; ++k) radius = std::max(radius, (m.vertices[m.triangles[t][k]] - c).norm());
    for (int j = 0; j < 3; ++j) {
      cl.centre[j] = static_cast<float>(c[j]);
      cl.axis[j] = static_cast<float>(a[j]);
    }
    // Rounded up: the bound must hold.
    cl.spread = static_cast<float>(spread * (1 + 1e-5) + 1e-5);
    cl.radius = static_cast<float>(radius * (1 + 1e-5) + 1e-5);
    out.push_back(cl);
  }
  return out;
}

ScannerRenderer::ScannerRenderer(const Scene& scene, const ScannerRig& rig) : mScene(scene), mRig(rig) {
  for (const SimMesh& m : scene.Meshes()) {
    std::vector<float> normals(3 * m.triangles.size());
    for (size_t i = 0; i < m.triangles.size(); ++i) {
      const auto& t = m.triangles[i];
      Eigen::Vector3d n = (m.vertices[t[1]] - m.vertices[t[0]]).cross(m.vertices[t[2]] - m.vertices[t[0]]);
      double len = n.norm();
      if (len > 0) n /= len;
      else n = Eigen::Vector3d::UnitZ();
      for (int j = 0; j < 3; ++j) normals[3 * i + j] = static_cast<float>(n[j]);
    }
    mClusters.push_back(m.closed ? MakeClusters(m, normals) : std::vector<Cluster>());
    mFaceNormals.push_back(std::move(normals));
  }
  for (const SceneObject& ob : scene.Objects()) {
    ObjShade sh;
    sh.kind = ob.kind;
    sh.texKind = ob.texture.kind;
    if (ob.kind == SceneObject::Mesh) sh.normals = mFaceNormals[ob.meshIndex].data();
    sh.invCell = ob.texture.cell > 0 ? 1.0 / ob.texture.cell : 0.0;
    sh.invRadius = ob.halfSize.x() > 0 ? 1.0 / ob.halfSize.x() : 0.0;
    sh.colorA = ob.texture.colorA;
    sh.colorB = ob.texture.colorB;
    sh.irA = IrReflectance(sh.colorA);
    sh.irB = IrReflectance(sh.colorB);
    mShade.push_back(sh);
  }
}

namespace {
inline uint16_t DepthUnits(double z, const ScannerRig& rig) {
  if (!(z >= rig.nearZ && z <= rig.farZ)) return 0;
  double v = z / rig.depthUnit + 0.5;  // z > 0 here: rounding half up
  if (!(v >= 1 && v < 65535)) return 0;
  return static_cast<uint16_t>(v);
}
}  // namespace

uint16_t ScannerRenderer::DepthValue(double z) const { return DepthUnits(z, mRig); }

void ScannerRenderer::SetupView(const Intrinsics& k, double shift, View& v) {
  v.width = k.width;
  v.height = k.height;
  v.fx = k.fx;
  v.fy = k.fy;
  v.cx = k.cx - shift;
  v.cy = k.cy - shift;
  v.xn.resize(v.width);
  v.yn.resize(v.height);
  v.xnf.resize(v.width);
  v.ynf.resize(v.height);
  for (int x = 0; x < v.width; ++x) v.xnf[x] = static_cast<float>(v.xn[x] = (x - v.cx) / v.fx);
  for (int y = 0; y < v.height; ++y) v.ynf[y] = static_cast<float>(v.yn[y] = (y - v.cy) / v.fy);
}

void ScannerRenderer::RasteriseProjected(const double* sx, const double* sy, const double* iz, bool cull,
                                         int object, int prim, View& v) {
  double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  // With y down and outward counter-clockwise faces, a face seen from behind has area > 0.
  if (cull && area > 0) return;
  if (!(std::fabs(area) > 1e-14)) return;
  double minx = std::min(sx[0], std::min(sx[1], sx[2])), maxx = std::max(sx[0], std::max(sx[1], sx[2]));
  double miny = std::min(sy[0], std::min(sy[1], sy[2])), maxy = std::max(sy[0], std::max(sy[1], sy[2]));
  if (!(maxx >= -1.0 && maxy >= -1.0 && minx <= v.width && miny <= v.height)) return;
  int x0 = std::max(0, CeilInt(std::max(minx, -2.0) - 1e-7));
  int x1 = std::min(v.width - 1, FloorInt(std::min(maxx, v.width + 1.0) + 1e-7));
  if (x0 > x1) return;
  int y0 = std::max(0, CeilInt(std::max(miny, -2.0) - 1e-7));
  int y1 = std::min(v.height - 1, FloorInt(std::min(maxy, v.height + 1.0) + 1e-7));
  if (y0 > y1) return;
  double inv = 1.0 / area;
  // Barycentric weights as linear functions of the pixel position.
  double a0 = -(sy[2] - sy[1]) * inv, b0 = (sx[2] - sx[1]) * inv;
  double c0 = ((sy[2] - sy[1]) * sx[1] - (sx[2] - sx[1]) * sy[1]) * inv;
  double a1 = -(sy[0] - sy[2]) * inv, b1 = (sx[0] - sx[2]) * inv;
  double c1 = ((sy[0] - sy[2]) * sx[2] - (sx[0] - sx[2]) * sy[2]) * inv;
  double a2 = -(sy[1] - sy[0]) * inv, b2 = (sx[1] - sx[0]) * inv;
  double c2 = ((sy[1] - sy[0]) * sx[0] - (sx[1] - sx[0]) * sy[0]) * inv;
  for (int y = y0; y <= y1; ++y) {
    double w0 = a0 * x0 + b0 * y + c0;
    double w1 = a1 * x0 + b1 * y + c1;
    double w2 = a2 * x0 + b2 * y + c2;
    size_t row = static_cast<size_t>(y) * v.width;
    for (int x = x0; x <= x1; ++x, w0 += a0, w1 += a1, w2 += a2) {
      if (w0 < kEdgeEps || w1 < kEdgeEps || w2 < kEdgeEps) continue;
      double izp = w0 * iz[0] + w1 * iz[1] + w2 * iz[2];
      if (!(izp > 0)) continue;
      float z = static_cast<float>(1.0 / izp);
      size_t i = row + x;
      if (z < v.z[i]) {
        v.z[i] = z;
        v.object[i] = static_cast<int16_t>(object);
        v.prim[i] = prim;
      }
    }
  }
}

void ScannerRenderer::RasteriseClipped(const Eigen::Vector3d* p, int object, int prim, View& v) {
  // Clip against the near plane: at most four vertices remain.
  Eigen::Vector3d poly[4];
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d& a = p[i];
    const Eigen::Vector3d& b = p[(i + 1) % 3];
    bool ina = a.z() >= kClipNear, inb = b.z() >= kClipNear;
    if (ina) poly[n++] = a;
    if (ina != inb) poly[n++] = a + ((kClipNear - a.z()) / (b.z() - a.z())) * (b - a);
  }
  double sx[4], sy[4], iz[4];
  for (int i = 0; i < n; ++i) {
    iz[i] = 1.0 / poly[i].z();
    sx[i] = v.fx * poly[i].x() * iz[i] + v.cx;
    sy[i] = v.fy * poly[i].y() * iz[i] + v.cy;
  }
  for (int i = 1; i + 1 < n; ++i) {
    double tx[3] = {sx[0], sx[i], sx[i + 1]}, ty[3] = {sy[0], sy[i], sy[i + 1]}, tz[3] = {iz[0], iz[i], iz[i + 1]};
    RasteriseProjected(tx, ty, tz, false, object, prim, v);
  }
}

// Small triangles: 32-bit edge functions relative to vertex 0, stepped over the few pixel
// centres of the bounding box; they stay below 2 kSmallExtent^2 < 2^31. Vertices counter-
// clockwise on screen (area < 0), twiceArea = -area.
__attribute__((noinline)) void ScannerRenderer::RasteriseSmall(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                               int32_t x2, int32_t y2, float iz0, float iz1, float iz2,
                                                               int px0, int px1, int py0, int py1, double twiceArea,
                                                               int object, int prim, const RasterTarget& v) {
  const int32_t ax = x1 - x0, ay = y1 - y0, bx = x2 - x0, by = y2 - y0;
  const int32_t qx = (px0 << kSubBits) - x0, qy = (py0 << kSubBits) - y0;
  // Weights of vertices 0, 1, 2 times -area (edges 1-2, 2-0, 0-1) at the first pixel centre,
  // and their steps by one pixel in x and in y.
  int32_t r0 = (by - ay) * (qx - ax) + (ax - bx) * (qy - ay);
  int32_t r1 = bx * (qy - by) - by * (qx - bx);
  int32_t r2 = ay * qx - ax * qy;
  const int32_t one = 1 << kSubBits;
  const int32_t sx0 = (by - ay) * one, sx1 = -by * one, sx2 = ay * one;
  const int32_t sy0 = (ax - bx) * one, sy1 = bx * one, sy2 = -ax * one;
  const double w0 = iz0, w1 = iz1, w2 = iz2;
  const size_t w = v.width;
  float* const zb = v.z;
  int16_t* const ob = v.object;
  int32_t* const pb = v.prim;
  size_t row = py0 * w;
  for (int y = py0; y <= py1; ++y, r0 += sy0, r1 += sy1, r2 += sy2, row += w) {
    int32_t e0 = r0, e1 = r1, e2 = r2;
    for (int x = px0; x <= px1; ++x, e0 += sx0, e1 += sx1, e2 += sx2) {
      if ((e0 | e1 | e2) < 0) continue;
      const double izw = e0 * w0 + e1 * w1 + e2 * w2;
      if (!(izw > 0)) continue;
      const float z = static_cast<float>(twiceArea / izw);
      if (z < zb[row + x]) {
        zb[row + x] = z;
        ob[row + x] = static_cast<int16_t>(object);
        pb[row + x] = prim;
      }
    }
  }
}

inline __attribute__((always_inline)) void ScannerRenderer::RasteriseFixed(int32_t x0, int32_t y0, int32_t x1,
                                                                           int32_t y1, int32_t x2, int32_t y2, float iz0,
                                                                           float iz1, float iz2, bool cull, int object,
                                                                           int prim, const RasterTarget& v) {
  // Twice the signed area, in sub-pixel units: with y down and outward counter-clockwise faces,
  // a face seen from behind has area > 0.
  int64_t area = static_cast<int64_t>(x1 - x0) * (y2 - y0) - static_cast<int64_t>(x2 - x0) * (y1 - y0);
  if (area >= 0) {
    if (cull || area == 0) return;
    std::swap(x1, x2);
    std::swap(y1, y2);
    std::swap(iz1, iz2);
    area = -area;
  }
  const int32_t minX = std::min(x0, std::min(x1, x2)), maxX = std::max(x0, std::max(x1, x2));
  // Pixel centres sit on whole pixel coordinates: the bounding box of the centres covered.
  const int px0 = std::max(0, (minX + kSubMask) >> kSubBits);
  const int px1 = std::min(v.width - 1, maxX >> kSubBits);
  if (px0 > px1) return;
  const int32_t minY = std::min(y0, std::min(y1, y2)), maxY = std::max(y0, std::max(y1, y2));
  const int py0 = std::max(0, (minY + kSubMask) >> kSubBits);
  const int py1 = std::min(v.height - 1, maxY >> kSubBits);
  if (py0 > py1) return;
  const double twiceArea = static_cast<double>(-area);
  if (maxX - minX < kSmallExtent && maxY - minY < kSmallExtent) {
    // Small triangles (most of a fine mesh), out of line: a fresh set of registers.
    RasteriseSmall(x0, y0, x1, y1, x2, y2, iz0, iz1, iz2, px0, px1, py0, py1, twiceArea, object, prim, v);
    return;
  }
  // Edge functions, >= 0 inside: e0 of edge 1-2, e1 of edge 2-0, e2 of edge 0-1. Each is the
  // matching barycentric weight times -area, so the inverse depth at a pixel is
  // (e0 iz0 + e1 iz1 + e2 iz2) / -area.
  const int64_t ax0 = y2 - y1, ay0 = x1 - x2;
  const int64_t ax1 = y0 - y2, ay1 = x2 - x0;
  const int64_t ax2 = y1 - y0, ay2 = x0 - x1;
  const int64_t sx = static_cast<int64_t>(px0) << kSubBits, sy = static_cast<int64_t>(py0) << kSubBits;
  int64_t r0 = ax0 * (sx - x1) + ay0 * (sy - y1);
  int64_t r1 = ax1 * (sx - x2) + ay1 * (sy - y2);
  int64_t r2 = ax2 * (sx - x0) + ay2 * (sy - y0);
  // Steps by one pixel; the edge vectors may be negative, so they are scaled, not shifted.
  const int64_t one = int64_t{1} << kSubBits;
  const int64_t dx0 = ax0 * one, dx1 = ax1 * one, dx2 = ax2 * one;
  const int64_t dy0 = ay0 * one, dy1 = ay1 * one, dy2 = ay2 * one;
  float* zr = v.z + static_cast<size_t>(py0) * v.width;
  int16_t* objr = v.object + static_cast<size_t>(py0) * v.width;
  int32_t* primr = v.prim + static_cast<size_t>(py0) * v.width;
  for (int y = py0; y <= py1; ++y, r0 += dy0, r1 += dy1, r2 += dy2, zr += v.width, objr += v.width, primr += v.width) {
    int64_t e0 = r0, e1 = r1, e2 = r2;
    for (int x = px0; x <= px1; ++x, e0 += dx0, e1 += dx1, e2 += dx2) {
      if ((e0 | e1 | e2) < 0) continue;
      const double izw = static_cast<double>(e0) * iz0 + static_cast<double>(e1) * iz1 + static_cast<double>(e2) * iz2;
      if (!(izw > 0)) continue;
      const float z = static_cast<float>(twiceArea / izw);
      if (z < zr[x]) {
        zr[x] = z;
        objr[x] = static_cast<int16_t>(object);
        primr[x] = prim;
      }
    }
  }
}

void ScannerRenderer::ProjectVertices(size_t n, const double* __restrict vertices, const double* __restrict r,
                                      const double* __restrict t, double fx, double fy, double cx, double cy,
                                      double shift, ProjVert* __restrict out) {
  // Branch-free, so that the compiler vectorises it.
  for (size_t i = 0; i < n; ++i) {
    const double ax = vertices[3 * i], ay = vertices[3 * i + 1], az = vertices[3 * i + 2];
    const double x = r[0] * ax + r[1] * ay + r[2] * az + t[0];
    const double y = r[3] * ax + r[4] * ay + r[5] * az + t[1];
    const double z = r[6] * ax + r[7] * ay + r[8] * az + t[2];
    const bool front = z >= kClipNear;
    const double iz = 1.0 / (front ? z : kClipNear);
    const double sxl = fx * x * iz + cx, sy = fy * y * iz + cy, sxr = sxl - shift * iz;
    const float izf = static_cast<float>(iz);
    const bool ok = front & (std::fabs(sxl) < kFixedRange) & (std::fabs(sy) < kFixedRange) &
                    (std::fabs(sxr) < kFixedRange) & (izf > 0);
    // Rounded to the nearest sub-pixel step: truncation of a positive value (shifted by 2^27)
    // is its floor.
    const double bias = 134217728.5;
    out[i].x = static_cast<int32_t>((ok ? sxl * kSubPixel : 0.0) + bias) - (1 << 27);
    out[i].y = static_cast<int32_t>((ok ? sy * kSubPixel : 0.0) + bias) - (1 << 27);
    out[i].xRight = static_cast<int32_t>((ok ? sxr * kSubPixel : 0.0) + bias) - (1 << 27);
    out[i].iz = front ? (ok ? izf : -1.0f) : 0.0f;
  }
}

void ScannerRenderer::RasteriseMesh(int object, const SimMesh& m, View& v, View* right) {
  const Xf& xf = mObjToCam[object];
  const size_t nv = m.vertices.size();
  const double shift = right ? v.fx * mRig.baseline : 0.0;
  mProj.resize(nv);
  static_assert(sizeof(Eigen::Vector3d) == 3 * sizeof(double), "packed vertices");
  ProjectVertices(nv, m.vertices.empty() ? nullptr : m.vertices[0].data(), xf.r, xf.t, v.fx, v.fy, v.cx, v.cy, shift,
                  mProj.data());
  const bool cull = m.closed;
  const ProjVert* P = mProj.data();
  const RasterTarget tl{v.z.data(), v.object.data(), v.prim.data(), v.width, v.height};
  RasterTarget tr = tl;
  if (right) tr = RasterTarget{right->z.data(), right->object.data(), right->prim.data(), right->width, right->height};
  // Closed meshes: groups of triangles that face away from a camera as a whole are skipped.
  const std::vector<Cluster>* clusters = cull ? &mClusters[mScene.Objects()[object].meshIndex] : nullptr;
  const Xf& ci = mCamToObj[object];
  const float eyeL[3] = {static_cast<float>(ci.t[0]), static_cast<float>(ci.t[1]), static_cast<float>(ci.t[2])};
  const float eyeR[3] = {static_cast<float>(ci.t[0] + ci.r[0] * mRig.baseline),
                         static_cast<float>(ci.t[1] + ci.r[3] * mRig.baseline),
                         static_cast<float>(ci.t[2] + ci.r[6] * mRig.baseline)};
  const size_t nt = m.triangles.size();
  for (size_t t0 = 0; t0 < nt; t0 += kClusterSize) {
    const size_t t1 = std::min(nt, t0 + kClusterSize);
    bool left = true, rightToo = right != nullptr;
    if (clusters) {
      const Cluster& cl = (*clusters)[t0 / kClusterSize];
      left = !cl.FacesAway(eyeL);
      rightToo = rightToo && !cl.FacesAway(eyeR);
      if (!left && !rightToo) continue;
    }
    for (size_t t = t0; t < t1; ++t) {
      const auto& tri = m.triangles[t];
      const ProjVert &a = P[tri[0]], &b = P[tri[1]], &c = P[tri[2]];
      if (a.iz > 0 && b.iz > 0 && c.iz > 0) {
        if (left) RasteriseFixed(a.x, a.y, b.x, b.y, c.x, c.y, a.iz, b.iz, c.iz, cull, object, static_cast<int>(t), tl);
        if (rightToo)
          RasteriseFixed(a.xRight, a.y, b.xRight, b.y, c.xRight, c.y, a.iz, b.iz, c.iz, cull, object,
                         static_cast<int>(t), tr);
        continue;
      }
      if (a.iz == 0 && b.iz == 0 && c.iz == 0) continue;  // wholly behind the clip plane
      // Rare: clipped, or reaching past the fixed-point range. The camera-frame vertices are
      // computed again rather than kept for every vertex.
      Eigen::Vector3d p[3];
      for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d& q = m.vertices[tri[k]];
        p[k] = Eigen::Vector3d(xf.r[0] * q.x() + xf.r[1] * q.y() + xf.r[2] * q.z() + xf.t[0],
                               xf.r[3] * q.x() + xf.r[4] * q.y() + xf.r[5] * q.z() + xf.t[1],
                               xf.r[6] * q.x() + xf.r[7] * q.y() + xf.r[8] * q.z() + xf.t[2]);
      }
      if (left) RasteriseClipped(p, object, static_cast<int>(t), v);
      if (rightToo) {
        for (int k = 0; k < 3; ++k) p[k].x() -= mRig.baseline;
        RasteriseClipped(p, object, static_cast<int>(t), *right);
      }
    }
  }
}

namespace {
// Ray casts of a plane over pixels xa..xb-1 of a row, all inside the shape's bounds: depth
// (n . c) / (n . d) where in front of the clip plane and the z-buffer. Selects instead of
// branches, so that the compiler vectorises it.
void PlaneSpan(int xa, int xb, const double* __restrict xn, double nx, double base, double nc, float* __restrict z,
               int16_t* __restrict object, int32_t* __restrict prim, int16_t id) {
  for (int x = xa; x < xb; ++x) {
    const double nd = nx * xn[x] + base;
    const double t = nc / nd;
    const float zOld = z[x];
    const int16_t objectOld = object[x];
    const int32_t primOld = prim[x];
    const bool hit = (nd != 0) & (t > kClipNear) & (t < zOld);
    z[x] = hit ? static_cast<float>(t) : zOld;
    object[x] = hit ? id : objectOld;
    prim[x] = hit ? 0 : primOld;
  }
}
}  // namespace

void ScannerRenderer::CastPlanar(int object, View& v) {
  const SceneObject& ob = mScene.Objects()[object];
  const Xf& xf = mObjToCam[object];
  // Plane normal (object z) and origin in the camera frame; ray (xn, yn, 1) meets it at depth
  // (n . c) / (n . d).
  const double nx = xf.r[2], ny = xf.r[5], nz = xf.r[8];
  const double ox = xf.t[0], oy = xf.t[1], oz = xf.t[2];
  const double nc = nx * ox + ny * oy + nz * oz;
  const bool disc = ob.kind == SceneObject::Disc;
  const double hx = ob.halfSize.x(), hy = ob.halfSize.y(), r2 = hx * hx;
  const bool bounded = disc ? hx > 0 : (hx > 0 && hy > 0);
  const Xf& ci = mCamToObj[object];
  for (int y = 0; y < v.height; ++y) {
    const double yn = v.yn[y];
    const double base = ny * yn + nz;
    size_t row = static_cast<size_t>(y) * v.width;
    int xBegin = 0, xEnd = v.width - 1;
    // Pixels strictly inside (safeBegin, safeEnd) see the chord's interior: no bounds test.
    int safeBegin = 1, safeEnd = 0;
    if (bounded) {
      // The rays of this row lie in the plane m . p = 0, m = (0, -1, yn); it cuts the shape's
      // plane (object z = 0) in the line a qx + b qy = h. Only the chord of that line inside
      // the shape can be hit: project its ends to bound the row.
      double a = -xf.r[3] + yn * xf.r[6], b = -xf.r[4] + yn * xf.r[7], c = -xf.r[5] + yn * xf.r[8];
      double h = a * ci.t[0] + b * ci.t[1] + c * ci.t[2];
      double l2 = a * a + b * b;
      if (l2 > 1e-18) {
        double l = std::sqrt(l2);
        double fx0 = a * h / l2, fy0 = b * h / l2, dx = -b / l, dy = a / l;
        double u0, u1;
        bool hit = true;
        if (disc) {
          double d2 = h * h / l2;
          hit = d2 <= r2;
          double sh = hit ? std::sqrt(r2 - d2) : 0;
          u0 = -sh;
          u1 = sh;
        } else {
          u0 = -std::numeric_limits<double>::infinity();
          u1 = std::numeric_limits<double>::infinity();
          const double f[2] = {fx0, fy0}, d[2] = {dx, dy}, half[2] = {hx, hy};
          for (int k = 0; k < 2 && hit; ++k) {
            if (std::fabs(d[k]) < 1e-15) {
              hit = std::fabs(f[k]) <= half[k];
              continue;
            }
            double ua = (-half[k] - f[k]) / d[k], ub = (half[k] - f[k]) / d[k];
            if (ua > ub) std::swap(ua, ub);
            u0 = std::max(u0, ua);
            u1 = std::min(u1, ub);
            hit = u0 <= u1;
          }
        }
        if (!hit) continue;
        double ex[2], ez[2];
        for (int k = 0; k < 2; ++k) {
          double u = k ? u1 : u0, qx = fx0 + u * dx, qy = fy0 + u * dy;
          ex[k] = xf.r[0] * qx + xf.r[1] * qy + xf.t[0];
          ez[k] = xf.r[6] * qx + xf.r[7] * qy + xf.t[2];
        }
        if (ez[0] > kClipNear && ez[1] > kClipNear) {
          double p0 = v.fx * ex[0] / ez[0] + v.cx, p1 = v.fx * ex[1] / ez[1] + v.cx;
          double lo = std::min(p0, p1) - 1, hi = std::max(p0, p1) + 1;
          if (hi < 0 || lo > v.width - 1) continue;
          xBegin = std::max(0, static_cast<int>(std::max(lo, 0.0)));
          xEnd = std::min(v.width - 1, static_cast<int>(std::min(hi, v.width - 1.0)));
          safeBegin = static_cast<int>(std::max(lo + 3, 0.0));
          safeEnd = static_cast<int>(std::min(hi - 3, v.width - 1.0));
        }
      }
    }
    // Pixels near the chord's ends are tested against the shape's bounds; those between are
    // inside it.
    auto edgePixel = [&](int x) {
      const double xn = v.xn[x];
      double nd = nx * xn + base;
      if (nd == 0) return;
      double t = nc / nd;
      size_t i = row + x;
      if (!(t > kClipNear && t < v.z[i])) return;
      double qx = t * xn - ox, qy = t * yn - oy, qz = t - oz;
      double lx = xf.r[0] * qx + xf.r[3] * qy + xf.r[6] * qz;
      double ly = xf.r[1] * qx + xf.r[4] * qy + xf.r[7] * qz;
      if (disc) {
        if (lx * lx + ly * ly > r2) return;
      } else if ((hx > 0 && std::fabs(lx) > hx) || (hy > 0 && std::fabs(ly) > hy)) {
        return;
      }
      v.z[i] = static_cast<float>(t);
      v.object[i] = static_cast<int16_t>(object);
      v.prim[i] = 0;
    };
    int ia = xBegin, ib = xEnd;
    if (bounded) {
      ia = std::max(xBegin, safeBegin + 1);
      ib = std::min(xEnd, safeEnd - 1);
    }
    if (ia > ib) {
      for (int x = xBegin; x <= xEnd; ++x) edgePixel(x);
      continue;
    }
    for (int x = xBegin; x < ia; ++x) edgePixel(x);
    PlaneSpan(ia, ib + 1, v.xn.data(), nx, base, nc, v.z.data() + row, v.object.data() + row, v.prim.data() + row,
              static_cast<int16_t>(object));
    for (int x = ib + 1; x <= xEnd; ++x) edgePixel(x);
  }
}

void ScannerRenderer::CastGeneric(int object, View& v) {
  const SceneObject& ob = mScene.Objects()[object];
  const Xf& ci = mCamToObj[object];
  Eigen::Matrix3d r;
  for (int k = 0; k < 9; ++k) r(k / 3, k % 3) = ci.r[k];
  const Eigen::Vector3d o(ci.t[0], ci.t[1], ci.t[2]);
  Eigen::Vector3d nObj;
  for (int y = 0; y < v.height; ++y) {
    Eigen::Vector3d base = r.col(1) * v.yn[y] + r.col(2);
    size_t row = static_cast<size_t>(y) * v.width;
    for (int x = 0; x < v.width; ++x) {
      size_t i = row + x;
      // Camera ray (xn, yn, 1): its parameter t is the camera depth z.
      Eigen::Vector3d d = base + r.col(0) * v.xn[x];
      double t;
      int prim;
      if (detail::IntersectObject(ob, mScene.Meshes(), o, d, kClipNear, v.z[i], t, nObj, prim)) {
        v.z[i] = static_cast<float>(t);
        v.object[i] = static_cast<int16_t>(object);
        v.prim[i] = prim;
      }
    }
  }
}

void ScannerRenderer::ClearView(View& v) {
  const size_t n = static_cast<size_t>(v.width) * v.height;
  v.z.resize(n);
  v.object.resize(n);
  v.prim.resize(n);
  v.marker.resize(n);
  std::fill(v.z.begin(), v.z.end(), kInf);
  std::fill(v.object.begin(), v.object.end(), int16_t(-1));
  std::fill(v.marker.begin(), v.marker.end(), uint8_t(0));
}

void ScannerRenderer::SetTransforms(const Pose& camToWorld) {
  const Pose worldToCam = camToWorld.inverse(Eigen::Isometry);
  const auto& objects = mScene.Objects();
  mObjToCam.resize(objects.size());
  mCamToObj.resize(objects.size());
  for (size_t k = 0; k < objects.size(); ++k) {
    const Pose a = worldToCam * objects[k].pose;
    const Pose b = a.inverse(Eigen::Isometry);
    for (int i = 0; i < 9; ++i) {
      mObjToCam[k].r[i] = a.linear()(i / 3, i % 3);
      mCamToObj[k].r[i] = b.linear()(i / 3, i % 3);
    }
    for (int i = 0; i < 3; ++i) {
      mObjToCam[k].t[i] = a.translation()[i];
      mCamToObj[k].t[i] = b.translation()[i];
    }
  }
}

void ScannerRenderer::FinishView(const Pose& camToWorld, View& v) {
  // Object ids are stored as int16 per pixel; objects past that are not drawn.
  const auto& objects = mScene.Objects();
  const size_t count = std::min<size_t>(objects.size(), 32767);
  for (size_t k = 0; k < count; ++k) {
    switch (objects[k].kind) {
      case SceneObject::Mesh:
        break;
      case SceneObject::Plane:
      case SceneObject::Disc:
        CastPlanar(static_cast<int>(k), v);
        break;
      default:
        CastGeneric(static_cast<int>(k), v);
        break;
    }
  }
  DrawMarkers(camToWorld, v);
}

void ScannerRenderer::Rasterise(const Pose& camToWorld, View& v) {
  ClearView(v);
  SetTransforms(camToWorld);
  // Meshes first: the z-buffer they leave bounds the analytic shapes' ray casts.
  const auto& objects = mScene.Objects();
  const size_t count = std::min<size_t>(objects.size(), 32767);
  for (size_t k = 0; k < count; ++k)
    if (objects[k].kind == SceneObject::Mesh)
      RasteriseMesh(static_cast<int>(k), mScene.Meshes()[objects[k].meshIndex], v, nullptr);
  FinishView(camToWorld, v);
}

void ScannerRenderer::DrawMarkers(const Pose& camToWorld, View& v) {
  const Pose worldToCam = camToWorld.inverse(Eigen::Isometry);
  const double step = 1.0 / kMarkerSubSamples;
  for (const Marker& mk : mScene.Markers()) {
    Eigen::Vector3d c = worldToCam * mk.centre;
    Eigen::Vector3d n = worldToCam.linear() * mk.normal;
    if (c.z() <= kClipNear || n.dot(c) >= 0) continue;  // behind the camera or seen from behind
    double rpx = std::max(v.fx, v.fy) * mk.radius / c.z() * 1.5 + 2.0;
    double uc = v.fx * c.x() / c.z() + v.cx, vc = v.fy * c.y() / c.z() + v.cy;
    if (uc + rpx < 0 || vc + rpx < 0 || uc - rpx > v.width || vc - rpx > v.height) continue;
    int x0 = std::max(0, FloorInt(uc - rpx)), x1 = std::min(v.width - 1, CeilInt(uc + rpx));
    int y0 = std::max(0, FloorInt(vc - rpx)), y1 = std::min(v.height - 1, CeilInt(vc + rpx));
    const double nc = n.dot(c);
    const double r = mk.radius, r2 = r * r;
    // Point of the marker plane seen through image point (px, py); false when grazing.
    auto hitAt = [&](double px, double py, Eigen::Vector3d& h) {
      Eigen::Vector3d d((px - v.cx) / v.fx, (py - v.cy) / v.fy, 1.0);
      double nd = n.dot(d);
      if (nd >= 0) return false;
      h = d * (nc / nd);
      return true;
    };
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        size_t i = static_cast<size_t>(y) * v.width + x;
        if (v.object[i] < 0) continue;
        Eigen::Vector3d h, hx, hy;
        if (!hitAt(x, y, h) || !hitAt(x + 1, y, hx) || !hitAt(x, y + 1, hy)) continue;
        // The surface seen here must be the one the marker lies on (not an occluder).
        if (std::fabs(v.z[i] - h.z()) > 0.5 + 0.002 * h.z()) continue;
        double dist = (h - c).norm();
        double pixel = std::max((hx - h).norm(), (hy - h).norm());
        uint8_t cov;
        if (dist <= r - pixel) {
          cov = kMarkerSubSamples * kMarkerSubSamples;
        } else if (dist >= r + pixel) {
          continue;
        } else {
          int inside = 0;
          Eigen::Vector3d hs;
          for (int sy = 0; sy < kMarkerSubSamples; ++sy)
            for (int sx = 0; sx < kMarkerSubSamples; ++sx)
              if (hitAt(x - 0.5 + (sx + 0.5) * step, y - 0.5 + (sy + 0.5) * step, hs) && (hs - c).squaredNorm() <= r2)
                ++inside;
          cov = static_cast<uint8_t>(inside);
        }
        if (cov > v.marker[i]) v.marker[i] = cov;
      }
    }
  }
}

void ScannerRenderer::RowSurface::Resize(int width) {
  for (std::vector<float>* a : {&cosView, &red, &green, &blue, &ir, &cosLight, &dist2}) a->assign(width, 0.0f);
}

namespace {
enum ShapeKind { kShapePlanar, kShapeMesh, kShapeSphere, kShapeBox };
enum TexKind { kTexSolid, kTexChecker, kTexOther };

inline int FloorIntF(float x) {
  int i = static_cast<int>(x);
  return i - (x < static_cast<float>(i));
}
inline uint8_t ToByteF(float v) {
  return static_cast<uint8_t>(static_cast<int>(std::min(std::max(v, 0.0f), 255.0f) + 0.5f));
}
// Infrared brightness: ambient plus the projector's light, which falls off with the squared
// distance and approaches the surface cap smoothly; markers blend towards full brightness.
inline uint8_t InfraredByte(float cosLight, float dist2, float ir, uint8_t marker) {
  const float g = static_cast<float>(kIrGain * kIrRefDistance * kIrRefDistance) * ir * std::max(cosLight, 0.0f) / dist2;
  const float room = static_cast<float>(kIrSurfaceMax - kIrAmbient);
  const float val = static_cast<float>(kIrAmbient) + room * g / (room + g);
  const float cov = marker * (1.0f / (kMarkerSubSamples * kMarkerSubSamples));
  return ToByteF(val * (1.0f - cov) + static_cast<float>(kMarkerIr) * cov);
}
}  // namespace

namespace {
// Constants of one run (one object, one row), object frame: the ray through (xn, yn, 1) has
// direction c xn + r; camera centre o; light l.
struct RunFrame {
  float c0, c1, c2, r0, r1, r2, o0, o1, o2, l0, l1, l2;
  float invCell, invRadius;
  float aR, aG, aB, aI, bR, bG, bB, bI;
};

// Straight-line float code over a run with every array a restrict parameter, so that the
// compiler vectorises it (the mesh normals are gathered). Tex kTexOther leaves the albedo alone.
template <int Kind, int Tex, bool Light>
void ShadeRunLoop(int xa, int xb, const RunFrame& f, const float* __restrict xnf, const float* __restrict zr,
                  const int32_t* __restrict pr, const float* __restrict normals, float* __restrict cosView,
                  float* __restrict red, float* __restrict green, float* __restrict blue, float* __restrict irr,
                  float* __restrict cosLight, float* __restrict dist2) {
  const float c0 = f.c0, c1 = f.c1, c2 = f.c2, r0 = f.r0, r1 = f.r1, r2 = f.r2;
  const float o0 = f.o0, o1 = f.o1, o2 = f.o2, l0 = f.l0, l1 = f.l1, l2 = f.l2;
  const float invCell = f.invCell, invRadius = f.invRadius;
  for (int x = xa; x < xb; ++x) {
    const float xn = xnf[x];
    const float d0 = c0 * xn + r0, d1 = c1 * xn + r1, d2 = c2 * xn + r2;
    const float z = zr[x];
    const float p0 = z * d0 + o0, p1 = z * d1 + o1, p2 = z * d2 + o2;
    const float q0 = l0 - p0, q1 = l1 - p1, q2 = l2 - p2;
    // n . d and n . q for the object-frame normal n (not yet turned towards the camera).
    float nd, nq;
    if (Kind == kShapeMesh) {
      const float* n = normals + 3 * static_cast<size_t>(pr[x]);
      nd = n[0] * d0 + n[1] * d1 + n[2] * d2;
      nq = n[0] * q0 + n[1] * q1 + n[2] * q2;
    } else if (Kind == kShapeSphere) {
      nd = (p0 * d0 + p1 * d1 + p2 * d2) * invRadius;
      nq = (p0 * q0 + p1 * q1 + p2 * q2) * invRadius;
    } else if (Kind == kShapeBox) {
      const int p = pr[x], axis = p >> 1;
      const float sg = (p & 1) ? 1.0f : -1.0f;
      nd = sg * (axis == 0 ? d0 : (axis == 1 ? d1 : d2));
      nq = sg * (axis == 0 ? q0 : (axis == 1 ? q1 : q2));
    } else {
      nd = d2;
      nq = q2;
    }
    cosView[x] = std::fabs(nd) / std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
    if (Tex == kTexSolid) {
      red[x] = f.aR;
      green[x] = f.aG;
      blue[x] = f.aB;
      irr[x] = f.aI;
    } else if (Tex == kTexChecker) {
      // The scene's rule, with the floors inlined.
      const int c = FloorIntF(p0 * invCell) + FloorIntF(p1 * invCell) + FloorIntF(p2 * invCell + 0.5f);
      const bool odd = c & 1;
      red[x] = odd ? f.bR : f.aR;
      green[x] = odd ? f.bG : f.aG;
      blue[x] = odd ? f.bB : f.aB;
      irr[x] = odd ? f.bI : f.aI;
    }
    if (Light) {
      // The normal faces the camera: against the ray.
      const float e2 = q0 * q0 + q1 * q1 + q2 * q2;
      cosLight[x] = (nd > 0 ? -nq : nq) / std::sqrt(e2);
      dist2[x] = e2;
    }
  }
}
}  // namespace

template <int Kind, int Tex, bool Light>
void ScannerRenderer::SurfaceRunT(const View& v, int y, int xa, int xb, int k, double lightX, RowSurface& s) const {
  const ObjShade& sh = mShade[k];
  const Xf& b = mCamToObj[k];
  const double yn = v.yn[y];
  RunFrame f;
  f.c0 = static_cast<float>(b.r[0]);
  f.c1 = static_cast<float>(b.r[3]);
  f.c2 = static_cast<float>(b.r[6]);
  f.r0 = static_cast<float>(b.r[1] * yn + b.r[2]);
  f.r1 = static_cast<float>(b.r[4] * yn + b.r[5]);
  f.r2 = static_cast<float>(b.r[7] * yn + b.r[8]);
  f.o0 = static_cast<float>(b.t[0]);
  f.o1 = static_cast<float>(b.t[1]);
  f.o2 = static_cast<float>(b.t[2]);
  f.l0 = static_cast<float>(b.r[0] * lightX + b.t[0]);
  f.l1 = static_cast<float>(b.r[3] * lightX + b.t[1]);
  f.l2 = static_cast<float>(b.r[6] * lightX + b.t[2]);
  f.invCell = sh.invCell;
  f.invRadius = sh.invRadius;
  f.aR = sh.colorA.r;
  f.aG = sh.colorA.g;
  f.aB = sh.colorA.b;
  f.aI = sh.irA;
  f.bR = sh.colorB.r;
  f.bG = sh.colorB.g;
  f.bB = sh.colorB.b;
  f.bI = sh.irB;
  const size_t row = static_cast<size_t>(y) * v.width;
  const float* zr = v.z.data() + row;
  const int32_t* pr = v.prim.data() + row;
  ShadeRunLoop<Kind, Tex, Light>(xa, xb, f, v.xnf.data(), zr, pr, sh.normals, s.cosView.data(), s.red.data(),
                                 s.green.data(), s.blue.data(), s.ir.data(), s.cosLight.data(), s.dist2.data());
  if (Tex == kTexOther) {
    for (int x = xa; x < xb; ++x) {
      const float xn = v.xnf[x], z = zr[x];
      const Eigen::Vector3d p(z * (f.c0 * xn + f.r0) + f.o0, z * (f.c1 * xn + f.r1) + f.o1, z * (f.c2 * xn + f.r2) + f.o2);
      const RIR::Color4 c = mScene.AlbedoLocal(k, pr[x], p);
      s.red[x] = c.r;
      s.green[x] = c.g;
      s.blue[x] = c.b;
      s.ir[x] = static_cast<float>(IrReflectance(c));
    }
  }
}

void ScannerRenderer::SurfaceRun(const View& v, int y, int xa, int xb, int k, bool withLight, double lightX,
                                 RowSurface& s) const {
  const ObjShade& sh = mShade[k];
  int shape = kShapePlanar;
  switch (sh.kind) {
    case SceneObject::Mesh:
      shape = kShapeMesh;
      break;
    case SceneObject::Sphere:
      shape = kShapeSphere;
      break;
    case SceneObject::Box:
      shape = kShapeBox;
      break;
    default:
      break;
  }
  int tex = kTexOther;
  if (sh.texKind == SurfaceTexture::Solid || (sh.texKind == SurfaceTexture::Checker && !(sh.invCell > 0)))
    tex = kTexSolid;
  else if (sh.texKind == SurfaceTexture::Checker)
    tex = kTexChecker;
#define SIM_RUN(S, T)                                                    \
  (withLight ? SurfaceRunT<S, T, true>(v, y, xa, xb, k, lightX, s)       \
             : SurfaceRunT<S, T, false>(v, y, xa, xb, k, lightX, s))
#define SIM_RUN_SHAPE(S)             \
  switch (tex) {                     \
    case kTexSolid:                  \
      SIM_RUN(S, kTexSolid);         \
      break;                         \
    case kTexChecker:                \
      SIM_RUN(S, kTexChecker);       \
      break;                         \
    default:                         \
      SIM_RUN(S, kTexOther);         \
      break;                         \
  }
  switch (shape) {
    case kShapeMesh:
      SIM_RUN_SHAPE(kShapeMesh);
      break;
    case kShapeSphere:
      SIM_RUN_SHAPE(kShapeSphere);
      break;
    case kShapeBox:
      SIM_RUN_SHAPE(kShapeBox);
      break;
    default:
      SIM_RUN_SHAPE(kShapePlanar);
      break;
  }
#undef SIM_RUN_SHAPE
#undef SIM_RUN
}

void ScannerRenderer::SurfaceRow(const View& v, int y, bool withLight, double lightX, RowSurface& s) const {
  const int16_t* ob = v.object.data() + static_cast<size_t>(y) * v.width;
  for (int x = 0; x < v.width;) {
    const int k = ob[x];
    int e = x + 1;
    while (e < v.width && ob[e] == k) ++e;
    if (k >= 0) SurfaceRun(v, y, x, e, k, withLight, lightX, s);
    x = e;
  }
}

void ScannerRenderer::ShadeRightInfrared(const View& r, const View& l, const std::vector<uint8_t>& irLeft,
                                         std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(r.width) * r.height);
  mRow.Resize(r.width);
  const float fb = static_cast<float>(r.fx * mRig.baseline);
  const int w = r.width, lw = l.width;
  for (int y = 0; y < r.height; ++y) {
    const size_t row = static_cast<size_t>(y) * w, lrow = static_cast<size_t>(y) * lw;
    const int16_t* ob = r.object.data() + row;
    const float* zr = r.z.data() + row;
    const int16_t* lob = l.object.data() + lrow;
    const float* lz = l.z.data() + lrow;
    const uint8_t* li = irLeft.data() + lrow;
    uint8_t* o = out.data() + row;
    for (int x = 0; x < w; ++x) {
      if (ob[x] < 0) {
        o[x] = kIrBackground;
        continue;
      }
      const float z = zr[x];
      const float ul = static_cast<float>(x) + fb / z;
      const int u0 = FloorIntF(ul);
      if (u0 >= 0 && u0 + 1 < lw && lob[u0] >= 0 && lob[u0 + 1] >= 0) {
        const float tol = 0.5f + 0.005f * z;
        if (std::fabs(lz[u0] - z) < tol && std::fabs(lz[u0 + 1] - z) < tol) {
          const float t = ul - static_cast<float>(u0);
          o[x] = static_cast<uint8_t>(static_cast<int>(li[u0] * (1.0f - t) + li[u0 + 1] * t + 0.5f));
          continue;
        }
      }
      SurfaceRun(r, y, x, x + 1, ob[x], true, -0.5 * mRig.baseline, mRow);
      o[x] = InfraredByte(mRow.cosLight[x], mRow.dist2[x], mRow.ir[x], r.marker[row + x]);
    }
  }
}

namespace {
// One row of the colour image: Lambert under a headlight, markers blended towards light grey.
// Values stay within 0..255 (shade <= 1), so rounding needs no clamp.
void ColorRow(int w, const int16_t* __restrict ob, const uint8_t* __restrict mk, const float* __restrict cosView,
              const float* __restrict red, const float* __restrict green, const float* __restrict blue,
              uint8_t* __restrict px) {
  const float markerColor = static_cast<float>(kMarkerColor);
  for (int x = 0; x < w; ++x) {
    const float shade = 0.35f + 0.65f * cosView[x];
    const float cov = mk[x] * (1.0f / (kMarkerSubSamples * kMarkerSubSamples));
    const float keep = shade * (1.0f - cov), add = markerColor * cov;
    const bool bg = ob[x] < 0;
    px[3 * x] = bg ? 30 : static_cast<uint8_t>(static_cast<int>(red[x] * keep + add + 0.5f));
    px[3 * x + 1] = bg ? 30 : static_cast<uint8_t>(static_cast<int>(green[x] * keep + add + 0.5f));
    px[3 * x + 2] = bg ? 35 : static_cast<uint8_t>(static_cast<int>(blue[x] * keep + add + 0.5f));
  }
}

// One row of the left infrared image.
void InfraredRow(int w, const int16_t* __restrict ob, const uint8_t* __restrict mk, const float* __restrict cosLight,
                 const float* __restrict dist2, const float* __restrict irr, uint8_t* __restrict out) {
  // Background pixels hold no surface: their row entries are zero or stale, and 0 / 0 gave a
  // NaN whose cast to an integer is undefined. They are shaded from neutral inputs and then
  // replaced, so that the loop stays free of branches.
  for (int x = 0; x < w; ++x) {
    const bool bg = ob[x] < 0;
    const uint8_t val = InfraredByte(bg ? 0.0f : cosLight[x], bg ? 1.0f : dist2[x], bg ? 0.0f : irr[x], mk[x]);
    out[x] = bg ? kIrBackground : val;
  }
}

// One row of the depth image without noise: DepthUnits of every object pixel.
void DepthRow(int w, const int16_t* __restrict ob, const float* __restrict zr, double nearZ, double farZ,
              double unit, uint16_t* __restrict out) {
  for (int x = 0; x < w; ++x) {
    const double z = zr[x];
    const double units = std::min(z / unit + 0.5, 65535.0);
    const bool valid = (ob[x] >= 0) & (z >= nearZ) & (z <= farZ) & (units >= 1) & (units < 65535);
    const int u = static_cast<int>(units);
    out[x] = static_cast<uint16_t>(valid ? u : 0);
  }
}
}  // namespace

void ScannerRenderer::ShadeColor(const View& v, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(v.width) * v.height * 3);
  mRow.Resize(v.width);
  for (int y = 0; y < v.height; ++y) {
    SurfaceRow(v, y, false, 0.0, mRow);
    const size_t row = static_cast<size_t>(y) * v.width;
    ColorRow(v.width, v.object.data() + row, v.marker.data() + row, mRow.cosView.data(), mRow.red.data(),
             mRow.green.data(), mRow.blue.data(), out.data() + 3 * row);
  }
}

void ScannerRenderer::MakeDepth(const View& v, int frameIndex, std::vector<uint16_t>& out, std::vector<uint8_t>* ir) {
  const int w = v.width, h = v.height;
  // Every pixel is written below: no separate clearing pass.
  out.resize(static_cast<size_t>(w) * h);
  if (ir) ir->resize(static_cast<size_t>(w) * h);
  mRow.Resize(w);
  const uint64_t frameKey = HashKeys(mNoise.seed, static_cast<uint64_t>(static_cast<int64_t>(frameIndex)));
  for (int y = 0; y < h; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    const int16_t* __restrict ob = v.object.data() + row;
    const float* __restrict zr = v.z.data() + row;
    uint16_t* __restrict dr = out.data() + row;
    if (ir || mNoise.enabled) SurfaceRow(v, y, ir != nullptr, 0.5 * mRig.baseline, mRow);
    if (ir)
      InfraredRow(w, ob, v.marker.data() + row, mRow.cosLight.data(), mRow.dist2.data(), mRow.ir.data(),
                  ir->data() + row);
    if (!mNoise.enabled) {
      DepthRow(w, ob, zr, mRig.nearZ, mRig.farZ, mRig.depthUnit, dr);
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      dr[x] = 0;
      if (ob[x] < 0) continue;
      double z = zr[x];
      // One hash per pixel, four values drawn from it.
      const uint64_t key = HashMix(frameKey ^ static_cast<uint64_t>(i));
      double c = mRow.cosView[x];
      double pGraze = 0;
      if (c <= mNoise.grazeCosEnd) pGraze = 1;
      else if (c < mNoise.grazeCosStart)
        pGraze = (mNoise.grazeCosStart - c) / (mNoise.grazeCosStart - mNoise.grazeCosEnd);
      if (pGraze > 0 && HashUniform(HashMix(key + 1)) < pGraze) continue;
      bool edge = false;
      const int nb[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& o : nb) {
        int xx = x + o[0], yy = y + o[1];
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        int j = yy * w + xx;
        if (v.object[j] < 0 || std::fabs(v.z[j] - v.z[i]) > mNoise.edgeJump) {
          edge = true;
          break;
        }
      }
      if (edge && HashUniform(HashMix(key + 2)) < mNoise.edgeDropProbability) continue;
      double sigma = mNoise.sigmaBase + mNoise.sigmaQuad * z * z;
      z += sigma * HashGaussian(HashMix(key + 3), HashMix(key + 4));
      dr[x] = DepthUnits(z, mRig);
    }
  }
}

void ScannerRenderer::Render(const Pose& depthToWorld, int frameIndex, FrameSet& out,
                             const RenderOptions& options) {
  out.index = frameIndex;
  out.pose = ToMatrix4x4(depthToWorld);
  out.depthWidth = mRig.depth.width;
  out.depthHeight = mRig.depth.height;
  // Each view's shading reads the transforms of the view rasterised last: shade before the
  // next view is rasterised.
  SetupView(mRig.depth, 0.0, mDepthView);
  ClearView(mDepthView);
  if (options.infrared) {
    SetupView(mRig.depth, 0.0, mRightView);
    ClearView(mRightView);
  }
  SetTransforms(depthToWorld);
  // Meshes of both infrared views in one pass: the right camera only shifts the projections.
  const auto& objects = mScene.Objects();
  const size_t count = std::min<size_t>(objects.size(), 32767);
  for (size_t k = 0; k < count; ++k)
    if (objects[k].kind == SceneObject::Mesh)
      RasteriseMesh(static_cast<int>(k), mScene.Meshes()[objects[k].meshIndex], mDepthView,
                    options.infrared ? &mRightView : nullptr);
  FinishView(depthToWorld, mDepthView);
  MakeDepth(mDepthView, frameIndex, out.depth, options.infrared ? &out.irLeft : nullptr);
  if (options.infrared) {
    const Pose rightToWorld = depthToWorld * mRig.RightInDepth();
    SetTransforms(rightToWorld);
    FinishView(rightToWorld, mRightView);
    ShadeRightInfrared(mRightView, mDepthView, out.irLeft, out.irRight);
  } else {
    out.irLeft.clear();
    out.irRight.clear();
  }
  if (options.color) {
    // Colour pixels cover [u, u + 1): their centres sit half a pixel on.
    SetupView(mRig.color, 0.5, mColorView);
    Rasterise(depthToWorld * mRig.colorInDepth, mColorView);
    ShadeColor(mColorView, out.color);
    out.colorWidth = mRig.color.width;
    out.colorHeight = mRig.color.height;
  } else {
    out.color.clear();
    out.colorWidth = out.colorHeight = 0;
  }
}

}  // namespace SIM
