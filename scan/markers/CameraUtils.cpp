#include "scan/markers/CameraUtils.h"

#include <algorithm>
#include <cmath>

#include "scan/utils/ConsoleLine.h"

namespace QN {

int CameraUtils::RectifyXY(double x, double y, const st_map_param& map, double& rectX,
                           double& rectY, int iterations) {
  const double cx = map.cx, cy = map.cy, fx = map.fx, fy = map.fy;
  const double k1 = map.k1, k2 = map.k2, p1 = map.p1, p2 = map.p2;
  const double xn = (x - cx) / fx, yn = (y - cy) / fy;

  // Undistorted normalised point: steps as long as the residual, against the gradient of the
  // squared residual. From (0, 0) the first step lands on (xn, yn).
  double xu = 0, yu = 0;
  int updates = std::max(iterations, -1) + 1;
  for (;;) {
    const double r2 = xu * xu + yu * yu;
    const double rad = 1 + k1 * r2 + k2 * r2 * r2;
    const double xd = xu * rad + 2 * p1 * xu * yu + p2 * (r2 + 2 * xu * xu);
    const double yd = yu * rad + p1 * (r2 + 2 * yu * yu) + 2 * p2 * xu * yu;
    const double ex = xd - xn, ey = yd - yn;
    const double e2 = ex * ex + ey * ey;
    if (e2 < 2e-12) break;
    if (updates == 0) {
      QN_LOG_INFO("CalInvMapXYGradient iterate failed");
      break;
    }
    const double dRad = 2 * (k1 + 2 * k2 * r2);  // d rad / d xu = xu dRad, likewise for yu
    const double dxdx = rad + xu * xu * dRad + 2 * p1 * yu + 6 * p2 * xu;
    const double dxdy = xu * yu * dRad + 2 * p1 * xu + 2 * p2 * yu;
    const double dydx = yu * xu * dRad + 2 * p1 * xu + 2 * p2 * yu;
    const double dydy = rad + yu * yu * dRad + 6 * p1 * yu + 2 * p2 * xu;
    const double gx = 2 * (ex * dxdx + ey * dydx);
    const double gy = 2 * (ex * dxdy + ey * dydy);
    const double g = std::sqrt(gx * gx + gy * gy);
    // A flat spot of the model gives no direction; a step through it would be not a number.
    if (!(g > 0)) {
      QN_LOG_INFO("CalInvMapXYGradient iterate failed");
      break;
    }
    const double step = std::sqrt(e2) / g;
    xu -= gx * step;
    yu -= gy * step;
    --updates;
  }

  // Solve M (u, v, 1) ~ (xu, yu, 1) for (u, v).
  const float* m = map.R;
  const double a0 = xu * m[6] - m[0], a1 = xu * m[7] - m[1], c0 = xu * m[8] - m[2];
  const double b0 = yu * m[6] - m[3], b1 = yu * m[7] - m[4], c1 = yu * m[8] - m[5];
  const double det = a0 * b1 - a1 * b0;
  if (std::fabs(det) <= 1e-12) return 0;
  rectX = (a1 * c1 - c0 * b1) / det;
  rectY = (a0 * c1 - c0 * b0) / (-det);
  return 1;
}

}  // namespace QN
