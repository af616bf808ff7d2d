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
  for (int x = 0; x < v.width; ++x) v.xn[x] = (x - v.cx) / v.fx;
  for (int y = 0; y < v.height; ++y) v.yn[y] = (y - v.cy) / v.fy;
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

void ScannerRenderer::RasteriseMesh(int object, const SimMesh& m, View& v, View* right) {
  const Xf& xf = mObjToCam[object];
  const size_t nv = m.vertices.size();
  const double shift = right ? v.fx * mRig.baseline : 0.0;
  mSx.resize(nv);
  mSy.resize(nv);
  mIz.resize(nv);
  mInFront.resize(nv);
  if (right) mSxRight.resize(nv);
  for (size_t i = 0; i < nv; ++i) {
    const Eigen::Vector3d& a = m.vertices[i];
    double x = xf.r[0] * a.x() + xf.r[1] * a.y() + xf.r[2] * a.z() + xf.t[0];
    double y = xf.r[3] * a.x() + xf.r[4] * a.y() + xf.r[5] * a.z() + xf.t[1];
    double z = xf.r[6] * a.x() + xf.r[7] * a.y() + xf.r[8] * a.z() + xf.t[2];
    mInFront[i] = z >= kClipNear;
    if (z >= kClipNear) {
      double iz = 1.0 / z;
      double sxl = v.fx * x * iz + v.cx;
      mIz[i] = static_cast<float>(iz);
      mSx[i] = static_cast<float>(sxl);
      mSy[i] = static_cast<float>(v.fy * y * iz + v.cy);
      if (right) mSxRight[i] = static_cast<float>(sxl - shift * iz);
    }
  }
  double sx[3], sy[3], iz[3];
  // Signed screen area: with y down and outward counter-clockwise faces, a face seen from
  // behind has area > 0. Closed meshes skip those before any further set-up.
  auto backFacing = [](const double* x, const double* y) {
    return (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) > 0;
  };
  const bool cull = m.closed;
  for (size_t t = 0; t < m.triangles.size(); ++t) {
    const auto& tri = m.triangles[t];
    if (!(mInFront[tri[0]] & mInFront[tri[1]] & mInFront[tri[2]])) {
      if (!(mInFront[tri[0]] | mInFront[tri[1]] | mInFront[tri[2]])) continue;
      Eigen::Vector3d p[3];
      // Rare: the camera-frame vertices are computed again rather than kept for every vertex.
      for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d& a = m.vertices[tri[k]];
        p[k] = Eigen::Vector3d(xf.r[0] * a.x() + xf.r[1] * a.y() + xf.r[2] * a.z() + xf.t[0],
                               xf.r[3] * a.x() + xf.r[4] * a.y() + xf.r[5] * a.z() + xf.t[1],
                               xf.r[6] * a.x() + xf.r[7] * a.y() + xf.r[8] * a.z() + xf.t[2]);
      }
      RasteriseClipped(p, object, static_cast<int>(t), v);
      if (right) {
        for (int k = 0; k < 3; ++k) p[k].x() -= mRig.baseline;
        RasteriseClipped(p, object, static_cast<int>(t), *right);
      }
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      iz[k] = mIz[tri[k]];
      sx[k] = mSx[tri[k]];
      sy[k] = mSy[tri[k]];
    }
    if (!cull || !backFacing(sx, sy)) RasteriseProjected(sx, sy, iz, cull, object, static_cast<int>(t), v);
    if (right) {
      for (int k = 0; k < 3; ++k) sx[k] = mSxRight[tri[k]];
      if (!cull || !backFacing(sx, sy)) RasteriseProjected(sx, sy, iz, cull, object, static_cast<int>(t), *right);
    }
  }
}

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
    for (int x = xBegin; x <= xEnd; ++x) {
      const double xn = v.xn[x];
      double nd = nx * xn + base;
      if (nd == 0) continue;
      double t = nc / nd;
      size_t i = row + x;
      if (!(t > kClipNear && t < v.z[i])) continue;
      if (x <= safeBegin || x >= safeEnd) {
        double qx = t * xn - ox, qy = t * yn - oy, qz = t - oz;
        double lx = xf.r[0] * qx + xf.r[3] * qy + xf.r[6] * qz;
        double ly = xf.r[1] * qx + xf.r[4] * qy + xf.r[7] * qz;
        if (disc) {
          if (lx * lx + ly * ly > r2) continue;
        } else if ((hx > 0 && std::fabs(lx) > hx) || (hy > 0 && std::fabs(ly) > hy)) {
          continue;
        }
      }
      v.z[i] = static_cast<float>(t);
      v.object[i] = static_cast<int16_t>(object);
      v.prim[i] = 0;
    }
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
  // Ray tables for the textures' object-frame points.
  mLocalCol.resize(objects.size());
  mLocalRow.resize(objects.size());
  for (size_t k = 0; k < count; ++k) {
    if (mShade[k].texKind == SurfaceTexture::Solid) continue;
    const Xf& b = mCamToObj[k];
    std::vector<double>& col = mLocalCol[k];
    std::vector<double>& row = mLocalRow[k];
    col.resize(3 * static_cast<size_t>(v.width));
    row.resize(3 * static_cast<size_t>(v.height));
    for (int x = 0; x < v.width; ++x)
      for (int j = 0; j < 3; ++j) col[3 * x + j] = b.r[3 * j] * v.xn[x];
    for (int y = 0; y < v.height; ++y)
      for (int j = 0; j < 3; ++j) row[3 * y + j] = b.r[3 * j + 1] * v.yn[y] + b.r[3 * j + 2];
  }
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

inline __attribute__((always_inline)) void ScannerRenderer::Surface(const View& v, int x, int y, PixelSurface& s) const {
  const int i = y * v.width + x;
  const int k = v.object[i];
  const double z = v.z[i];
  const double xn = v.xn[x], yn = v.yn[y];
  s.p[0] = xn * z;
  s.p[1] = yn * z;
  s.p[2] = z;
  const ObjShade& sh = mShade[k];
  const Xf& a = mObjToCam[k];
  double n[3];
  switch (sh.kind) {
    case SceneObject::Mesh: {
      const float* f = sh.normals + 3 * static_cast<size_t>(v.prim[i]);
      for (int j = 0; j < 3; ++j) n[j] = a.r[3 * j] * f[0] + a.r[3 * j + 1] * f[1] + a.r[3 * j + 2] * f[2];
      break;
    }
    case SceneObject::Sphere:
      for (int j = 0; j < 3; ++j) n[j] = (s.p[j] - a.t[j]) * sh.invRadius;
      break;
    case SceneObject::Box: {
      int p = v.prim[i], ax = p / 2;
      double sg = (p & 1) ? 1.0 : -1.0;
      for (int j = 0; j < 3; ++j) n[j] = sg * a.r[3 * j + ax];
      break;
    }
    default:
      for (int j = 0; j < 3; ++j) n[j] = a.r[3 * j + 2];
      break;
  }
  // Face the camera: the ray (xn, yn, 1) must meet the normal head-on.
  const double sg = (n[0] * xn + n[1] * yn + n[2] > 0) ? -1.0 : 1.0;
  s.n[0] = sg * n[0];
  s.n[1] = sg * n[1];
  s.n[2] = sg * n[2];
  if (sh.texKind == SurfaceTexture::Solid) {
    s.albedo = sh.colorA;
    s.ir = sh.irA;
    return;
  }
  const Xf& b = mCamToObj[k];
  const double* col = &mLocalCol[k][3 * x];
  const double* row = &mLocalRow[k][3 * y];
  double lp[3];
  for (int j = 0; j < 3; ++j) lp[j] = z * (col[j] + row[j]) + b.t[j];
  if (sh.texKind == SurfaceTexture::Checker && sh.invCell > 0) {
    // The scene's rule, with the floors inlined.
    const double inv = sh.invCell;
    long c = static_cast<long>(FloorInt(lp[0] * inv)) + FloorInt(lp[1] * inv) + FloorInt(lp[2] * inv + 0.5);
    const bool odd = c & 1;
    s.albedo = odd ? sh.colorB : sh.colorA;
    s.ir = odd ? sh.irB : sh.irA;
    return;
  }
  s.albedo = mScene.AlbedoLocal(k, v.prim[i], Eigen::Vector3d(lp[0], lp[1], lp[2]));
  s.ir = IrReflectance(s.albedo);
}

inline __attribute__((always_inline)) uint8_t ScannerRenderer::InfraredValue(const View& v, int i, const PixelSurface& s, double projectorX) const {
  double lx = projectorX - s.p[0], ly = -s.p[1], lz = -s.p[2];
  double d2 = lx * lx + ly * ly + lz * lz;
  double cosl = (s.n[0] * lx + s.n[1] * ly + s.n[2] * lz) / std::sqrt(d2);
  double val = kIrAmbient;
  if (cosl > 0) {
    const double g = kIrGain * s.ir * cosl * (kIrRefDistance * kIrRefDistance / d2);
    const double room = kIrSurfaceMax - kIrAmbient;
    val += room * g / (room + g);
  }
  if (v.marker[i]) {
    double cov = v.marker[i] * (1.0 / (kMarkerSubSamples * kMarkerSubSamples));
    val = val * (1.0 - cov) + kMarkerIr * cov;
  }
  return ToByte(val);
}

void ScannerRenderer::ShadeInfrared(const View& v, double projectorX, std::vector<uint8_t>& out) const {
  out.assign(static_cast<size_t>(v.width) * v.height, kIrBackground);
  PixelSurface s;
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      int i = y * v.width + x;
      if (v.object[i] < 0) continue;
      Surface(v, x, y, s);
      out[i] = InfraredValue(v, i, s, projectorX);
    }
  }
}

void ScannerRenderer::ShadeRightInfrared(const View& r, const View& l, const std::vector<uint8_t>& irLeft,
                                         std::vector<uint8_t>& out) const {
  out.resize(static_cast<size_t>(r.width) * r.height);
  const double fb = r.fx * mRig.baseline;
  PixelSurface s;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const int i = y * r.width + x;
      if (r.object[i] < 0) {
        out[i] = kIrBackground;
        continue;
      }
      const float z = r.z[i];
      const double ul = x + fb / z;
      const int u0 = FloorInt(ul);
      if (u0 >= 0 && u0 + 1 < l.width) {
        const int j = y * l.width + u0;
        const float tol = 0.5f + 0.005f * z;
        if (l.object[j] >= 0 && l.object[j + 1] >= 0 && std::fabs(l.z[j] - z) < tol && std::fabs(l.z[j + 1] - z) < tol) {
          const double w = ul - u0;
          out[i] = static_cast<uint8_t>(irLeft[j] * (1.0 - w) + irLeft[j + 1] * w + 0.5);
          continue;
        }
      }
      Surface(r, x, y, s);
      out[i] = InfraredValue(r, i, s, -0.5 * mRig.baseline);
    }
  }
}

void ScannerRenderer::ShadeColor(const View& v, std::vector<uint8_t>& out) const {
  out.resize(static_cast<size_t>(v.width) * v.height * 3);
  PixelSurface s;
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      int i = y * v.width + x;
      uint8_t* px = &out[static_cast<size_t>(i) * 3];
      if (v.object[i] < 0) {
        px[0] = 30;
        px[1] = 30;
        px[2] = 35;
        continue;
      }
      Surface(v, x, y, s);
      double len = std::sqrt(s.p[0] * s.p[0] + s.p[1] * s.p[1] + s.p[2] * s.p[2]);
      double cosv = -(s.n[0] * s.p[0] + s.n[1] * s.p[1] + s.n[2] * s.p[2]) / len;
      double shade = 0.35 + 0.65 * (cosv > 0 ? cosv : 0.0);
      if (!v.marker[i]) {
        for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<uint8_t>(s.albedo[ch] * shade + 0.5);  // shade <= 1
        continue;
      }
      double cov = v.marker[i] * (1.0 / (kMarkerSubSamples * kMarkerSubSamples));
      for (int ch = 0; ch < 3; ++ch) px[ch] = ToByte(s.albedo[ch] * shade * (1.0 - cov) + kMarkerColor * cov);
    }
  }
}

void ScannerRenderer::MakeDepth(const View& v, int frameIndex, std::vector<uint16_t>& out,
                                std::vector<uint8_t>* ir) const {
  const int w = v.width, h = v.height;
  // Every pixel is written below: no separate clearing pass.
  out.resize(static_cast<size_t>(w) * h);
  if (ir) ir->resize(static_cast<size_t>(w) * h);
  const uint64_t frameKey = HashKeys(mNoise.seed, static_cast<uint64_t>(static_cast<int64_t>(frameIndex)));
  PixelSurface s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int i = y * w + x;
      out[i] = 0;
      if (v.object[i] < 0) {
        if (ir) (*ir)[i] = kIrBackground;
        continue;
      }
      if (ir || mNoise.enabled) Surface(v, x, y, s);
      if (ir) (*ir)[i] = InfraredValue(v, i, s, 0.5 * mRig.baseline);
      double z = v.z[i];
      if (mNoise.enabled) {
        // One hash per pixel, four values drawn from it.
        const uint64_t key = HashMix(frameKey ^ static_cast<uint64_t>(i));
        double xn = v.xn[x], yn = v.yn[y];
        double c = std::fabs(s.n[0] * xn + s.n[1] * yn + s.n[2]) / std::sqrt(xn * xn + yn * yn + 1.0);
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
      }
      out[i] = DepthUnits(z, mRig);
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
