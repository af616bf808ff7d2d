#include "geometry/reconstruct/Triangulation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "geometry/foundation/LogSystem.h"

// GCC 12 misreads the small-value storage of boost's integers as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/multiprecision/cpp_int.hpp>
#pragma GCC diagnostic pop

namespace RIR {

namespace {

// Exact predicates: the plain double determinant is trusted when it exceeds the rounding
// error bound of its evaluation (Shewchuk's first-stage bounds); otherwise it is recomputed in
// exact rational arithmetic, which every double converts to without loss.
using Exact = boost::multiprecision::cpp_rational;

constexpr double kEpsilon = 1.1102230246251565e-16;  // 2^-53, half an ulp of 1
constexpr double kOrientBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kInCircleBound = (10.0 + 96.0 * kEpsilon) * kEpsilon;
// Below this the error bounds themselves may underflow.
constexpr double kTiny = 1e-280;

int Sign(const Exact& v) { return v.sign(); }

// > 0 when a, b, c turn counter-clockwise, < 0 clockwise, 0 collinear.
int Orient(const Vector2& a, const Vector2& b, const Vector2& c) {
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  const double sum = std::fabs(left) + std::fabs(right);
  if (std::fabs(det) > kOrientBound * sum && sum > kTiny) return det > 0 ? 1 : -1;
  const Exact acx = Exact(a.x) - Exact(c.x), bcx = Exact(b.x) - Exact(c.x);
  const Exact acy = Exact(a.y) - Exact(c.y), bcy = Exact(b.y) - Exact(c.y);
  return Sign(acx * bcy - acy * bcx);
}

// > 0 when d lies strictly inside the circle through the counter-clockwise a, b, c.
int InCircle(const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d) {
  const double adx = a.x - d.x, ady = a.y - d.y;
  const double bdx = b.x - d.x, bdy = b.y - d.y;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double bc = bdx * cdy - cdx * bdy;
  const double ca = cdx * ady - adx * cdy;
  const double ab = adx * bdy - bdx * ady;
  const double det = alift * bc + blift * ca + clift * ab;
  const double permanent = (std::fabs(bdx * cdy) + std::fabs(cdx * bdy)) * alift +
                           (std::fabs(cdx * ady) + std::fabs(adx * cdy)) * blift +
                           (std::fabs(adx * bdy) + std::fabs(bdx * ady)) * clift;
  if (std::fabs(det) > kInCircleBound * permanent && permanent > kTiny) return det > 0 ? 1 : -1;
  const Exact eax = Exact(a.x) - Exact(d.x), eay = Exact(a.y) - Exact(d.y);
  const Exact ebx = Exact(b.x) - Exact(d.x), eby = Exact(b.y) - Exact(d.y);
  const Exact ecx = Exact(c.x) - Exact(d.x), ecy = Exact(c.y) - Exact(d.y);
  const Exact exact = (eax * eax + eay * eay) * (ebx * ecy - ecx * eby) +
                      (ebx * ebx + eby * eby) * (ecx * eay - eax * ecy) +
                      (ecx * ecx + ecy * ecy) * (eax * eby - ebx * eay);
  return Sign(exact);
}

// Triangle with its neighbours: n[i] lies across the edge (v[i + 1], v[i + 2]), -1 on the
// outline.
struct Tri {
  int v[3];
  int n[3];
};

class Delaunay {
 public:
  explicit Delaunay(const std::vector<Vector2>& points) : mP(points) {}

  // Fan over the convex outline, then flipped to Delaunay.
  void Start(const std::vector<int>& corners) {
    const int m = static_cast<int>(corners.size());
    for (int k = 1; k + 1 < m; ++k) {
      const int t = static_cast<int>(mTris.size());
      mTris.push_back({{corners[0], corners[k], corners[k + 1]},
                       {-1, k + 2 < m ? t + 1 : -1, k > 1 ? t - 1 : -1}});
    }
    for (int t = 0; t < static_cast<int>(mTris.size()); ++t) {
      for (int i = 0; i < 3; ++i) mStack.push_back({t, i});
    }
    mAllSides = true;
    Legalise();
    mAllSides = false;
  }

  enum class Insert { kUsed, kLeftOut, kFailed };

  Insert Add(int p) {
    int t = mLast, edge = -1;
    const Vector2& q = mP[p];
    // Visibility walk; it cannot cycle in a Delaunay triangulation, and the step limit only
    // guards against a broken structure.
    const long limit = 4 * static_cast<long>(mTris.size()) + 16;
    for (long step = 0;; ++step) {
      if (step > limit) return Insert::kFailed;
      const Tri& tri = mTris[t];
      int next = -1, zeros = 0;
      for (int k = 0; k < 3; ++k) {
        const int i = (k + static_cast<int>(step)) % 3;  // rotate the start edge
        const int o = Orient(mP[tri.v[(i + 1) % 3]], mP[tri.v[(i + 2) % 3]], q);
        if (o < 0) {
          next = i;
          break;
        }
        if (o == 0) {
          ++zeros;
          edge = i;
        }
      }
      if (next < 0) {
        if (zeros >= 2) return Insert::kLeftOut;  // on a vertex: a duplicate
        mLast = t;
        if (zeros == 0) {
          SplitTriangle(t, p);
        } else {
          SplitEdge(t, edge, p);
        }
        Legalise();
        return Insert::kUsed;
      }
      if (tri.n[next] < 0) return Insert::kLeftOut;  // beyond a supporting outline edge
      t = tri.n[next];
      edge = -1;
    }
  }

  const std::vector<Tri>& Triangles() const { return mTris; }

 private:
  void SetBack(int nb, int from, int to) {
    if (nb < 0) return;
    for (int& x : mTris[nb].n) {
      if (x == from) x = to;
    }
  }

  void SplitTriangle(int t, int p) {
    const Tri old = mTris[t];
    const int a = old.v[0], b = old.v[1], c = old.v[2];
    const int t1 = static_cast<int>(mTris.size()), t2 = t1 + 1;
    mTris[t] = {{a, b, p}, {t1, t2, old.n[2]}};
    mTris.push_back({{b, c, p}, {t2, t, old.n[0]}});
    mTris.push_back({{c, a, p}, {t, t1, old.n[1]}});
    SetBack(old.n[0], t, t1);
    SetBack(old.n[1], t, t2);
    for (int x : {t, t1, t2}) mStack.push_back({x, 2});
  }

  // p on the edge opposite corner i of t: t and its neighbour across it both split in two.
  void SplitEdge(int t, int i, int p) {
    const Tri old = mTris[t];
    const int a = old.v[i], b = old.v[(i + 1) % 3], c = old.v[(i + 2) % 3];
    const int u = old.n[i];
    const int t2 = static_cast<int>(mTris.size());
    const int u1 = u >= 0 ? t2 + 1 : -1;
    const int nCA = old.n[(i + 1) % 3], nAB = old.n[(i + 2) % 3];
    mTris[t] = {{p, a, b}, {nAB, u, t2}};
    mTris.push_back({{p, c, a}, {nCA, t, u1}});
    SetBack(nCA, t, t2);
    mStack.push_back({t, 0});
    mStack.push_back({t2, 0});
    if (u < 0) return;
    const Tri oldU = mTris[u];
    int j = 0;
    while (oldU.n[j] != t) ++j;
    const int d = oldU.v[j];
    const int nBD = oldU.n[(j + 1) % 3], nDC = oldU.n[(j + 2) % 3];
    mTris[u] = {{p, b, d}, {nBD, u1, t}};
    mTris.push_back({{p, d, c}, {nDC, t2, u}});
    SetBack(nDC, u, u1);
    mStack.push_back({u, 0});
    mStack.push_back({u1, 0});
  }

  // Lawson flips over the stacked edges (triangle, index of the corner opposite the edge).
  // A flip turns (P, x, y) | (y, x, d) into (P, x, d) | (P, d, y).
  void Legalise() {
    while (!mStack.empty()) {
      const auto [t, i] = mStack.back();
      mStack.pop_back();
      const int u = mTris[t].n[i];
      if (u < 0) continue;
      const Tri T = mTris[t], U = mTris[u];
      int j = 0;
      while (j < 3 && U.n[j] != t) ++j;
      if (j == 3) continue;
      const int P = T.v[i], x = T.v[(i + 1) % 3], y = T.v[(i + 2) % 3], d = U.v[j];
      if (InCircle(mP[P], mP[x], mP[y], mP[d]) <= 0) continue;
      const int A = U.n[(j + 1) % 3], B = U.n[(j + 2) % 3];
      const int tPx = T.n[(i + 2) % 3], tyP = T.n[(i + 1) % 3];
      mTris[t] = {{P, x, d}, {A, u, tPx}};
      mTris[u] = {{P, d, y}, {B, tyP, t}};
      SetBack(A, u, t);
      SetBack(tyP, t, u);
      mStack.push_back({t, 0});
      mStack.push_back({u, 0});
      if (mAllSides) {
        mStack.push_back({t, 2});
        mStack.push_back({u, 1});
      }
    }
  }

  const std::vector<Vector2>& mP;
  std::vector<Tri> mTris;
  std::vector<std::pair<int, int>> mStack;
  int mLast = 0;
  // After an insertion only the sides opposite the new point can turn illegal; the start
  // fan has no such point, so every side of a flipped pair is checked again.
  bool mAllSides = false;
};

// Insertion order along a snake through a grid of about two points per cell, so that each
// walk starts next to its target.
std::vector<int> SpatialOrder(const std::vector<Vector2>& points, std::vector<int> ids) {
  if (ids.size() < 64) return ids;
  double x0 = points[ids[0]].x, x1 = x0, y0 = points[ids[0]].y, y1 = y0;
  for (int id : ids) {
    x0 = std::min(x0, points[id].x), x1 = std::max(x1, points[id].x);
    y0 = std::min(y0, points[id].y), y1 = std::max(y1, points[id].y);
  }
  const int side = std::max(1, static_cast<int>(std::sqrt(ids.size() / 2.0)));
  const double sx = side / std::max(x1 - x0, 1e-300), sy = side / std::max(y1 - y0, 1e-300);
  std::vector<std::pair<long, int>> keys;
  keys.reserve(ids.size());
  for (int id : ids) {
    const int cx = std::min(side - 1, static_cast<int>((points[id].x - x0) * sx));
    const int cy = std::min(side - 1, static_cast<int>((points[id].y - y0) * sy));
    const int col = (cy % 2 == 0) ? cx : side - 1 - cx;
    keys.push_back({static_cast<long>(cy) * side + col, id});
  }
  std::sort(keys.begin(), keys.end());
  for (size_t k = 0; k < keys.size(); ++k) ids[k] = keys[k].second;
  return ids;
}

}  // namespace

int Triangulation::ConstrainedDelaunay2D(const std::vector<Vector2>& points,
                                         const std::vector<std::vector<int>>& polylineList,
                                         const std::vector<std::vector<int>>& directPolylineList,
                                         std::vector<std::array<int, 3>>& triangles,
                                         std::vector<int>& leftOut) {
  triangles.clear();
  leftOut.clear();
  if (!polylineList.empty() || directPolylineList.size() != 1) {
    RIR_LOG(1) << "ConstrainedDelaunay2D: only one directed outline is supported, got "
               << polylineList.size() << " undirected and " << directPolylineList.size()
               << " directed polylines";
    return -2;
  }
  std::vector<int> corners = directPolylineList[0];
  if (corners.size() > 1 && corners.front() == corners.back()) corners.pop_back();
  const int n = static_cast<int>(points.size());
  const int m = static_cast<int>(corners.size());
  bool valid = m >= 3;
  for (int c : corners) valid = valid && c >= 0 && c < n && std::isfinite(points[c].x) &&
                                std::isfinite(points[c].y);
  // Strictly convex and counter-clockwise: every turn to the left, and the fan from the first
  // corner turning left too (which rules out stars that wind more than once).
  for (int k = 0; valid && k < m; ++k) {
    valid = Orient(points[corners[k]], points[corners[(k + 1) % m]],
                   points[corners[(k + 2) % m]]) > 0;
  }
  for (int k = 1; valid && k + 1 < m; ++k) {
    valid = Orient(points[corners[0]], points[corners[k]], points[corners[k + 1]]) > 0;
  }
  if (!valid) {
    RIR_LOG(1) << "ConstrainedDelaunay2D: the outline is not a convex counter-clockwise polygon "
                  "of the given points";
    return -2;
  }

  std::vector<char> isCorner(n, 0);
  for (int c : corners) isCorner[c] = 1;
  std::vector<int> inner;
  inner.reserve(n);
  for (int p = 0; p < n; ++p) {
    if (isCorner[p]) continue;
    if (std::isfinite(points[p].x) && std::isfinite(points[p].y)) {
      inner.push_back(p);
    } else {
      leftOut.push_back(p);
    }
  }
  Delaunay mesh(points);
  mesh.Start(corners);
  for (int p : SpatialOrder(points, inner)) {
    switch (mesh.Add(p)) {
      case Delaunay::Insert::kUsed:
        break;
      case Delaunay::Insert::kLeftOut:
        leftOut.push_back(p);
        break;
      case Delaunay::Insert::kFailed:
        RIR_LOG(1) << "ConstrainedDelaunay2D: point location failed for point " << p;
        leftOut.clear();
        return -3;
    }
  }
  std::sort(leftOut.begin(), leftOut.end());
  triangles.reserve(mesh.Triangles().size());
  for (const Tri& t : mesh.Triangles()) triangles.push_back({t.v[0], t.v[1], t.v[2]});
  return 0;
}

}  // namespace RIR
