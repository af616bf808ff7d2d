/*
 * Builds the test height fields and camera or rigid poses, renders depth frames by marching each
 * pixel's ray through a field, and measures how far an estimated pose lies from the true one.
 * Render takes a camera-to-world pose such as LookAt gives and returns camera-space points.
 */
#include "geometry/testsupport/SyntheticScan.h"

#include <algorithm>
#include <cmath>

namespace RIR {
namespace testscan {

HeightField BumpyObject() {
  HeightField f;
  // Each entry is x, y, height and radius; the negative height makes a dent instead of a lump.
  f.bumps = {{-25, 18, 22, 11}, {20, 25, 12, 7}, {15, -22, 30, 14},
             {-30, -28, 9, 5},  {38, -5, 16, 6}, {-5, 0, 10, 9},
             {-42, 40, 14, 8},  {5, 45, -8, 6}};
  return f;
}

HeightField PlaneDominated() {
  HeightField f;
  f.bumps = {{-20, 10, 4, 12}, {25, -15, 3, 9}};
  return f;
}

HeightField Repetitive(double period) {
  HeightField f;
  f.slopeX = f.slopeY = 0;
  f.rippleAmplitude = 2.0;
  f.ripplePeriod = period;
  return f;
}

Matrix4x4 LookAt(const Vector3& eye, const Vector3& target) {
  Vector3 zc = target - eye;
  zc.Normalise();
  Vector3 up(0, 1, 0);
  // Camera x is perpendicular to world up and the view axis; when the view runs along world y that
  // product vanishes and world x is used instead.
  Vector3 xc = up.CrossProduct(zc);
  if (xc.Length() < 1e-9) xc = Vector3(1, 0, 0);
  xc.Normalise();
  Vector3 yc = zc.CrossProduct(xc);
  Matrix4x4 m;
  m.InitIdentityTransform();
  // Columns 0 to 2 are the camera axes in world coordinates and column 3 is the eye, so the matrix
  // maps camera to world.
  for (int r = 0; r < 3; ++r) {
    m.SetValue(r, 0, xc[r]);
    m.SetValue(r, 1, yc[r]);
    m.SetValue(r, 2, zc[r]);
    m.SetValue(r, 3, eye[r]);
  }
  return m;
}

Matrix4x4 AxisAngle(const Vector3& axis, double angle, const Vector3& t) {
  Vector3 a = axis;
  a.Normalise();
  const double c = std::cos(angle), s = std::sin(angle);
  const double k[3][3] = {{0, -a.z, a.y}, {a.z, 0, -a.x}, {-a.y, a.x, 0}};
  Matrix4x4 m;
  m.InitIdentityTransform();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      m.SetValue(i, j, (i == j ? c : 0.0) + (1 - c) * a[i] * a[j] + s * k[i][j]);
    m.SetValue(i, 3, t[i]);
  }
  return m;
}

std::unique_ptr<PointCloud> Render(const HeightField& f, const Camera& cam,
                                   const Matrix4x4& camToWorld, double noiseSigma,
                                   uint64_t seed) {
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  Matrix4x4 worldToCam = camToWorld.AffineInverse();
  const Vector3 eye(camToWorld.GetValue(0, 3), camToWorld.GetValue(1, 3), camToWorld.GetValue(2, 3));
  Gauss gauss(seed);
  // Height range of the object, to march only through the slab that can hold it.
  double zmin = 1e300, zmax = -1e300;
  // Samples 121 by 121 heights across the whole square in steps of halfSize / 60; the margin of 2
  // added below covers peaks between samples.
  for (int i = 0; i <= 120; ++i)
    for (int j = 0; j <= 120; ++j) {
      double z = f.Eval(-f.halfSize + i * f.halfSize / 60, -f.halfSize + j * f.halfSize / 60,
                        nullptr, nullptr);
      zmin = std::min(zmin, z);
      zmax = std::max(zmax, z);
    }
  zmin -= 2;
  zmax += 2;
  for (int v = 0; v < cam.height; ++v) {
    for (int u = 0; u < cam.width; ++u) {
      Vector3 dc((u - cam.cx()) / cam.fx, (v - cam.cy()) / cam.fy, 1.0);  // camera ray, z = 1
      Vector3 dw = camToWorld.RotateVector(dc);
      auto g = [&](double t) {
        Vector3 p = eye + dw * t;
        return p.z - f.Eval(p.x, p.y, nullptr, nullptr);
      };
      if (std::fabs(dw.z) < 1e-9) continue;
      // Ray parameters at the slab's top and bottom planes; tStart is clamped at 0, so nothing
      // behind the eye is found.
      const double ta = (zmax - eye.z) / dw.z, tb = (zmin - eye.z) / dw.z;
      const double tStart = std::max(0.0, std::min(ta, tb)), tEnd = std::max(ta, tb);
      if (tEnd <= tStart) continue;
      const double step = 1.0;
      double t0 = tStart, g0 = g(tStart);
      double hit = -1;
      for (double t = tStart + step; t <= tEnd + step; t += step) {
        Vector3 p = eye + dw * t;
        // Leaving the square restarts the bracket, so no crossing is bracketed across the field's
        // edge.
        if (!f.Inside(p.x, p.y)) {
          t0 = t;
          g0 = g(t);
          continue;
        }
        double gt = g(t);
        // The first change from above to on-or-below the surface is the nearest hit; 34 halvings
        // shrink the one-unit bracket to about 6e-11.
        if (g0 > 0 && gt <= 0) {
          double lo = t0, hi = t;
          for (int it = 0; it < 34; ++it) {
            double mid = 0.5 * (lo + hi);
            if (g(mid) > 0)
              lo = mid;
            else
              hi = mid;
          }
          hit = 0.5 * (lo + hi);
          break;
        }
        t0 = t;
        g0 = gt;
      }
      if (hit < 0) continue;
      Vector3 pw = eye + dw * hit;
      if (!f.Inside(pw.x, pw.y)) continue;
      double gx, gy;
      f.Eval(pw.x, pw.y, &gx, &gy);
      Vector3 nw(-gx, -gy, 1.0);
      nw.Normalise();
      Vector3 pc = dc * hit;  // camera coordinates (the ray's z component is 1)
      // Scaling along the ray shifts the depth by exactly noiseSigma times the sample: depth 150,
      // sigma 0.5 and sample 1 give 150.5.
      if (noiseSigma > 0) pc = pc * (1.0 + noiseSigma * gauss.Next() / pc.z);
      Vector3 nc = worldToCam.RotateVector(nw);
      if (nc * pc > 0) nc = nc * -1.0;  // face the camera
      cloud->InsertPoint(pc, nc);
    }
  }
  return cloud;
}

void PoseError(const Matrix4x4& estimate, const Matrix4x4& truth, double& angleDeg,
               double& translation) {
  // d is the identity when the poses agree. Its rotation angle follows from the trace, cos =
  // (trace - 1) / 2, clamped so rounding cannot push acos out of range; equal poses give trace 3,
  // cos 1, angle 0.
  Matrix4x4 d = estimate * truth.AffineInverse();
  double tr = d.GetValue(0, 0) + d.GetValue(1, 1) + d.GetValue(2, 2);
  double c = std::max(-1.0, std::min(1.0, (tr - 1) * 0.5));
  angleDeg = std::acos(c) * 180.0 / M_PI;
  translation = Vector3(d.GetValue(0, 3), d.GetValue(1, 3), d.GetValue(2, 3)).Length();
}

}  // namespace testscan
}  // namespace RIR
