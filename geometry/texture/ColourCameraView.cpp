/*
 * Fits a 3x4 pinhole projection to world points with known pixels, draws a mesh into a buffer of
 * distances to the camera centre, and tests whether a point lies behind that mesh. Fit must
 * succeed before Render draws anything, and Render must fill the buffer before Hidden can report a
 * point hidden; Fit empties the buffer, and Hidden returns false whenever no buffer exists.
 */
#include "geometry/texture/detail/ColourCameraView.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>

namespace RIR::detail {

namespace {

// Enough points for a stable 12-unknown fit; more only cost time.
constexpr int kFitSamples = 4000;
// The fit's smallest eigenvalue must stand this far below the next: a flat spread of points
// leaves a family of projections that agree on the points, with no one camera centre.
constexpr double kEigenGap = 100.0;
// A scanner's camera stands a few times the scene's size away from it.
constexpr double kFarCentre = 50.0;
// Empty cells hold infinity, so std::min with any drawn distance replaces it, and a point over an
// empty neighbourhood is never hidden.
constexpr float kNothingDrawn = std::numeric_limits<float>::infinity();

}  // namespace

bool ColourCameraView::Fit(const std::vector<Vector3>& coords, const std::vector<Vector2>& pixels,
                           const std::vector<unsigned char>& valid) {
  // Reset first, so a rejected fit leaves the view unfitted and any earlier buffer gone.
  mFitted = false;
  mDepth.clear();
  std::vector<int> ids;
  for (size_t i = 0; i < coords.size() && i < pixels.size() && i < valid.size(); ++i)
    if (valid[i]) ids.push_back(static_cast<int>(i));
  if (ids.size() < 12) return false;
  // 10000 valid pairs give stride 2 and 5000 samples; below 8000 the stride is 1 and every pair is
  // used.
  const size_t stride = std::max<size_t>(1, ids.size() / kFitSamples);
  std::vector<int> samples;
  for (size_t i = 0; i < ids.size(); i += stride) samples.push_back(ids[i]);

  // Normalised coordinates (Hartley): centred, mean distances sqrt(3) and sqrt(2).
  auto pixelCentre = [&](int i) {
    return Eigen::Vector2d(pixels[i].x + 0.5, pixels[i].y + 0.5);
  };
  Eigen::Vector3d c3 = Eigen::Vector3d::Zero();
  Eigen::Vector2d c2 = Eigen::Vector2d::Zero();
  for (int i : samples) {
    c3 += Eigen::Vector3d(coords[i].x, coords[i].y, coords[i].z);
    c2 += pixelCentre(i);
  }
  c3 /= static_cast<double>(samples.size());
  c2 /= static_cast<double>(samples.size());
  double d3 = 0, d2 = 0;
  for (int i : samples) {
    d3 += (Eigen::Vector3d(coords[i].x, coords[i].y, coords[i].z) - c3).norm();
    d2 += (pixelCentre(i) - c2).norm();
  }
  d3 /= static_cast<double>(samples.size());
  d2 /= static_cast<double>(samples.size());
  if (!(d3 > 0) || !(d2 > 0)) return false;
  const double s3 = std::sqrt(3.0) / d3, s2 = std::sqrt(2.0) / d2;

  Eigen::Matrix<double, 12, 12> normal = Eigen::Matrix<double, 12, 12>::Zero();
  Eigen::Matrix<double, 12, 1> row;
  for (int i : samples) {
    const Eigen::Vector3d x = (Eigen::Vector3d(coords[i].x, coords[i].y, coords[i].z) - c3) * s3;
    const Eigen::Vector2d u = (pixelCentre(i) - c2) * s2;
    // Each pair adds two DLT equations, P row r . X - u_r (P row 2 . X) = 0, with P's 12 entries
    // laid out row by row; summing row * row^T builds A^T A without storing A.
    for (int r = 0; r < 2; ++r) {
      row.setZero();
      row.segment<3>(4 * r) = x;
      row(4 * r + 3) = 1;
      row.segment<3>(8) = -u(r) * x;
      row(11) = -u(r);
      normal.noalias() += row * row.transpose();
    }
  }
  // The eigenvector of the smallest eigenvalue (the solver sorts them ascending) is the unit P
  // with the least summed squared equations.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> solver(normal);
  if (solver.info() != Eigen::Success) return false;
  const Eigen::Matrix<double, 12, 1> values = solver.eigenvalues();
  // max with 0 absorbs a slightly negative smallest eigenvalue from rounding; a NaN fails the
  // test.
  if (!(values(1) > kEigenGap * std::max(values(0), 0.0))) return false;
  Eigen::Matrix<double, 3, 4> pn;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) pn(r, c) = solver.eigenvectors()(4 * r + c, 0);

  Eigen::Matrix4d t3 = Eigen::Matrix4d::Identity();
  t3.topLeftCorner<3, 3>() *= s3;
  t3.topRightCorner<3, 1>() = -s3 * c3;
  Eigen::Matrix3d t2inv = Eigen::Matrix3d::Identity();
  t2inv.topLeftCorner<2, 2>() /= s2;
  t2inv.topRightCorner<2, 1>() = c2;
  // Undoes the normalisation: pixel = T2inv * Pn * T3 * X, where T3 centres and scales the world
  // points as above.
  Eigen::Matrix<double, 3, 4> p = t2inv * pn * t3;

  // An affine map (no perspective) has a singular left block: its centre lies at infinity.
  const Eigen::Matrix3d m = p.leftCols<3>();
  const double scale = m.norm();
  // The threshold scales with the cube of m's norm, so the test does not depend on P's arbitrary
  // scale.
  if (!(std::fabs(m.determinant()) > 1e-9 * scale * scale * scale)) return false;
  const Eigen::Vector3d centre = -m.inverse() * p.col(3);
  // A centre far beyond the points is an affine map's, fitted to noise: which side of the
  // points it lies on, and so the order along a ray, is not known.
  if (!((centre - c3).norm() <= kFarCentre * d3)) return false;

  // The points lie in front of the camera.
  int front = 0;
  for (int i : samples) {
    const Eigen::Vector4d x(coords[i].x, coords[i].y, coords[i].z, 1);
    if (p.row(2).dot(x) > 0) ++front;
  }
  // The eigenvector's sign is arbitrary; flipping puts at least half the points at positive w, and
  // an exact tie keeps the sign.
  if (2 * front < static_cast<int>(samples.size())) p = -p;

  std::vector<double> residuals;
  residuals.reserve(samples.size());
  for (int i : samples) {
    const Eigen::Vector3d q = p * Eigen::Vector4d(coords[i].x, coords[i].y, coords[i].z, 1);
    if (!(q(2) > 0)) {
      residuals.push_back(std::numeric_limits<double>::infinity());
      continue;
    }
    residuals.push_back((q.head<2>() / q(2) - pixelCentre(i)).norm());
  }
  // Upper median: 4000 samples test the element at index 2000 in sorted order.
  std::nth_element(residuals.begin(), residuals.begin() + residuals.size() / 2, residuals.end());
  if (!(residuals[residuals.size() / 2] <= kMaxResidual)) return false;

  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) mP[r][c] = p(r, c);
  mCentre = Vector3(centre(0), centre(1), centre(2));
  mFitted = true;
  return true;
}

bool ColourCameraView::Project(const Vector3& p, double& x, double& y, double& distance) const {
  const double w = mP[2][0] * p.x + mP[2][1] * p.y + mP[2][2] * p.z + mP[2][3];
  // w is the homogeneous third coordinate; zero or negative means the point is not in front of the
  // camera.
  if (!(w > 0)) return false;
  x = (mP[0][0] * p.x + mP[0][1] * p.y + mP[0][2] * p.z + mP[0][3]) / w;
  y = (mP[1][0] * p.x + mP[1][1] * p.y + mP[1][2] * p.z + mP[1][3]) / w;
  // Euclidean distance to the camera centre, not w, is what Render stores and Hidden compares.
  distance = (p - mCentre).Length();
  return std::isfinite(x) && std::isfinite(y);
}

void ColourCameraView::Render(const ITriMesh* mesh, const Matrix4x4& toFrame,
                              const Vector2& pixelMin, const Vector2& pixelMax) {
  mDepth.clear();
  if (!mFitted || mesh == nullptr) return;
  // A margin round the box, so that the pixels looked at by Hidden() stay inside.
  mX0 = static_cast<int>(std::floor(pixelMin.x)) - kEdgeMargin;
  mY0 = static_cast<int>(std::floor(pixelMin.y)) - kEdgeMargin;
  const long long width = static_cast<long long>(std::floor(pixelMax.x)) - mX0 + 1 + kEdgeMargin;
  const long long height = static_cast<long long>(std::floor(pixelMax.y)) - mY0 + 1 + kEdgeMargin;
  // Sizes are computed in long long, so the product cannot overflow before the kMaxPixels check;
  // an empty or too large box leaves the buffer empty.
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) return;
  mWidth = static_cast<int>(width);
  mHeight = static_cast<int>(height);
  mDepth.assign(static_cast<size_t>(width * height), kNothingDrawn);

  const int vertexCount = mesh->GetVertexCount();
  std::vector<double> sx(vertexCount), sy(vertexCount), sd(vertexCount);
  std::vector<unsigned char> ahead(vertexCount, 0);
  for (int v = 0; v < vertexCount; ++v) {
    ahead[v] = Project(toFrame.TransformPoint(mesh->GetVertexCoord(v)), sx[v], sy[v], sd[v]);
    // Sub-pixel triangles can miss every pixel centre: each vertex marks its own pixel.
    if (!ahead[v]) continue;
    const double cx = std::floor(sx[v]) - mX0, cy = std::floor(sy[v]) - mY0;
    if (cx < 0 || cy < 0 || cx >= mWidth || cy >= mHeight) continue;
    float& cell = mDepth[static_cast<size_t>(cy) * mWidth + static_cast<size_t>(cx)];
    cell = std::min(cell, static_cast<float>(sd[v]));
  }
  const int faceCount = mesh->GetTriangleCount();
  for (int t = 0; t < faceCount; ++t) {
    int tri[3];
    mesh->GetTriangleVertexIds(t, tri);
    // A vertex behind the camera has no valid projection, so its triangles are left out.
    if (!ahead[tri[0]] || !ahead[tri[1]] || !ahead[tri[2]]) continue;
    const double ax = sx[tri[0]], ay = sy[tri[0]], bx = sx[tri[1]], by = sy[tri[1]];
    const double cx = sx[tri[2]], cy = sy[tri[2]];
    const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    if (!(std::fabs(area) > 1e-12)) continue;
    // Pixel centres at i + 0.5 within the triangle's bounds, clipped to the buffer.
    const int i0 = std::max(0, static_cast<int>(std::ceil(std::min({ax, bx, cx}) - 0.5)) - mX0);
    const int i1 = std::min(mWidth - 1,
                            static_cast<int>(std::floor(std::max({ax, bx, cx}) - 0.5)) - mX0);
    const int j0 = std::max(0, static_cast<int>(std::ceil(std::min({ay, by, cy}) - 0.5)) - mY0);
    const int j1 = std::min(mHeight - 1,
                            static_cast<int>(std::floor(std::max({ay, by, cy}) - 0.5)) - mY0);
    for (int j = j0; j <= j1; ++j) {
      const double py = mY0 + j + 0.5;
      for (int i = i0; i <= i1; ++i) {
        const double px = mX0 + i + 0.5;
        // Dividing by the signed area makes all three weights non-negative inside for either
        // winding.
        const double w0 = ((bx - px) * (cy - py) - (by - py) * (cx - px)) / area;
        const double w1 = ((cx - px) * (ay - py) - (cy - py) * (ax - px)) / area;
        const double w2 = 1.0 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        // The distance is interpolated with the screen-space weights; each cell keeps the nearest
        // surface drawn on it.
        const float d = static_cast<float>(w0 * sd[tri[0]] + w1 * sd[tri[1]] + w2 * sd[tri[2]]);
        float& cell = mDepth[static_cast<size_t>(j) * mWidth + i];
        cell = std::min(cell, d);
      }
    }
  }
}

bool ColourCameraView::Hidden(const Vector3& p, double tolerance) const {
  if (mDepth.empty()) return false;
  double x, y, distance;
  // A point behind the camera or outside the buffer counts as visible.
  if (!Project(p, x, y, distance)) return false;
  const double fx = std::floor(x) - mX0, fy = std::floor(y) - mY0;
  if (fx < 0 || fy < 0 || fx >= mWidth || fy >= mHeight) return false;
  const int cx = static_cast<int>(fx), cy = static_cast<int>(fy);
  float nearest = kNothingDrawn;
  // Nearest drawn distance in the square window of kEdgeMargin pixels each way round the point's
  // pixel, clipped to the buffer.
  for (int j = std::max(0, cy - kEdgeMargin); j <= std::min(mHeight - 1, cy + kEdgeMargin); ++j)
    for (int i = std::max(0, cx - kEdgeMargin); i <= std::min(mWidth - 1, cx + kEdgeMargin); ++i)
      nearest = std::min(nearest, mDepth[static_cast<size_t>(j) * mWidth + i]);
  // Hidden only beyond that surface plus tolerance: distance 105 against nearest 100 with
  // tolerance 2 is hidden.
  return distance > static_cast<double>(nearest) + tolerance;
}

}  // namespace RIR::detail
