// Mesh reconstruction on the simulated scanner's bumpy object (true surface known).
//
// Inputs: oriented clouds sampled from a fine tessellation of the bumpy sphere (radius 100 mm,
// bumps 5 mm) with mild noise along the normal (0.1 mm): the whole object (wrapper cost and
// accuracy), or the part an orbit at one height sees (scan-like: underside unseen).
// Peak memory is the growth of the peak resident size during the call (the peak is reset
// through /proc/self/clear_refs first).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/utility/Logging.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/PoissonReconstructionWrapper.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "geometry/reconstruct/detail/PoissonReconstructKit.h"
#include "geometry/reconstruct/detail/ReconstructMeshInternal.h"
#include "geometry/reconstruct/tests/reconstruct_fixtures.h"
#include "platform/scanner_sim/Scene.h"

namespace {

using Eigen::Vector3d;
using RIR::PointCloud;
using RIR::TriMesh;
using RIR::Vector3;

constexpr double kRadius = 100, kBumps = 5, kNoise = 0.1;

// Peak resident memory -------------------------------------------------------------------

double ReadStatusMb(const char* field) {
  // Reads the value after a field name such as "VmRSS:" in /proc/self/status and divides by 1024,
  // since the file gives it in kB. A field that is not found yields 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return 0;
}

// Starts a peak measurement: returns the current resident size, after the heap has handed
// back what earlier runs freed.
double ResetPeak() {
  // The order matters. malloc_trim first returns freed heap pages to the system, so the resident
  // size drops. Writing "5" to clear_refs then resets the peak (VmHWM) to that lowered resident
  // size. The returned VmRSS is the base that PeakGrowthMb subtracts.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return ReadStatusMb("VmRSS:");
}
// The peak since the last ResetPeak minus its base. For example, a base of 300 MB and a VmHWM of
// 1100 MB report 800 MB.
double PeakGrowthMb(double base) { return ReadStatusMb("VmHWM:") - base; }

// CPU seconds of the calling thread: the Poisson solve runs on it alone, and unlike wall time
// this does not depend on what else the machine runs.
double ThreadSeconds() {
  timespec t;
  // Thread CPU time: work done on other threads of a multi-threaded solve is not counted here.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The true surface ----------------------------------------------------------------------

Vector3d ClosestOnTriangle(const Vector3d& p, const Vector3d& a, const Vector3d& b,
                           const Vector3d& c) {
  // Finds the closest point by testing, in turn, the regions of vertex a, vertex b, edge ab,
  // vertex c, edge ac and edge bc, and falls back to the interior through barycentric weights
  // vb/(va+vb+vc) and vc/(va+vb+vc). Example: a=(0,0,0), b=(1,0,0), c=(0,1,0), p=(-1,-1,5) gives
  // d1=d2=-1, so a is returned.
  const Vector3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vector3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  const Vector3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // Only reached when p projects inside the triangle, so va, vb and vc are its unnormalised
  // barycentric weights for a, b and c.
  const double denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

// The ground-truth surface, built once. It keeps a kd-tree over triangle centroids only to
// shortlist triangles, and the exact distance is then taken to each shortlisted triangle.
class TrueSurface {
 public:
  TrueSurface() : mMesh(SIM::MakeBumpySphereMesh(kRadius, kBumps, 700, 1400)) {
    std::vector<Vector3> centroids;
    for (const auto& t : mMesh.triangles) {
      const Vector3d c = (mMesh.vertices[t[0]] + mMesh.vertices[t[1]] + mMesh.vertices[t[2]]) / 3;
      centroids.emplace_back(c.x(), c.y(), c.z());
    }
    // Centroids are pushed in triangle order, so an id the tree returns is directly an index into
    // mMesh.triangles.
    mTree.Init(centroids, nullptr);
  }
  const SIM::SimMesh& Mesh() const { return mMesh; }
  // Exact distances of the points to the tessellation (checked against the 8 nearest
  // triangles, ~0.45 mm each, ample for points within a few mm).
  std::vector<double> Distances(const std::vector<Vector3d>& points) const {
    const int k = 8;
    // FindKNN takes the queries as one flat x,y,z array. It returns k ids per point, row by row,
    // so the neighbours of point i sit at ids[i*k .. i*k+k-1].
    std::vector<double> q(3 * points.size());
    for (size_t i = 0; i < points.size(); ++i)
      for (int j = 0; j < 3; ++j) q[3 * i + j] = points[i][j];
    std::vector<int> ids(points.size() * k);
    mTree.FindKNN(q.data(), static_cast<int>(points.size()), k, ids.data(), nullptr);
    std::vector<double> d(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      // Compares squared distances and takes a single square root per point at the end.
      double best = 1e300;
      for (int j = 0; j < k; ++j) {
        const auto& t = mMesh.triangles[ids[i * k + j]];
        best = std::min(best, (points[i] - ClosestOnTriangle(points[i], mMesh.vertices[t[0]],
                                                              mMesh.vertices[t[1]],
                                                              mMesh.vertices[t[2]]))
                                  .squaredNorm());
      }
      d[i] = std::sqrt(best);
    }
    return d;
  }

 private:
  SIM::SimMesh mMesh;
  RIR::NNQuery mTree;
};

const TrueSurface& Truth() {
  // A function-local static: the first caller pays for the tessellation and the tree, and every
  // later benchmark reuses them.
  static TrueSurface truth;
  return truth;
}

// Area-weighted samples of the true surface with noise along the normal. With scanLike only
// what an orbit of cameras at 300 mm, 20 degrees above the equator, sees head-on enough.
std::unique_ptr<PointCloud> SampleObject(int count, bool scanLike, unsigned seed) {
  const SIM::SimMesh& m = Truth().Mesh();
  // cumulative holds running sums of the cross-product norms, that is, twice each triangle's area.
  // The factor 2 cancels when drawing uni*total. Example: doubled areas 2 and 6 give cumulative 2
  // and 8. A draw of 5 makes lower_bound pick triangle 1, which therefore wins 6 draws out of 8.
  std::vector<double> cumulative(m.triangles.size());
  double total = 0;
  for (size_t t = 0; t < m.triangles.size(); ++t) {
    const auto& tri = m.triangles[t];
    total += (m.vertices[tri[1]] - m.vertices[tri[0]])
                 .cross(m.vertices[tri[2]] - m.vertices[tri[0]])
                 .norm();
    cumulative[t] = total;
  }
  std::vector<Vector3d> cameras;
  // 36 cameras, one every 10 degrees of azimuth, each 300 mm from the origin at 20 degrees of
  // elevation.
  for (int i = 0; i < 36; ++i) {
    const double a = 2 * M_PI * i / 36, e = 20 * M_PI / 180;
    cameras.emplace_back(300 * std::cos(e) * std::cos(a), 300 * std::cos(e) * std::sin(a),
                         300 * std::sin(e));
  }
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uni(0, 1);
  std::normal_distribution<double> noise(0, kNoise);
  std::unique_ptr<PointCloud> cloud(new PointCloud(true, false, false));
  cloud->ReservePoint(count);
  // Rejected samples in scan-like mode do not count, so the loop keeps drawing until exactly count
  // points are accepted.
  while (cloud->GetPointCount() < count) {
    const size_t t = std::lower_bound(cumulative.begin(), cumulative.end(), uni(rng) * total) -
                     cumulative.begin();
    // The clamp keeps the index in range if lower_bound returns end() because the draw lands past
    // the last cumulative value.
    const auto& tri = m.triangles[std::min(t, m.triangles.size() - 1)];
    double u = uni(rng), v = uni(rng);
    // Reflecting (u, v) across u + v = 1 folds the unit square onto the triangle, which keeps the
    // point uniform over it. Example: (0.7, 0.6) becomes (0.3, 0.4).
    if (u + v > 1) {
      u = 1 - u;
      v = 1 - v;
    }
    const Vector3d a = m.vertices[tri[0]], b = m.vertices[tri[1]], c = m.vertices[tri[2]];
    // The normal follows the triangle's winding. It is stored without noise, while only the
    // position is offset along it.
    const Vector3d n = (b - a).cross(c - a).normalized();
    const Vector3d p = a + (b - a) * u + (c - a) * v;
    if (scanLike) {
      bool seen = false;
      for (const Vector3d& cam : cameras)
        if (n.dot((cam - p).normalized()) > 0.26) {  // within 75 degrees of head-on
          seen = true;
          break;
        }
      if (!seen) continue;
    }
    const Vector3d q = p + n * noise(rng);
    cloud->InsertPoint(Vector3(q.x(), q.y(), q.z()), Vector3(n.x(), n.y(), n.z()));
  }
  return cloud;
}

const PointCloud& Object(int count) {
  // One cloud per count, with the fixed seed 7. The wrapper and direct Open3D runs with the same
  // count therefore see identical points. Map entries stay put, so the returned references remain
  // valid.
  static std::map<int, std::unique_ptr<PointCloud>> clouds;
  auto& c = clouds[count];
  if (!c) c = SampleObject(count, false, 7);
  return *c;
}

const PointCloud& Scan() {
  // Built on first use with 500 000 accepted points and seed 11, and then shared by the breakdown
  // and side-by-side runs.
  static std::unique_ptr<PointCloud> scan = SampleObject(500000, true, 11);
  return *scan;
}

// Copies positions and normals one by one, so Open3D's Poisson receives the same oriented points
// as the wrapper.
open3d::geometry::PointCloud ToOpen3D(const PointCloud& cloud) {
  open3d::geometry::PointCloud o;
  for (int i = 0; i < cloud.GetPointCount(); ++i) {
    const Vector3 p = cloud.GetPointCoord(i), n = cloud.GetPointNormal(i);
    o.points_.emplace_back(p.x, p.y, p.z);
    o.normals_.emplace_back(n.x, n.y, n.z);
  }
  return o;
}

std::vector<Vector3d> Vertices(const RIR::ITriMesh& mesh) {
  std::vector<Vector3d> v(mesh.GetVertexCount());
  for (int i = 0; i < mesh.GetVertexCount(); ++i) {
    const Vector3 p = mesh.GetVertexCoord(i);
    v[i] = Vector3d(p.x, p.y, p.z);
  }
  return v;
}

// Mean and 95th percentile of the values.
void MeanP95(std::vector<double> d, double& mean, double& p95) {
  mean = p95 = 0;
  if (d.empty()) return;
  for (double x : d) mean += x;
  mean /= d.size();
  const size_t k = static_cast<size_t>(0.95 * (d.size() - 1));
  std::nth_element(d.begin(), d.begin() + k, d.end());
  p95 = d[k];
}

// Distances of points to the nearest cloud point.
std::vector<double> DistanceToCloud(const PointCloud& cloud, const std::vector<Vector3d>& points) {
  RIR::PointCloudPointList list(&cloud);
  RIR::NNQuery tree;
  // A kd-tree over the cloud itself. Each query asks for one neighbour and only its distance, and
  // the square root shows the tree reports squared distances.
  tree.Init(&list, nullptr);
  std::vector<double> q(3 * points.size());
  for (size_t i = 0; i < points.size(); ++i)
    for (int j = 0; j < 3; ++j) q[3 * i + j] = points[i][j];
  std::vector<double> d(points.size());
  tree.FindKNN(q.data(), static_cast<int>(points.size()), 1, nullptr, d.data());
  for (double& x : d) x = std::sqrt(x);
  return d;
}

double MeanSpacing(const PointCloud& cloud) {
  RIR::PointCloudPointList list(&cloud);
  RIR::NNQuery tree;
  tree.Init(&list, nullptr);
  const int n = cloud.GetPointCount();
  std::vector<double> d(2 * static_cast<size_t>(n));
  // Queries the cloud against itself with k = 2. The first neighbour of each point is the point
  // itself at distance 0, so the second column (index 2i+1) is the nearest other point.
  tree.FindKNN(&list, nullptr, 2, nullptr, d.data());
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::sqrt(d[2 * i + 1]);
  return sum / n;
}

// Accuracy of a mesh over the covered region (vertices within 3 spacings of a point) and the
// area of triangles farther than that from every point (invented surface).
void Judge(benchmark::State& state, const PointCloud& cloud, const std::vector<Vector3d>& v,
           const std::vector<Eigen::Vector3i>& tris, const std::string& prefix) {
  // Three mean spacings serve as the coverage radius; for example, a spacing of 0.5 mm accepts
  // vertices within 1.5 mm of a sample. Vertices beyond that are left out of the accuracy, since
  // they lie where no point was sampled.
  const double spacing = MeanSpacing(cloud);
  const std::vector<double> toCloud = DistanceToCloud(cloud, v);
  std::vector<Vector3d> covered;
  for (size_t i = 0; i < v.size(); ++i)
    if (toCloud[i] <= 3 * spacing) covered.push_back(v[i]);
  double mean, p95;
  MeanP95(Truth().Distances(covered), mean, p95);
  std::vector<Vector3d> centroids;
  std::vector<double> areas;
  for (const auto& t : tris) {
    centroids.push_back((v[t[0]] + v[t[1]] + v[t[2]]) / 3);
    // Half the cross-product norm is the triangle's area in mm².
    areas.push_back(0.5 * (v[t[1]] - v[t[0]]).cross(v[t[2]] - v[t[0]]).norm());
  }
  const std::vector<double> cd = DistanceToCloud(cloud, centroids);
  double invented = 0, area = 0, farthest = 0;
  for (size_t i = 0; i < cd.size(); ++i) {
    area += areas[i];
    farthest = std::max(farthest, cd[i]);
    // A triangle counts as invented when its centroid lies more than three spacings from every
    // cloud point. farthest records the worst such centroid distance.
    if (cd[i] > 3 * spacing) invented += areas[i];
  }
  state.counters[prefix + "spacing_mm"] = spacing;
  state.counters[prefix + "farthest_triangle_mm"] = farthest;
  state.counters[prefix + "vertices"] = static_cast<double>(v.size());
  state.counters[prefix + "mean_mm"] = mean;
  state.counters[prefix + "p95_mm"] = p95;
  // Areas are in mm², so dividing by 100 gives cm².
  state.counters[prefix + "invented_cm2"] = invented / 100;
  state.counters[prefix + "area_cm2"] = area / 100;
}

std::vector<Eigen::Vector3i> Triangles(const RIR::ITriMesh& mesh) {
  std::vector<Eigen::Vector3i> t(mesh.GetTriangleCount());
  for (int i = 0; i < mesh.GetTriangleCount(); ++i) mesh.GetTriangleVertexIds(i, t[i].data());
  return t;
}

// Wrapper cost: ReconstructCloseMesh against Open3D called directly on the same points ------

void BM_PoissonWrapper(benchmark::State& state) {
  // range(0) is the number of points and range(1) the Poisson depth, both taken from the
  // ArgsProduct below.
  const PointCloud& cloud = Object(static_cast<int>(state.range(0)));
  const int depth = static_cast<int>(state.range(1));
  for (auto _ : state) {
    // The peak is reset immediately before the call, so peak_mb covers only this reconstruction
    // and not the earlier sampling.
    const double base = ResetPeak();
    const double start = RIR::Profiler::GetTime(), cpu = ThreadSeconds();
    // The returned mesh is owned here through the unique_ptr.
    std::unique_ptr<TriMesh> mesh(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(&cloud, depth));
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    state.counters["cpu_seconds"] = ThreadSeconds() - cpu;
    state.counters["peak_mb"] = PeakGrowthMb(base);
    state.counters["triangles"] = mesh->GetTriangleCount();
    double mean, p95;
    // Accuracy is judged over all vertices because the whole object is sampled. It is computed
    // after the timers are read, so it does not inflate seconds.
    MeanP95(Truth().Distances(Vertices(*mesh)), mean, p95);
    state.counters["mean_mm"] = mean;
    state.counters["p95_mm"] = p95;
  }
}

void BM_PoissonOpen3DDirect(benchmark::State& state) {
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  const open3d::geometry::PointCloud cloud = ToOpen3D(Object(static_cast<int>(state.range(0))));
  const int depth = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const double base = ResetPeak();
    const double start = RIR::Profiler::GetTime(), cpu = ThreadSeconds();
    // The arguments are, in Open3D's order: depth, width 0, scale 1.1, no linear fit, and the
    // thread count taken from SPR::detail::PoissonThreadCount().
    auto result = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
        cloud, depth, 0.0f, 1.1f, false, SPR::detail::PoissonThreadCount());
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    state.counters["cpu_seconds"] = ThreadSeconds() - cpu;
    state.counters["peak_mb"] = PeakGrowthMb(base);
    state.counters["triangles"] = static_cast<double>(std::get<0>(result)->triangles_.size());
  }
}

// Threads: Open3D's solve with 1 and 2 threads; two 2-thread runs compared bit for bit.
void BM_PoissonThreads(benchmark::State& state) {
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  const open3d::geometry::PointCloud cloud = ToOpen3D(Object(200000));
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double start = RIR::Profiler::GetTime(), cpu = ThreadSeconds();
    // Only the first solve is timed. The second one exists solely for the bit-for-bit comparison
    // below.
    auto a = std::get<0>(open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(cloud, 9, 0.0f, 1.1f, false, threads));
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    // Counts the calling thread only, so with 2 threads the work of the other thread is missing
    // from this figure.
    state.counters["caller_cpu_seconds"] = ThreadSeconds() - cpu;
    auto b = std::get<0>(open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(cloud, 9, 0.0f, 1.1f, false, threads));
    // 1 when both runs produced exactly equal vertex and triangle arrays, otherwise 0.
    state.counters["identical"] = a->vertices_ == b->vertices_ && a->triangles_ == b->triangles_;
  }
}

// Cost breakdown of Reconstruct on the scan-like cloud ---------------------------------

void BM_ReconstructBreakdown(benchmark::State& state) {
  const PointCloud& cloud = Scan();
  // Quality is the argument divided by ten, so 40, 50 and 60 become 4.0, 5.0 and 6.0.
  const double quality = state.range(0) / 10.0;
  const bool fillHoles = state.range(1) != 0;
  // Colours as the engine passes them: three values per point.
  std::vector<double> colors(3 * static_cast<size_t>(cloud.GetPointCount()));
  // A deterministic pattern in [0, 1], (i*37 mod 256)/255. Its only purpose is to give the colour
  // transfer step real work.
  for (size_t i = 0; i < colors.size(); ++i) colors[i] = (i * 37 % 256) / 255.0;
  for (auto _ : state) {
    TriMesh out;
    std::vector<double> vertexColors;
    RIR::detail::ReconstructStepTimes times;
    const double base = ResetPeak();
    const double start = RIR::Profiler::GetTime();
    // ReconstructWith receives the Poisson routine as a parameter and fills times with the seconds
    // spent in each step. These are divided by the total below.
    const int res = RIR::detail::ReconstructWith(SPR::PoissonReconstructionWrapper::ReconstructCloseMesh,
                                                 &cloud, &out, quality, fillHoles, &colors,
                                                 &vertexColors, 0.5, &times);
    const double total = RIR::Profiler::GetTime() - start;
    state.counters["result"] = res;
    state.counters["vertices"] = out.GetVertexCount();
    state.counters["seconds"] = total;
    state.counters["peak_mb"] = PeakGrowthMb(base);
    state.counters["poisson_share"] = times.poisson / total;
    state.counters["adjacency_share"] = times.adjacency / total;
    state.counters["far_share"] = times.farMarking / total;
    state.counters["trim_share"] = times.trimming / total;
    state.counters["trim_solve_share"] = times.trimmingSolve / total;
    state.counters["fields_share"] = times.fields / total;
    state.counters["manifold_share"] = times.manifold / total;
    // Everything other than the Poisson solve, so it includes the steps reported by the preceding
    // shares.
    state.counters["rest_share"] = 1 - times.poisson / total;
  }
}

// Side by side with Open3D's Poisson plus its usual density clean-up, same depth ----------

void BM_SideBySideOurs(benchmark::State& state) {
  const PointCloud& cloud = Scan();
  const double quality = state.range(0) / 10.0;
  for (auto _ : state) {
    TriMesh out;
    const double start = RIR::Profiler::GetTime();
    // Hole filling is off and no colours are passed, so only the geometry is compared with the
    // Open3D run.
    RIR::ReconstructMesh::Reconstruct(&cloud, &out, quality, false, nullptr, nullptr, 0.5);
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    Judge(state, cloud, Vertices(out), Triangles(out), "");
  }
}

void BM_SideBySideOpen3D(benchmark::State& state) {
  open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  const PointCloud& scan = Scan();
  const open3d::geometry::PointCloud cloud = ToOpen3D(scan);
  const int depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double start = RIR::Profiler::GetTime();
    auto result = open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
        cloud, depth, 0.0f, 1.1f, false, SPR::detail::PoissonThreadCount());
    auto mesh = std::get<0>(result);
    std::vector<double> densities = std::get<1>(result);
    std::vector<double> sorted = densities;
    // q is the index of the 5 % density quantile. Vertices strictly below sorted[q] are removed,
    // together with their triangles. Example: 1001 vertices give q = 50, so about 50 of the
    // lowest-density vertices go.
    const size_t q = static_cast<size_t>(0.05 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + q, sorted.end());
    std::vector<bool> mask(densities.size());
    for (size_t i = 0; i < densities.size(); ++i) mask[i] = densities[i] < sorted[q];
    mesh->RemoveVerticesByMask(mask);
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    // Copies Open3D's vertices into a std::vector so that Judge measures both meshes in the same
    // way.
    std::vector<Vector3d> v(mesh->vertices_.begin(), mesh->vertices_.end());
    Judge(state, scan, v, mesh->triangles_, "");
  }
}

// Field transfer: V = 250 000 vertices, N = 100 000 points, three fields ------------------

void BM_FieldTransfer(benchmark::State& state) {
  // Different seeds keep the mesh vertices from coinciding with the cloud points. The mesh is
  // given vertices only, with no triangles.
  std::unique_ptr<PointCloud> cloud = SampleObject(100000, false, 3);
  std::unique_ptr<PointCloud> verts = SampleObject(250000, false, 5);
  TriMesh mesh;
  for (int i = 0; i < verts->GetPointCount(); ++i) mesh.InsertVertex(verts->GetPointCoord(i));
  // Three values per point for 100 000 points, matching the cloud. Only ComputeVertexFields is
  // inside the timed loop.
  std::vector<double> fields(3 * 100000);
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = (i % 256) / 255.0;
  std::vector<double> field;
  for (auto _ : state) RIR::detail::ComputeVertexFields(cloud.get(), &mesh, &fields, &field);
}

// Holes and parts of whole, densely sampled objects ------------------------------------------
// 60 000 points over a sphere, a trefoil knot and a box, clean or with noise of 0.25 % of the
// box diagonal along the normal; meshed as the engine's fixed-quality caller does (fill holes,
// ratio 0.01). Every part of these surfaces is sampled: each hole and each part beyond the
// first is a fault. Also the non-manifold edges of the Poisson surface the cut starts from.
void BM_WholeObjectTopology(benchmark::State& state) {
  // range(0) selects the shape, range(1)/10000 the noise (25 becomes 0.0025, i.e. 0.25 %), and
  // range(2)/10 the quality.
  const auto shape = static_cast<fixtures::NoisyShape>(state.range(0));
  const double noise = state.range(1) / 10000.0;
  const double quality = state.range(2) / 10.0;
  std::unique_ptr<PointCloud> cloud = fixtures::NoisyScan(shape, 60000, noise, 5);
  state.SetLabel(fixtures::NoisyShapeName(shape));
  for (auto _ : state) {
    fixtures::MeshTally poisson;
    RIR::detail::ManifoldRepair repair;
    double repairSeconds = 0;
    // The repair run here, to count what it does, leaves nothing for the reconstruction's own.
    auto closeMesh = [&](const RIR::IPointCloud* c, int depth) {
      TriMesh* m = SPR::PoissonReconstructionWrapper::ReconstructCloseMesh(c, depth);
      // A null surface is passed through untallied, so the poisson and repair counters keep their
      // default values.
      if (m != nullptr) {
        poisson = fixtures::TallyMesh(*m);
        const double start = ThreadSeconds();
        RIR::detail::MakeEdgeManifold(m, &repair);
        repairSeconds = ThreadSeconds() - start;
      }
      return m;
    };
    TriMesh out;
    const double start = RIR::Profiler::GetTime(), cpu = ThreadSeconds();
    const int res = RIR::detail::ReconstructWith(closeMesh, cloud.get(), &out, quality, true,
                                                 nullptr, nullptr, 0.01);
    state.counters["seconds"] = RIR::Profiler::GetTime() - start;
    state.counters["cpu_seconds"] = ThreadSeconds() - cpu;
    const fixtures::MeshTally tally = fixtures::TallyMesh(out);
    state.counters["result"] = res;
    state.counters["holes"] = tally.holes;
    state.counters["parts"] = tally.parts;
    state.counters["out_nonmanifold_edges"] = tally.nonManifoldEdges;
    state.counters["poisson_nonmanifold_edges"] = poisson.nonManifoldEdges;
    state.counters["poisson_parts"] = poisson.parts;
    state.counters["split_vertices"] = repair.splitVertices;
    state.counters["repair_cpu_seconds"] = repairSeconds;
    state.counters["dropped_parts"] = repair.droppedParts;
    // Both kinds of dropped triangles are summed into one counter.
    state.counters["dropped_triangles"] = repair.droppedTriangles + repair.droppedPartTriangles;
    state.counters["triangles"] = out.GetTriangleCount();
  }
}

}  // namespace

// 2 point counts × 3 depths gives 6 runs. Each runs a single iteration because one reconstruction
// takes seconds.
BENCHMARK(BM_PoissonWrapper)->ArgsProduct({{200000, 1000000}, {8, 9, 10}})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PoissonOpen3DDirect)->ArgsProduct({{200000, 1000000}, {8, 9, 10}})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PoissonThreads)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReconstructBreakdown)->ArgsProduct({{40, 50, 60}, {0, 1}})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SideBySideOurs)->Arg(40)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SideBySideOpen3D)->Arg(8)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond);
// 3 shapes × 2 noise levels × 2 qualities gives 12 runs.
BENCHMARK(BM_WholeObjectTopology)->ArgsProduct({{0, 1, 2}, {0, 25}, {40, 50}})->Iterations(1)->Unit(benchmark::kSecond);
// No iteration cap, so the benchmark library chooses how many times to repeat the transfer.
BENCHMARK(BM_FieldTransfer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
