/*
 * Scores a reconstructed mesh against sampled true surface in world millimetres. ScoreMesh places
 * the vertices by the given pose and can refine them with a two-pass rigid ICP (Align). It then
 * measures point-to-plane distances, first of the vertices and then of seeded area samples, to
 * Truth, which holds the surface samples plus the optional object samples. It narrows the area
 * figures to the part lying near registered points. Finally MeshProximity counts the true samples
 * that lie within 1 mm of the mesh's triangles. Truth and MeshProximity each build their
 * nearest-neighbour index once, when constructed.
 */
#include "app/headless/SurfaceAccuracy.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/reconstruct/PointTriangleDistance.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace {

// A true sample counts as covered when a mesh triangle lies within this distance of it.
constexpr double kCoverageDistance = 1.0;  // mm
// Upper bound on how many vertices feed the ICP; larger meshes are thinned by a whole-number
// stride.
constexpr int kIcpSamples = 60000;
// The truth is a set of samples about half a millimetre apart: a point this far beside its
// nearest sample still lies over the sampled surface, so only its height above the sample's
// plane counts; farther beside, the excess counts too (the point is off the sampled surface).
constexpr double kTangentSlack = 1.0;  // mm

// Flattens points to x,y,z triples, the layout the nearest-neighbour queries take.
std::vector<double> Coords(const std::vector<RIR::Vector3>& points) {
  std::vector<double> out(3 * points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    out[3 * i] = points[i].x;
    out[3 * i + 1] = points[i].y;
    out[3 * i + 2] = points[i].z;
  }
  return out;
}

// Rigid ICP of the vertices onto the surface: a wide pass that tolerates a few millimetres of
// misplacement, then a fine one. The correction is the product of both.
RIR::Matrix4x4 Align(const std::vector<RIR::Vector3>& vertices, const RIR::PointCloud& surface,
                     double& overlap) {
  RIR::PointCloud from(false, false, false);
  // The stride is size / kIcpSamples, at least 1. For example, 150000 vertices give a stride of 2,
  // so 75000 points are used; 50000 vertices give a stride of 1, so all of them are used.
  const size_t step = std::max<size_t>(1, vertices.size() / kIcpSamples);
  for (size_t i = 0; i < vertices.size(); i += step) from.InsertPoint(vertices[i]);
  RIR::Matrix4x4 total;
  total.InitIdentityTransform();
  overlap = 0;
  // The 0.5 mm pass starts from what the 2 mm pass found, because total is passed as its initial
  // transform.
  for (const double tol : {2.0, 0.5}) {
    RIR::RegistratePointCloud::ICPParm parm;
    parm.distanceTol = tol;
    parm.maxDistTolCount = tol > 1 ? 8.0 : 5.0;
    // The vertices' normals are estimated by the operation (a mesh's winding may face either
    // way).
    parm.hasNormalInfo = false;
    RIR::Matrix4x4 result;
    double ratio = 0;
    const int code = RIR::RegistratePointCloud::ICPRegistrate(&surface, nullptr, &from, nullptr,
                                                              &result, &total, &parm, &ratio);
    // A failed pass, or one that paired nothing, leaves total as it was. Overlap then keeps the
    // last successful pass's ratio, or 0 when no pass succeeded.
    if (code != 0 || ratio <= 0) continue;
    // The pass's result is applied after what earlier passes accumulated.
    total = result * total;
    overlap = ratio;
  }
  return total;
}

// The true samples (the scanned surface, then the object's) with their normals, searchable.
class Truth {
 public:
  // The surface's samples come first, then the object's when it is given. Nearest-sample ids index
  // this combined list.
  Truth(const RIR::PointCloud& surface, const RIR::PointCloud* object) {
    for (const RIR::PointCloud* c : {&surface, object}) {
      if (!c) continue;
      for (int i = 0; i < c->GetPointCount(); ++i) {
        points_.push_back(c->GetPointCoord(i));
        normals_.push_back(c->GetPointNormal(i));
      }
    }
    tree_.Init(points_, nullptr);
  }

  // Distance of each point to the truth: its height over the nearest sample's tangent plane,
  // with what it lies beside that sample beyond the slack.
  std::vector<double> distances(const std::vector<RIR::Vector3>& points) const {
    const int n = static_cast<int>(points.size());
    std::vector<double> out(n, 0.0);
    if (n == 0) return out;
    const std::vector<double> query = Coords(points);
    std::vector<int> ids(n);
    std::vector<double> sq(n);
    tree_.FindKNN(query.data(), n, 1, ids.data(), sq.data());
    for (int i = 0; i < n; ++i) {
      // A query with no neighbour keeps distance 0.
      if (ids[i] < 0) continue;
      const RIR::Vector3 d = points[i] - points_[ids[i]];
      const double h = std::abs(d * normals_[ids[i]]);
      // With a unit normal, |d|² = 5 and h = 1 give beside = 2. The off-surface excess is then 2 -
      // 1 = 1, so the distance is sqrt(1 + 1) ≈ 1.41 mm.
      const double beside = std::sqrt(std::max(0.0, d.LengthSquared() - h * h));
      const double off = std::max(0.0, beside - kTangentSlack);
      out[i] = std::sqrt(h * h + off * off);
    }
    return out;
  }

 private:
  std::vector<RIR::Vector3> points_, normals_;
  RIR::NNQuery tree_;
};

// Takes the distances by value because it sorts them for the percentiles. For example, with 200
// values p95 is the sorted element at index 190 and p99 the one at index 198.
DistanceFigures FiguresOf(std::vector<double> d) {
  DistanceFigures f;
  f.count = static_cast<int>(d.size());
  if (d.empty()) return f;
  double sum = 0;
  long over1 = 0, over10 = 0;
  for (double v : d) {
    sum += v;
    over1 += v > 1.0;
    over10 += v > 10.0;
  }
  f.mean = sum / d.size();
  f.over1mm = static_cast<double>(over1) / d.size();
  f.over10mm = static_cast<double>(over10) / d.size();
  std::sort(d.begin(), d.end());
  f.p95 = d[std::min(d.size() - 1, d.size() * 95 / 100)];
  f.p99 = d[std::min(d.size() - 1, d.size() * 99 / 100)];
  return f;
}

// Which points lie within the coverage distance of the mesh's triangles: a triangle around
// the nearest vertex (vertices are about a millimetre apart, so that ring holds the closest
// face).
class MeshProximity {
 public:
  MeshProximity(const std::vector<RIR::Vector3>& placed, const std::vector<int>& triangles)
      : placed_(placed), triangles_(triangles), ring_(placed.size()) {
    // ring_[v] lists every triangle that uses vertex v.
    for (size_t t = 0; t < triangles.size() / 3; ++t)
      for (int k = 0; k < 3; ++k) ring_[triangles[3 * t + k]].push_back(static_cast<int>(t));
    tree_.Init(placed, nullptr);
  }

  std::vector<char> within(const std::vector<RIR::Vector3>& points, double distance) const {
    const int n = static_cast<int>(points.size());
    std::vector<char> out(n, 0);
    if (n == 0) return out;
    const std::vector<double> coords = Coords(points);
    std::vector<int> near(n);
    std::vector<double> nearSq(n);
    tree_.FindKNN(coords.data(), n, 1, near.data(), nearSq.data());
    for (int i = 0; i < n; ++i) {
      if (near[i] < 0) continue;
      // A nearest vertex within the distance settles it. Otherwise only the triangles around that
      // vertex are tried, so a point near a face but beside some other vertex can be missed.
      if (nearSq[i] <= distance * distance) {
        out[i] = 1;
        continue;
      }
      for (int t : ring_[near[i]]) {
        const int* tri = &triangles_[3 * t];
        double d = 0;
        RIR::PointToTriangleDistance(points[i], placed_[tri[0]], placed_[tri[1]], placed_[tri[2]], d,
                                     nullptr, nullptr, nullptr);
        if (d <= distance) {
          out[i] = 1;
          break;
        }
      }
    }
    return out;
  }

 private:
  // These are references, so the placed vertices and triangles passed in must outlive this object;
  // ScoreMesh declares them before it.
  const std::vector<RIR::Vector3>& placed_;
  const std::vector<int>& triangles_;
  std::vector<std::vector<int>> ring_;
  RIR::NNQuery tree_;
};

}  // namespace

std::vector<char> NearAny(const std::vector<RIR::Vector3>& points,
                          const std::vector<RIR::Vector3>& registered, double distance) {
  std::vector<char> out(points.size(), 0);
  // Empty input, or no registered points, gives all zeros.
  if (points.empty() || registered.empty()) return out;
  RIR::NNQuery tree;
  tree.Init(registered, nullptr);
  const int n = static_cast<int>(points.size());
  const std::vector<double> coords = Coords(points);
  std::vector<int> ids(n);
  std::vector<double> sq(n);
  tree.FindKNN(coords.data(), n, 1, ids.data(), sq.data());
  // The comparison uses squared distances, as FindKNN returns them.
  for (int i = 0; i < n; ++i) out[i] = ids[i] >= 0 && sq[i] <= distance * distance;
  return out;
}

// Cumulative triangle areas turn each draw of unit × total into a triangle chosen in proportion to
// its area. A zero-area triangle adds no width to the running total, so upper_bound never picks
// it. Such a triangle falls back to a +z normal.
void SampleMeshArea(const MeshData& mesh, int count, uint64_t seed, std::vector<RIR::Vector3>& points,
                    std::vector<RIR::Vector3>& normals) {
  points.clear();
  normals.clear();
  const size_t triangles = mesh.triangles.size() / 3;
  if (triangles == 0 || count <= 0) return;
  std::vector<double> cumulative(triangles);
  std::vector<RIR::Vector3> faceNormals(triangles);
  double total = 0;
  for (size_t t = 0; t < triangles; ++t) {
    const RIR::Vector3& a = mesh.vertices[mesh.triangles[3 * t]];
    const RIR::Vector3 n = (mesh.vertices[mesh.triangles[3 * t + 1]] - a)
                               .CrossProduct(mesh.vertices[mesh.triangles[3 * t + 2]] - a);
    const double twice = n.Length();
    faceNormals[t] = twice > 0 ? n / twice : RIR::Vector3(0, 0, 1);
    total += 0.5 * twice;
    cumulative[t] = total;
  }
  // A mesh whose triangles are all degenerate yields no samples.
  if (total <= 0) return;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  points.reserve(count);
  normals.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The clamp keeps the index in range should rounding make the draw reach the total.
    const size_t t = std::min<size_t>(
        triangles - 1, std::upper_bound(cumulative.begin(), cumulative.end(), unit(random) * total) -
                           cumulative.begin());
    // Uniform over the triangle: the square-root fold of two uniform numbers.
    const double r1 = std::sqrt(unit(random)), r2 = unit(random);
    const RIR::Vector3& a = mesh.vertices[mesh.triangles[3 * t]];
    const RIR::Vector3& b = mesh.vertices[mesh.triangles[3 * t + 1]];
    const RIR::Vector3& c = mesh.vertices[mesh.triangles[3 * t + 2]];
    // Barycentric blend: r1 = 0 gives vertex a, while r1 = 1 and r2 = 0 gives vertex b.
    points.push_back(a * (1 - r1) + b * (r1 * (1 - r2)) + c * (r1 * r2));
    normals.push_back(faceNormals[t]);
  }
}

SurfaceAccuracy ScoreMesh(const MeshData& mesh, const RIR::Matrix4x4& placement,
                          const RIR::PointCloud& surface, bool icp, const ScoreExtras& extras) {
  SurfaceAccuracy out;
  const int samples = surface.GetPointCount();
  // An empty mesh or an empty surface returns a score with valid left false.
  if (mesh.vertices.empty() || mesh.triangles.empty() || samples == 0) return out;
  std::vector<RIR::Vector3> placed(mesh.vertices.size());
  RIR::Vector3 centroid(0, 0, 0);
  for (size_t i = 0; i < placed.size(); ++i) {
    placed[i] = placement.TransformPoint(mesh.vertices[i]);
    centroid = centroid + placed[i];
  }
  // The centroid is taken before the correction so that correctionMm can measure how far the
  // correction moved it.
  centroid = centroid * (1.0 / placed.size());
  RIR::Matrix4x4 correction;
  correction.InitIdentityTransform();
  if (icp) {
    correction = Align(placed, surface, out.icpOverlap);
    for (RIR::Vector3& v : placed) v = correction.TransformPoint(v);
    const double trace = correction.GetValue(0, 0) + correction.GetValue(1, 1) + correction.GetValue(2, 2);
    // The rotation angle follows from the trace, 1 + 2cos θ. Trace 3 gives 0°, and trace 2 gives
    // cos θ = 0.5, or 60°. The clamp keeps acos defined when rounding pushes the argument past ±1.
    out.correctionDeg = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / M_PI;
    out.correctionMm = correction.TransformPoint(centroid).Distance(centroid);
  }

  const Truth truth(surface, extras.object);
  const std::vector<double> dist = truth.distances(placed);
  double sumSq = 0;
  for (double d : dist) sumSq += d * d;
  out.vertices = static_cast<int>(placed.size());
  out.surfaceSamples = samples;
  out.byVertex = FiguresOf(dist);
  out.mean = out.byVertex.mean;
  out.p95 = out.byVertex.p95;
  // RMS of the same vertex distances, alongside their mean.
  out.rms = std::sqrt(sumSq / dist.size());

  // The mesh's area: uniform samples placed as the vertices are, each standing for the same
  // area.
  std::vector<RIR::Vector3> area, areaNormals;
  // The fixed seed makes repeated scorings of one mesh draw the same samples. The samples are
  // taken in the mesh's own axes and then moved by correction × placement, just like the vertices.
  SampleMeshArea(mesh, extras.areaSamples, 72, area, areaNormals);
  const RIR::Matrix4x4 toWorld = correction * placement;
  for (RIR::Vector3& p : area) p = toWorld.TransformPoint(p);
  const std::vector<double> areaDist = truth.distances(area);
  out.byArea = FiguresOf(areaDist);
  // Without registered points, the seen figures are those of the whole area.
  out.byAreaSeen = out.byArea;
  if (!extras.registered.empty()) {
    std::vector<RIR::Vector3> registered(extras.registered.size());
    for (size_t i = 0; i < registered.size(); ++i)
      registered[i] = toWorld.TransformPoint(extras.registered[i]);
    const std::vector<char> seen = NearAny(area, registered, kSeenDistance);
    std::vector<double> seenDist;
    for (size_t i = 0; i < area.size(); ++i)
      if (seen[i]) seenDist.push_back(areaDist[i]);
    out.byAreaSeen = FiguresOf(seenDist);
    // Closure is the share of area samples farther than kSeenDistance from every registered point.
    // For example, 190000 seen out of 200000 gives 0.05.
    out.closure = area.empty() ? 0 : 1.0 - static_cast<double>(seenDist.size()) / area.size();
  }

  // Coverage of the true surface, and of the object alone.
  const MeshProximity proximity(placed, mesh.triangles);
  std::vector<RIR::Vector3> truthPoints(samples);
  for (int i = 0; i < samples; ++i) truthPoints[i] = surface.GetPointCoord(i);
  const std::vector<char> covered = proximity.within(truthPoints, kCoverageDistance);
  // Coverage is taken over all true surface samples, not only the object's.
  out.coverage = static_cast<double>(std::count(covered.begin(), covered.end(), 1)) / samples;
  if (extras.object && extras.object->GetPointCount() > 0) {
    const int n = extras.object->GetPointCount();
    std::vector<RIR::Vector3> objectPoints(n);
    for (int i = 0; i < n; ++i) objectPoints[i] = extras.object->GetPointCoord(i);
    const std::vector<char> objectCovered = proximity.within(objectPoints, kCoverageDistance);
    // When objectSeen does not hold one flag per object sample (including when it is empty), every
    // sample counts as seen.
    const bool allSeen = extras.objectSeen.size() != static_cast<size_t>(n);
    double low = objectPoints[0].z, high = low;
    for (const RIR::Vector3& p : objectPoints) {
      low = std::min(low, p.z);
      high = std::max(high, p.z);
    }
    // The middle of the object's z extent splits it into halves; samples at or above it count
    // toward the upper half.
    const double middle = 0.5 * (low + high);
    long seen = 0, coveredSeen = 0, coveredAll = 0, upper = 0, upperSeen = 0;
    for (int i = 0; i < n; ++i) {
      const bool s = allSeen || extras.objectSeen[i];
      seen += s;
      coveredSeen += s && objectCovered[i];
      coveredAll += objectCovered[i] != 0;
      if (objectPoints[i].z >= middle) {
        ++upper;
        upperSeen += s;
      }
    }
    out.objectSeen = static_cast<double>(seen) / n;
    out.objectUpperSeen = upper ? static_cast<double>(upperSeen) / upper : 0;
    // Coverage of the seen part is 0 when nothing is seen, rather than a division by zero.
    out.objectCoverage = seen ? static_cast<double>(coveredSeen) / seen : 0;
    out.objectCoverageWhole = static_cast<double>(coveredAll) / n;
  }
  // Set only once every figure is filled, so early returns leave the score invalid.
  out.valid = true;
  return out;
}
