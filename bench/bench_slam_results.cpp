// The engine's exports, undo and commit:
//  - export of a 1,000,000-point coloured cloud as binary PLY and of a 500,000-triangle textured
//    mesh as OBJ with MTL and JPEG, beside Open3D's writers on the same data;
//  - an undo or redo step with the previews the next redraw rebuilds, on a fusion of 10
//    fragments of the simulated 640 x 400 orbit;
//  - a commit that drops 3000 cached frames with their cache files.
// Run it as the scanner host would: `taskset -c 0,1 ./bench_slam_results | grep -v '^QN '`.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SlamOrbit.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"

#ifdef ORVANE_WITH_OPEN3D
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Probe = QN::SLAMManagerResultProbe;
// The text handed to every export call as its comment argument.
const char* kComment = "created by brennic 3D";

// Wall time from a to b in seconds; steady_clock never goes backwards, so the result is never
// negative.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A fresh directory under the system temp path, removed with everything in it when the object
// dies. The error_code overload keeps the destructor from throwing. mkdtemp rewrites the XXXXXX in
// place, which is why the pattern is a mutable string.
struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = fs::temp_directory_path().string() + "/bench_slam_results_XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// ---- Export ----

// A wavy sheet of 1000 x 1000 coloured points with normals.
RIR::PointCloud* MillionPointCloud() {
  // Returned as a raw pointer the caller takes over; the Open3D benchmark wraps it in a
  // unique_ptr.
  auto* cloud = new RIR::PointCloud();
  cloud->SetHasNormal(true);
  cloud->SetHasColor(true);
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) {
      // Points lie 0.2 apart, so the sheet spans 0 to 199.8 in x and y, and z waves along x with
      // amplitude 5. Red follows x and green follows y: point (500, 250) gets colour (0.5, 0.25,
      // 0.5).
      const int i = cloud->InsertPoint(RIR::Vector3(x * 0.2, y * 0.2, std::sin(x * 0.01) * 5),
                                       RIR::Vector3(0, 0, 1));
      cloud->SetPointColor(i, RIR::Vector3(x / 1000.0, y / 1000.0, 0.5));
    }
  return cloud;
}

// 501 x 501 = 251,001 vertices, so 500 x 500 cells, each split into two triangles.
constexpr int kGrid = 501;  // 2 x 500 x 500 = 500,000 triangles
constexpr int kTexture = 2048;

RIR::TriMesh* HalfMillionTriangleMesh() {
  auto* mesh = new RIR::TriMesh(true, false, false);
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) {
      // Vertices lie 0.4 apart, and this wave runs along y rather than x as in the cloud.
      const int v = mesh->InsertVertex(RIR::Vector3(x * 0.4, y * 0.4, std::sin(y * 0.02) * 5));
      mesh->SetVertexColor(v, RIR::Vector3(0.8, 0.6, 0.4));
    }
  for (int y = 0; y + 1 < kGrid; ++y)
    for (int x = 0; x + 1 < kGrid; ++x) {
      // a is the cell's lower-left vertex in row-major order. For x=2, y=1, a=503, giving
      // triangles (503, 504, 1005) and (503, 1005, 1004), which share the diagonal from a to
      // a+kGrid+1.
      const int a = y * kGrid + x;
      mesh->InsertTriangle(a, a + 1, a + kGrid + 1);
      mesh->InsertTriangle(a, a + kGrid + 1, a + kGrid);
    }
  return mesh;
}

// Per-face texture coordinates (6 a face) mapping the sheet onto the image.
std::vector<double>* SheetUVs(const RIR::TriMesh& mesh) {
  auto* uvs = new std::vector<double>();
  // Six doubles per triangle: a u and a v for each of its three corners.
  uvs->reserve(6 * static_cast<size_t>(mesh.GetTriangleCount()));
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int v : ids) {
      // u is the vertex's column over 500 and v its row over 500, so both lie in [0, 1]. Vertex
      // 1005 is column 3, row 2, giving (0.006, 0.004).
      uvs->push_back(static_cast<double>(v % kGrid) / (kGrid - 1));
      uvs->push_back(static_cast<double>(v / kGrid) / (kGrid - 1));
    }
  }
  return uvs;
}

RIR::ImageInfo* TextureImage() {
  auto* image = new RIR::ImageInfo();
  image->width = image->height = kTexture;
  // Square and row-major, one Color4 per pixel.
  image->pixels.resize(static_cast<size_t>(kTexture) * kTexture);
  for (int y = 0; y < kTexture; ++y)
    for (int x = 0; x < kTexture; ++x)
      image->pixels[static_cast<size_t>(y) * kTexture + x] =
          RIR::Color4(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128, 255);
  return image;
}

void BM_ExportCloudPly(benchmark::State& state) {
  // The directory and engine are built once, outside the timed loop, so each pass rewrites the
  // same scan.ply.
  TempDir dir;
  QN::SLAMManager engine;
  Probe::setFinalCloud(engine, MillionPointCloud());
  for (auto _ : state) engine.exportPointCloud(dir.path, "scan", "ply", kComment);
  // Read after the loop from the last file written, in decimal megabytes.
  state.counters["MB"] = fs::file_size(dir.path + "/scan.ply") / 1e6;
}
BENCHMARK(BM_ExportCloudPly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportTexturedMeshObj(benchmark::State& state) {
  TempDir dir;
  QN::SLAMManager engine;
  RIR::TriMesh* mesh = HalfMillionTriangleMesh();
  Probe::setFinalMesh(engine, mesh);
  // The UVs are built from the same mesh handed to the engine, so they follow its triangle order.
  // The mesh is read again below for the triangle count.
  Probe::setTexture(engine, TextureImage(), SheetUVs(*mesh));
  for (auto _ : state) {
    // Rebuilt each pass, so whatever the call does to the name does not carry into the next pass.
    std::string name = "scan";
    engine.exportMeshWithSuffix(dir.path, name, "obj", true, kComment);
  }
  state.counters["triangles"] = mesh->GetTriangleCount();
  // Counts only the OBJ and JPEG under the suffixed name scan_tex; the MTL file is left out.
  state.counters["MB"] = (fs::file_size(dir.path + "/scan_tex.obj") +
                          fs::file_size(dir.path + "/scan_tex.jpg")) /
                         1e6;
}
BENCHMARK(BM_ExportTexturedMeshObj)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_WITH_OPEN3D
void BM_ExportCloudPlyOpen3D(benchmark::State& state) {
  // The same cloud the engine benchmark writes, copied into Open3D's vectors before timing starts.
  std::unique_ptr<RIR::PointCloud> cloud(MillionPointCloud());
  open3d::geometry::PointCloud o3d;
  for (int i = 0; i < cloud->GetPointCount(); ++i) {
    const RIR::Vector3 p = cloud->GetPointCoord(i), n = cloud->GetPointNormal(i),
                       c = cloud->GetPointColor(i);
    o3d.points_.emplace_back(p[0], p[1], p[2]);
    o3d.normals_.emplace_back(n[0], n[1], n[2]);
    o3d.colors_.emplace_back(c[0], c[1], c[2]);
  }
  TempDir dir;
  const std::string path = dir.path + "/scan.ply";
  // Open3D picks the format from the .ply extension.
  for (auto _ : state) open3d::io::WritePointCloud(path, o3d);
  state.counters["MB"] = fs::file_size(path) / 1e6;
}
BENCHMARK(BM_ExportCloudPlyOpen3D)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportTexturedMeshObjOpen3D(benchmark::State& state) {
  std::unique_ptr<RIR::TriMesh> mesh(HalfMillionTriangleMesh());
  std::unique_ptr<std::vector<double>> uvs(SheetUVs(*mesh));
  open3d::geometry::TriangleMesh o3d;
  for (int v = 0; v < mesh->GetVertexCount(); ++v) {
    const RIR::Vector3 p = mesh->GetVertexCoord(v);
    o3d.vertices_.emplace_back(p[0], p[1], p[2]);
  }
  for (int t = 0; t < mesh->GetTriangleCount(); ++t) {
    int ids[3];
    mesh->GetTriangleVertexIds(t, ids);
    o3d.triangles_.emplace_back(ids[0], ids[1], ids[2]);
    for (int k = 0; k < 3; ++k)
      o3d.triangle_uvs_.emplace_back((*uvs)[6 * t + 2 * k], (*uvs)[6 * t + 2 * k + 1]);
  }
  // Every triangle uses material 0, the single texture pushed below.
  o3d.triangle_material_ids_.assign(o3d.triangles_.size(), 0);
  open3d::geometry::Image image;
  // Three one-byte channels with no alpha, unlike the engine's four-channel Color4 image.
  image.Prepare(kTexture, kTexture, 3, 1);
  for (int y = 0; y < kTexture; ++y)
    for (int x = 0; x < kTexture; ++x) {
      uint8_t* p = image.PointerAt<uint8_t>(x, y, 0);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 128;
    }
  o3d.textures_.push_back(image);
  TempDir dir;
  const std::string path = dir.path + "/scan.obj";
  for (auto _ : state) open3d::io::WriteTriangleMesh(path, o3d);
  std::uintmax_t bytes = 0;
  // Sums every file in the directory, whatever names the writer gave them.
  for (const auto& entry : fs::directory_iterator(dir.path)) bytes += entry.file_size();
  state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_ExportTexturedMeshObjOpen3D)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---- Undo, redo and commit ----

// An engine with one optimised fusion of the orbit's 40 frames in 10 fragments of 4.
struct UndoScene {
  // Member order matters: dir is built before engine, which init points at it, and is destroyed
  // after it.
  TempDir dir;
  QN::SLAMManager engine;
  QN::Fusion* fusion = nullptr;
  int fragmentPoints = 0;

  UndoScene() {
    // Static, so the 40 rendered frames are built once and shared by every UndoScene.
    static const benchslam::OrbitFrames orbit(40);
    engine.init(dir.path.c_str(), QN::ParamParser());
    engine.setPlMatrix(orbit.records.pl);
    {
      std::unique_ptr<RIR::PointCloud> first(orbit.Cloud(0));
      // The first frame is only needed for prepare and is freed at the end of this block.
      Probe::prepare(engine, first.get());
    }
    // With at most 4 frames per fragment, the 40 frames make the 10 fragments.
    Probe::setMaxFragmentSize(engine, 4);
    fusion = engine.createFusion(0, false);
    for (int i = 0; i < 40; ++i) {
      RIR::PointCloud* cloud = orbit.Cloud(i);
      RIR::RegistrateDepthSeqs::DepthParm parm;
      // On false the cloud is deleted here; on true it is not.
      if (!fusion->addDepthFrame(i, cloud, &parm, orbit.frames[i].depth.data(), nullptr, 0, 0,
                                 true))
        delete cloud;
    }
    // Polls every 5 ms until the fusion has registered as many frames as were handed in. Only then
    // are the state check and optimisation run.
    while (fusion->GetRawRegFrameCount() < fusion->getInputCount())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fusion->checkProcessState();
    fusion->optimize(true);
    engine.process();  // fuses the optimised preview into the cache
    std::unique_ptr<RIR::PointCloud> f0(fusion->GetFragment(0, false));
    // GetFragment hands back an owned cloud or null; null counts as 0 points.
    fragmentPoints = f0 ? f0->GetPointCount() : 0;
  }
  // What the scan processor redraws after a step.
  void Redraw() {
    // Both results are discarded; the cost measured is the rebuild.
    engine.getPreviewCache(false);
    engine.getPendPreview();
  }
};

void BM_UndoRedoStep(benchmark::State& state) {
  UndoScene scene;
  const int fragments = scene.fusion->GetFragmentCount();
  double undo = 0, redo = 0, worst = 0;
  int steps = 0;
  for (auto _ : state) {
    // Each iteration opens a fresh undo session and zeroes the totals, so the counters report the
    // last iteration only.
    scene.engine.rollbackStart();
    undo = redo = worst = 0;
    steps = 0;
    // Down to one fragment and back: hiding the last would make the fusion invalid.
    for (int k = 1; k < fragments; ++k) {
      const auto t0 = Clock::now();
      // With 10 fragments this makes 9 undo steps, then 9 redo steps below.
      scene.engine.rollbackOneFragment();
      scene.Redraw();
      const double dt = Seconds(t0, Clock::now());
      undo += dt;
      worst = std::max(worst, dt);
      ++steps;
    }
    // Same count as the undo loop, so dividing the redo total by steps gives a true mean.
    for (int k = 1; k < fragments; ++k) {
      const auto t0 = Clock::now();
      scene.engine.recoverOneFragment();
      scene.Redraw();
      const double dt = Seconds(t0, Clock::now());
      redo += dt;
      worst = std::max(worst, dt);
    }
  }
  state.counters["fragments"] = fragments;
  state.counters["fragment_points"] = scene.fragmentPoints;
  // The guard gives 0 when there are fewer than two fragments and no step ran.
  state.counters["undo_step_mean_ms"] = steps > 0 ? 1e3 * undo / steps : 0;
  state.counters["redo_step_mean_ms"] = steps > 0 ? 1e3 * redo / steps : 0;
  state.counters["step_max_ms"] = 1e3 * worst;
}
BENCHMARK(BM_UndoRedoStep)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// A fusion hidden by undo whose store holds 3000 cached frames (depth, info and colour files):
// the commit drops them all and removes the fusion.
void BM_CommitDropping3000Frames(benchmark::State& state) {
  // One frame is enough: its depth is written for all 3000 cache entries.
  static const benchslam::OrbitFrames orbit(1);
  constexpr int kFrames = 3000;
  double seconds = 0;
  int filesLeft = 0;
  for (auto _ : state) {
    // Setup is kept out of the library's timing; commit_s comes from the explicit clock around
    // rollbackEnd alone.
    state.PauseTiming();
    TempDir dir;
    QN::SLAMManager engine;
    engine.init(dir.path.c_str(), QN::ParamParser());
    engine.setPlMatrix(orbit.records.pl);
    {
      std::unique_ptr<RIR::PointCloud> first(orbit.Cloud(0));
      Probe::prepare(engine, first.get());
    }
    QN::Fusion* fusion = engine.createFusion(0, false);
    const std::string cache = dir.path + "/cache";
    for (int i = 0; i < kFrames; ++i) {
      QN::SLAMFrameFiles files;
      // Fusion 0, frame index i, and one of three extensions per file.
      files.depthPath = cache + "/" + QN::Fusion::cacheFileName(0, i, ".dph");
      files.infoPath = cache + "/" + QN::Fusion::cacheFileName(0, i, ".inf");
      files.imagePath = cache + "/" + QN::Fusion::cacheFileName(0, i, ".img");
      QN::FileUtils::SaveShortData(files.depthPath.c_str(), orbit.frames[0].depth.data(),
                                   static_cast<int>(orbit.frames[0].depth.size()));
      QN::SLAMFrameFiles::Info info;
      info.pose.InitIdentityTransform();
      info.Serialize(files.infoPath.c_str());
      // The colour file gets four bytes of text rather than an image.
      std::ofstream(files.imagePath) << "jpeg";
      fusion->setFrameFiles(i, files);
    }
    engine.rollbackStart();
    // Hides the fusion's only fragment, so the commit that follows removes the fusion.
    engine.rollbackOneFragment();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    engine.rollbackEnd();
    seconds = Seconds(t0, Clock::now());
    state.PauseTiming();
    // Counts the entries left in the cache directory, with timing paused; a default-built
    // directory_iterator is the end.
    filesLeft = static_cast<int>(std::distance(fs::directory_iterator(cache), {}));
    state.ResumeTiming();
  }
  state.counters["commit_s"] = seconds;
  state.counters["cache_files_left"] = filesLeft;
}
// One iteration, since each pass writes 9000 files during setup.
BENCHMARK(BM_CommitDropping3000Frames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Runs every benchmark registered in this file.
BENCHMARK_MAIN();
