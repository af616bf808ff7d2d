// Model exports (PLY, OBJ, STL) and the in-place cloud transform, each beside Open3D's own
// writer or transform on the same data. Files go to one temporary folder on the same disk.
// Pin to two cores for the transform figures, e.g. taskset -c 0,1 ./bench_modelio

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include "geometry/foundation/Services.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/ModelProcess.h"

namespace {

// The folder is made once per process on the first call: mkdtemp rewrites the trailing XXXXXX of
// the writable buffer in place, and if it fails the files go to the current directory instead.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/bench_modelio_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : ".");
  }();
  return folder;
}

// The same seed gives the same cloud within one build. Points are uniform in the cube from -1 to
// 1, each normal is the point's own direction, and red follows x (x = -1 gives 0, x = 1 gives 1).
// SetPointColor(i) relies on the i-th InsertPoint landing at index i.
std::unique_ptr<RIR::PointCloud> MakeCloud(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  auto cloud = std::make_unique<RIR::PointCloud>(true, true, false);
  cloud->ReservePoint(n);
  for (int i = 0; i < n; ++i) {
    RIR::Vector3 p(u(rng), u(rng), u(rng));
    cloud->InsertPoint(p, p / p.Length());
    cloud->SetPointColor(i, RIR::Vector3(0.5 + 0.5 * p[0], 0.5, 0.25));
  }
  return cloud;
}

// The cloud is copied point by point into Open3D's vectors, so both writers get identical
// coordinates, normals and colours; callers do this before the timed loop.
open3d::geometry::PointCloud ToOpen3D(const RIR::PointCloud& c) {
  open3d::geometry::PointCloud o;
  for (int i = 0; i < c.GetPointCount(); ++i) {
    const RIR::Vector3 p = c.GetPointCoord(i), n = c.GetPointNormal(i), k = c.GetPointColor(i);
    o.points_.emplace_back(p[0], p[1], p[2]);
    o.normals_.emplace_back(n[0], n[1], n[2]);
    o.colors_.emplace_back(k[0], k[1], k[2]);
  }
  return o;
}

// A wavy height field of side x side vertices: 2 (side - 1)^2 triangles, with normals.
std::unique_ptr<RIR::TriMesh> MakeMesh(int side) {
  // Vertex (x, y) gets index y * side + x, on a 0.01 grid.
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int v = mesh->InsertVertex(RIR::Vector3(x * 0.01, y * 0.01, 0.1 * std::sin(x * 0.05) * std::cos(y * 0.07)));
      mesh->SetVertexNormal(v, RIR::Vector3(0, 0, 1));
    }
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      // Each grid square becomes two triangles split along the diagonal from a + 1 to a + side.
      // With side 708 this gives 2 * 707 * 707 = 999 698 triangles.
      const int a = y * side + x;
      mesh->InsertTriangle(a, a + 1, a + side);
      mesh->InsertTriangle(a + 1, a + side + 1, a + side);
    }
  mesh->UpdateNormal();
  return mesh;
}

// Only positions, vertex normals and triangle ids are copied. Open3D's side gets no UVs, so it is
// compared with the untextured export.
open3d::geometry::TriangleMesh ToOpen3D(const RIR::TriMesh& m) {
  open3d::geometry::TriangleMesh o;
  for (int i = 0; i < m.GetVertexCount(); ++i) {
    const RIR::Vector3 p = m.GetVertexCoord(i), n = m.GetVertexNormal(i);
    o.vertices_.emplace_back(p[0], p[1], p[2]);
    o.vertex_normals_.emplace_back(n[0], n[1], n[2]);
  }
  for (int t = 0; t < m.GetTriangleCount(); ++t) {
    int v[3];
    m.GetTriangleVertexIds(t, v);
    o.triangles_.emplace_back(v[0], v[1], v[2]);
  }
  return o;
}

// These function-local statics are built on first use. Benchmarks touch them before their loop so
// the build is not timed.
const RIR::PointCloud& Cloud2M() {
  static const auto cloud = MakeCloud(2000000, 1);
  return *cloud;
}
const RIR::TriMesh& Mesh1M() {
  static const auto mesh = MakeMesh(708);  // 1,000,000 triangles
  return *mesh;
}
const std::vector<double>& FaceUVs() {
  static const std::vector<double> uvs = [] {
    // There are six values per triangle, cycling as i % 997 / 997, so all values lie in [0, 1).
    // For example, i = 998 gives 1/997.
    std::vector<double> u(6 * size_t(Mesh1M().GetTriangleCount()));
    for (size_t i = 0; i < u.size(); ++i) u[i] = double(i % 997) / 997.0;
    return u;
  }();
  return uvs;
}

void SetBytes(benchmark::State& state, const std::string& path) {
  // This reports the size of the file just written, in millions of bytes.
  state.counters["MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void BM_PlyCloud(benchmark::State& state) {
  const std::string path = Folder() + "/cloud.ply";
  Cloud2M();  // built before the clock starts
  for (auto _ : state)
    if (!QN::ModelParser::ExportPointCloud2Ply(&Cloud2M(), path.c_str(), true, true, "created by brennic 3D"))
      state.SkipWithError("export failed");
  SetBytes(state, path);
}
BENCHMARK(BM_PlyCloud)->Unit(benchmark::kMillisecond);

void BM_PlyCloudOpen3D(benchmark::State& state) {
  const auto cloud = ToOpen3D(Cloud2M());
  const std::string path = Folder() + "/cloud_o3d.ply";
  for (auto _ : state) open3d::io::WritePointCloud(path, cloud);
  SetBytes(state, path);
}
BENCHMARK(BM_PlyCloudOpen3D)->Unit(benchmark::kMillisecond);

void BM_PlyMesh(benchmark::State& state) {
  // Arg 0 exports without a texture; arg 1 passes a texture name and the per-triangle values.
  const bool uv = state.range(0) != 0;
  // This takes a copy of the cached values, and building them also builds the mesh before timing
  // starts.
  std::vector<double> uvs = FaceUVs();  // builds the mesh too, before the clock starts
  const std::string path = Folder() + "/mesh.ply";
  for (auto _ : state)
    QN::ModelParser::ExportTriMesh2Ply(&Mesh1M(), path.c_str(), uv ? "mesh.jpg" : nullptr,
                                       uv ? &uvs : nullptr, true, true, "created by brennic 3D");
  SetBytes(state, path);
}
BENCHMARK(BM_PlyMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlyMeshOpen3D(benchmark::State& state) {
  const auto mesh = ToOpen3D(Mesh1M());
  const std::string path = Folder() + "/mesh_o3d.ply";
  // Open3D's third argument selects ASCII output, so false writes binary PLY here and true writes
  // text for the OBJ below.
  for (auto _ : state) open3d::io::WriteTriangleMesh(path, mesh, false);
  SetBytes(state, path);
}
BENCHMARK(BM_PlyMeshOpen3D)->Unit(benchmark::kMillisecond);

void BM_ObjMesh(benchmark::State& state) {
  Mesh1M();
  // The OBJ exporter takes a folder and a base name. The size is read from Folder()/mesh.obj,
  // which assumes the exporter names its file that way.
  for (auto _ : state)
    QN::ModelParser::ExportTriMesh2Obj(&Mesh1M(), Folder().c_str(), "mesh", nullptr, nullptr,
                                       true, false, "created by brennic 3D");
  SetBytes(state, Folder() + "/mesh.obj");
}
BENCHMARK(BM_ObjMesh)->Unit(benchmark::kMillisecond);

void BM_ObjMeshOpen3D(benchmark::State& state) {
  const auto mesh = ToOpen3D(Mesh1M());
  const std::string path = Folder() + "/mesh_o3d.obj";
  for (auto _ : state) open3d::io::WriteTriangleMesh(path, mesh, true);
  SetBytes(state, path);
}
BENCHMARK(BM_ObjMeshOpen3D)->Unit(benchmark::kMillisecond);

void BM_StlMesh(benchmark::State& state) {
  const std::string path = Folder() + "/mesh.stl";
  Mesh1M();
  for (auto _ : state) QN::ModelParser::ExportTriMesh2Stl(&Mesh1M(), path.c_str(), true, true, nullptr);
  SetBytes(state, path);
}
BENCHMARK(BM_StlMesh)->Unit(benchmark::kMillisecond);

// Readers, on files our writers made once: the 2,000,000-point binary cloud, the
// 1,000,000-face textured binary mesh, the 1,000,000-face OBJ.
const std::string& CloudFile() {
  // Each reader file is written once on the first call, outside any timing. Every iteration then
  // reads the same file.
  static const std::string path = [] {
    std::string p = Folder() + "/read_cloud.ply";
    QN::ModelParser::ExportPointCloud2Ply(&Cloud2M(), p.c_str(), false, true, "created by brennic 3D");
    return p;
  }();
  return path;
}
const std::string& MeshFile() {
  static const std::string path = [] {
    std::vector<double> uvs = FaceUVs();
    std::string p = Folder() + "/read_mesh.ply";
    QN::ModelParser::ExportTriMesh2Ply(&Mesh1M(), p.c_str(), "read_mesh.jpg", &uvs, false, true, "created by brennic 3D");
    return p;
  }();
  return path;
}
const std::string& ObjFile() {
  static const std::string path = [] {
    QN::ModelParser::ExportTriMesh2Obj(&Mesh1M(), Folder().c_str(), "read_mesh", nullptr, nullptr, false, false, nullptr);
    return Folder() + "/read_mesh.obj";
  }();
  return path;
}

// The readers print a summary; keep it off the benchmark's output.
struct QuietStdout {
  // The constructor saves file descriptor 1 with dup and points stdout at /dev/null; the empty if
  // only consumes freopen's result. It is built inside the timed loop, so the redirect cost is
  // counted.
  QuietStdout() : saved(dup(1)) { if (!freopen("/dev/null", "w", stdout)) {} }
  // Flushing before dup2 matters: without it, the reader's buffered summary would be written to
  // the restored real output.
  ~QuietStdout() { fflush(stdout); dup2(saved, 1); close(saved); }
  int saved;
};

void BM_ReadPlyCloud(benchmark::State& state) {
  const std::string& path = CloudFile();
  for (auto _ : state) {
    QuietStdout quiet;
    std::unique_ptr<RIR::PointCloud> c(QN::ModelParser::ImportPointCloudPly(path.c_str()));
    benchmark::DoNotOptimize(c.get());
  }
}
BENCHMARK(BM_ReadPlyCloud)->Unit(benchmark::kMillisecond);

void BM_ReadPlyCloudOpen3D(benchmark::State& state) {
  const std::string& path = CloudFile();
  for (auto _ : state) {
    open3d::geometry::PointCloud c;
    open3d::io::ReadPointCloud(path, c);
    benchmark::DoNotOptimize(c.points_.data());
  }
}
BENCHMARK(BM_ReadPlyCloudOpen3D)->Unit(benchmark::kMillisecond);

void BM_ReadPlyMesh(benchmark::State& state) {
  const std::string& path = MeshFile();
  for (auto _ : state) {
    QuietStdout quiet;
    std::string texture;
    std::unique_ptr<RIR::TriMesh> m(QN::ModelParser::ImportTriMeshPly(path.c_str(), &texture));
    benchmark::DoNotOptimize(m.get());
  }
}
BENCHMARK(BM_ReadPlyMesh)->Unit(benchmark::kMillisecond);

void BM_ReadPlyMeshOpen3D(benchmark::State& state) {
  const std::string& path = MeshFile();
  for (auto _ : state) {
    open3d::geometry::TriangleMesh m;
    open3d::io::ReadTriangleMesh(path, m);
    benchmark::DoNotOptimize(m.vertices_.data());
  }
}
BENCHMARK(BM_ReadPlyMeshOpen3D)->Unit(benchmark::kMillisecond);

void BM_ReadObjMesh(benchmark::State& state) {
  const std::string& path = ObjFile();
  for (auto _ : state) {
    std::unique_ptr<RIR::TriMesh> m(QN::ModelParser::ImportTriMeshObj(path.c_str(), nullptr));
    benchmark::DoNotOptimize(m.get());
  }
}
BENCHMARK(BM_ReadObjMesh)->Unit(benchmark::kMillisecond);

void BM_ReadObjMeshOpen3D(benchmark::State& state) {
  const std::string& path = ObjFile();
  for (auto _ : state) {
    open3d::geometry::TriangleMesh m;
    open3d::io::ReadTriangleMesh(path, m);
    benchmark::DoNotOptimize(m.vertices_.data());
  }
}
BENCHMARK(BM_ReadObjMeshOpen3D)->Unit(benchmark::kMillisecond);

// Transform of 300,000 points with normals: serial (0) and parallel (1) paths.
void BM_Transform(benchmark::State& state) {
  // One cloud is transformed in place on every iteration, so each pass starts from the previous
  // pass's result.
  auto cloud = MakeCloud(300000, 2);
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  // The matrix combines the small 0.1 off-diagonal terms in x and y with a 0.01 translation in z.
  m.SetValue(0, 1, -0.1);
  m.SetValue(1, 0, 0.1);
  m.SetValue(2, 3, 0.01);
  // A range of 0 selects the serial path and 1 the parallel one.
  for (auto _ : state) QN::ModelProcess::Transform(cloud.get(), &m, state.range(0) != 0);
}
BENCHMARK(BM_Transform)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TransformOpen3D(benchmark::State& state) {
  // This gets the same seed as BM_Transform, so both libraries transform the same 300 000 points.
  auto cloud = ToOpen3D(*MakeCloud(300000, 2));
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m(0, 1) = -0.1;
  m(1, 0) = 0.1;
  m(2, 3) = 0.01;
  for (auto _ : state) cloud.Transform(m);
}
BENCHMARK(BM_TransformOpen3D)->Unit(benchmark::kMillisecond);

// The reference and source clouds are independent random clouds in the same cube, so their overlap
// depends only on the distance given.
void BM_RemoveOverlap(benchmark::State& state) {
  const auto reference = MakeCloud(300000, 3);
  const auto source = MakeCloud(300000, 4);
  for (auto _ : state) {
    state.PauseTiming();
    // RemoveOverlap changes the cloud it is given, so a fresh copy is made each iteration with the
    // clock paused.
    std::unique_ptr<RIR::PointCloud> cloud(source->GetCopy(true, true, false));
    state.ResumeTiming();
    QN::ModelProcess::RemoveOverlap(cloud.get(), nullptr, reference.get(), 0.01, nullptr);
    // The counter keeps the value from the last iteration; every iteration starts from the same
    // copy.
    state.counters["kept"] = cloud->GetPointCount();
  }
}
BENCHMARK(BM_RemoveOverlap)->Unit(benchmark::kMillisecond);

}  // namespace

// main is written out so the temporary folder is removed after all benchmarks run. The error_code
// overload makes a failed removal report through ec rather than throw.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  return 0;
}
