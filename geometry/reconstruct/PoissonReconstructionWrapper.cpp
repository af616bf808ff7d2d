#include "geometry/reconstruct/PoissonReconstructionWrapper.h"

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/utility/Logging.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/reconstruct/detail/PoissonReconstructKit.h"

namespace SPR {
namespace detail {

namespace {

template <class T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Where the solve stands when the library logs the end of one of its stages: the share of the
// solve's time done by then. Measured on the main job's cloud (335 000 points, depth 10, one
// thread: 48 s). Over depths 8 to 11 and clouds of 60 000 to 335 000 points the iso-value line
// came at 0.27 to 0.43 of the time; the surface extraction after it logs nothing.
struct StageMark {
  const char* text;
  double share;
};
constexpr StageMark kStageMarks[] = {
    {"Input Points / Samples:", 0.02}, {"Got kernel density:", 0.03},
    {"Got normal field:", 0.08},       {"Finalized tree:", 0.13},
    {"Set FEM constraints:", 0.26},    {"Set point constraints:", 0.28},
    {"Linear system solved:", 0.40},   {"Iso-Value:", 0.42}};

constexpr double kPointsCopied = 0.07;
constexpr double kSurfaceDone = 0.85;

// The progress of one solve: rising values only, and none once a step cancel is raised, since a
// cancelled solve runs on unobserved and must not move the progress of the step after it.
class SolveStages {
 public:
  explicit SolveStages(const SolveProgress& progress) : mProgress(progress) {}

  void Report(double local) {
    mQuiet = mQuiet || RIR::StepCancelRequested();
    if (mQuiet || local <= mLast) return;
    mLast = local;
    mProgress(local);
  }
  void Line(const std::string& line) {
    for (const StageMark& mark : kStageMarks)
      if (line.find(mark.text) != std::string::npos)
        Report(kPointsCopied + (kSurfaceDone - kPointsCopied) * mark.share);
  }

 private:
  const SolveProgress& mProgress;
  double mLast = 0;
  bool mQuiet = false;
};

// One past Debug: the library writes its debug lines at any level from Debug up, while its
// multigrid solver prints a report per depth straight to standard output at Debug exactly
// (Open3D 0.16), and computes residual norms for it: the linear solve of the main job's cloud
// took 10.6 s instead of 5.6 s.
const open3d::utility::VerbosityLevel kStageLines = static_cast<open3d::utility::VerbosityLevel>(
    static_cast<int>(open3d::utility::VerbosityLevel::Debug) + 1);

// The library's log is one print function and one level for the whole process. While any solve
// runs, every line goes to the geometry log, and a solving thread's lines to its own stages too;
// the first solve to start sets this up, the last to end puts back what was there. Solves may
// overlap: a cancelled one runs on beside the next.
struct LibraryLog {
  std::mutex mutex;
  int solves = 0;
  std::function<void(const std::string&)> print;
  open3d::utility::VerbosityLevel level = open3d::utility::VerbosityLevel::Error;
};

LibraryLog& TheLibraryLog() {
  // Never destroyed: an abandoned solve may end after the statics.
  static LibraryLog* log = new LibraryLog;
  return *log;
}

thread_local SolveStages* tSolveStages = nullptr;

void WriteLibraryLine(const std::string& line) {
  RIR_LOG(1) << line;
  if (tSolveStages != nullptr) tSolveStages->Line(line);
}

// The library's lines of this thread go to `stages` while it lives.
class LibraryLines {
 public:
  explicit LibraryLines(SolveStages* stages) {
    LibraryLog& log = TheLibraryLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.solves++ == 0) {
      open3d::utility::Logger& logger = open3d::utility::Logger::GetInstance();
      log.print = logger.GetPrintFunction();
      log.level = logger.GetVerbosityLevel();
      logger.SetPrintFunction(WriteLibraryLine);
      logger.SetVerbosityLevel(kStageLines);
    }
    tSolveStages = stages;
  }
  ~LibraryLines() {
    tSolveStages = nullptr;
    LibraryLog& log = TheLibraryLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (--log.solves == 0) {
      open3d::utility::Logger& logger = open3d::utility::Logger::GetInstance();
      logger.SetVerbosityLevel(log.level);
      logger.SetPrintFunction(log.print);
      log.print = nullptr;
    }
  }
  LibraryLines(const LibraryLines&) = delete;
  LibraryLines& operator=(const LibraryLines&) = delete;
};

}  // namespace

void CloseLoopsOnCube(RIR::TriMesh* mesh, const RIR::Vector3& cubeMin, double cubeEdge) {
  const int V = mesh->GetVertexCount();
  const double tol = cubeEdge * 1e-5;
  std::vector<char> onFace(V, 0);
  bool any = false;
  for (int v = 0; v < V; ++v) {
    const RIR::Vector3 p = mesh->GetVertexCoord(v);
    for (int k = 0; k < 3 && !onFace[v]; ++k)
      onFace[v] = std::fabs(p[k] - cubeMin[k]) < tol || std::fabs(p[k] - cubeMin[k] - cubeEdge) < tol;
    any = any || onFace[v];
  }
  if (!any) return;
  // Directed edges between vertices on the faces; one without its reverse is a border edge.
  auto key = [](int a, int b) { return (static_cast<uint64_t>(a) << 32) | static_cast<uint32_t>(b); };
  std::unordered_set<uint64_t> edges;
  std::vector<std::pair<int, int>> faceEdges;
  const int T = mesh->GetTriangleCount();
  for (int t = 0; t < T; ++t) {
    int c[3];
    mesh->GetTriangleVertexIds(t, c);
    for (int k = 0; k < 3; ++k) {
      const int a = c[k], b = c[(k + 1) % 3];
      if (onFace[a] && onFace[b]) {
        edges.insert(key(a, b));
        faceEdges.emplace_back(a, b);
      }
    }
  }
  std::unordered_map<int, int> next;
  std::unordered_set<int> branching;
  for (const auto& e : faceEdges) {
    if (edges.count(key(e.second, e.first))) continue;
    if (!next.emplace(e.first, e.second).second) branching.insert(e.first);
  }
  // Loops in the order of their first border edge in the triangle list.
  std::unordered_set<int> done;
  std::vector<int> loop;
  for (const auto& e : faceEdges) {
    if (!next.count(e.first) || done.count(e.first)) continue;
    const int first = e.first;
    loop.clear();
    int v = first;
    bool closed = false;
    while (true) {
      if (branching.count(v) || !done.insert(v).second) break;
      loop.push_back(v);
      auto it = next.find(v);
      if (it == next.end()) break;
      v = it->second;
      if (v == first) {
        closed = true;
        break;
      }
    }
    if (!closed || loop.size() < 3) continue;  // a border we cannot follow stays open
    RIR::Vector3 center;
    for (int u : loop) center += mesh->GetVertexCoord(u);
    const int c = mesh->InsertVertex(center / static_cast<double>(loop.size()));
    for (size_t i = 0; i < loop.size(); ++i)
      mesh->InsertTriangle(loop[(i + 1) % loop.size()], loop[i], c);
  }
}

// One thread: Open3D's solve with two threads gives a different mesh on every run (measured on
// a 200 000-point cloud at depth 9), and a scan must mesh the same way each time.
int PoissonThreadCount() { return 1; }

RIR::TriMesh* SolveCloseMeshWithLibrary(PointStream<float>& points, int depth) {
  return SolveCloseMeshWithProgress(points, depth, [](double local) {
    RIR::ApiProgress::Get()->SetLocalProgress(local);
  });
}

RIR::TriMesh* SolveCloseMeshWithProgress(PointStream<float>& points, int depth,
                                         const SolveProgress& progress) {
  // Outside a solve the library stays quiet too (the decimation of the scan layer uses it).
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
  });
  SolveStages stages(progress);

  // One counting pass first, so the copy is allocated once at its final size.
  Point3D<float> p, n;
  size_t count = 0;
  points.reset();
  while (points.nextPoint(p, n)) ++count;
  open3d::geometry::PointCloud cloud;
  cloud.points_.reserve(count);
  cloud.normals_.reserve(count);
  points.reset();
  while (points.nextPoint(p, n)) {
    cloud.points_.emplace_back(p[0], p[1], p[2]);
    cloud.normals_.emplace_back(n[0], n[1], n[2]);
  }
  Eigen::Vector3d boxMin = Eigen::Vector3d::Zero(), boxMax = Eigen::Vector3d::Zero();
  if (count > 0) {
    boxMin = cloud.GetMinBound();
    boxMax = cloud.GetMaxBound();
  }
  stages.Report(kPointsCopied);

  // Depth, cube scale 1.1 and the non-linear iso-vertex fit are ours; the library fixes the
  // rest of the solve itself (degree-1 elements, Neumann boundary, 1.5 samples per node,
  // screening weight 2, splatting at depth - 2, full depth 5, 8 iterations, CG accuracy 1e-3).
  auto solved = [&] {
    LibraryLines lines(&stages);
    return open3d::geometry::TriangleMesh::CreateFromPointCloudPoisson(
        cloud, static_cast<size_t>(depth), 0.0f, 1.1f, false, PoissonThreadCount());
  }();
  stages.Report(kSurfaceDone);
  Release(cloud.points_);
  Release(cloud.normals_);
  Release(std::get<1>(solved));  // the densities: the trimming judges support by itself

  // Vertices first and their list freed, so the library's mesh and ours never coexist whole.
  open3d::geometry::TriangleMesh& src = *std::get<0>(solved);
  std::unique_ptr<RIR::TriMesh> mesh(new RIR::TriMesh());
  for (const Eigen::Vector3d& v : src.vertices_) mesh->InsertVertex(RIR::Vector3(v.x(), v.y(), v.z()));
  Release(src.vertices_);
  Release(src.vertex_normals_);
  Release(src.vertex_colors_);
  for (const Eigen::Vector3i& t : src.triangles_) mesh->InsertTriangle(t[0], t[1], t[2]);
  Release(src.triangles_);
  // The library's solve cube: the points' box centred, its largest extent times the scale.
  const double edge = (boxMax - boxMin).maxCoeff() * 1.1f;
  const Eigen::Vector3d cubeMin = (boxMin + boxMax) / 2 - Eigen::Vector3d::Constant(edge / 2);
  CloseLoopsOnCube(mesh.get(), RIR::Vector3(cubeMin.x(), cubeMin.y(), cubeMin.z()), edge);
  return mesh.release();
}

RIR::TriMesh* ReconstructCloseMesh(const RIR::IPointCloud* pointCloud, int depth,
                                   const CloseMeshSolver& solver) {
  const double start = RIR::Profiler::GetTime();
  RIR_LOG(0) << "reconstruct threads count: " << PoissonThreadCount();
  try {
    RIR_LOG(0) << "pointCount: " << pointCloud->GetPointCount();
    RIRPointStream<float> stream(pointCloud);
    RIR::TriMesh* mesh = solver(stream, depth);
    RIR_LOG(0) << "PoissonReconstructionWrapper::ReconstructCloseMesh time1: "
               << RIR::Profiler::GetTime() - start;
    if (mesh != nullptr) return mesh;
  } catch (const std::exception& e) {
    // Out of memory or a solver error must not end the caller's thread with the scan unsaved.
    RIR_LOG(1) << "PoissonReconstructionWrapper::ReconstructCloseMesh: exception: " << e.what();
  }
  return new (std::nothrow) RIR::TriMesh();
}

}  // namespace detail

RIR::TriMesh* PoissonReconstructionWrapper::ReconstructCloseMesh(const RIR::IPointCloud* pointCloud,
                                                                 int depth) {
  return detail::ReconstructCloseMesh(pointCloud, depth, detail::SolveCloseMeshWithLibrary);
}

}  // namespace SPR
