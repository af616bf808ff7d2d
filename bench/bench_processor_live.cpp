// The scan processor's set-up and live drawing:
//   Setup: start and load on the user-interface thread (mtx held), without the engine's own
//          init (the scripted engine answers at once); load of a project with 300 cached frames.
//   PreviewPass: one status-1 pass from a depth node to the drawn layer (conversion, grid
//          normals, their flip, the draw call), at 320 x 200 and 640 x 400. Run pinned:
//          taskset -c 0,1 bench_processor --benchmark_filter=Preview
//          (the geometry worker count follows the cores the run may use)
//   Open3DPreview: the same frame made a cloud with normals by Open3D (CreateFromDepthImage,
//          EstimateNormals over 9 nearest neighbours); the angle counters compare the normals
//          with ours on the smooth parts of the scene.
//   ScanningPass: one scanning pass with the scripted engine raising its refresh flags every
//          tenth pass; counters: draw calls per pass, live-frame draws per pass.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <memory>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/StandInEngine.h"
#include "scan/utils/QuenbyUtils.h"

#ifdef ORVANE_BENCH_OPEN3D
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#endif

namespace {

using Probe = KrProcessorProbe;

// A view that does what the real view's draw does with the data (one pass over the points
// into float arrays) and counts the calls.
class CountingView : public ScanViewPort {
 public:
  bool isInitialized() const override { return true; }
  void setDepthView(bool) override {}
  void setTouchEnable(bool) override {}
  void home() override {}
  void showBackgroundImage(const unsigned char*, int, int, int, bool) override {}
  void setCameraInfo(float, float, float, float, float, float) override {}
  void hideBackgroundImage() override {}
  void requestRedraw() override {}
  void setBackgroundImageColor(const osg::Vec4&) override {}
  osg::ref_ptr<osg::Geode> addGeode() override { return new osg::Geode; }
  void removeGeode(osg::ref_ptr<osg::Geode>) override {}
  void drawRIRPointCloud(osg::Geode* layer, const RIR::PointCloud* cloud, bool, bool) override {
    ++draws;
    if (layer == live) ++liveDraws;
    const int n = cloud->GetPointCount();
    coords.resize(3 * static_cast<size_t>(n));
    normals.resize(3 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const RIR::Vector3 p = cloud->GetPointCoord(i);
      coords[3 * i] = float(p.x), coords[3 * i + 1] = float(p.y), coords[3 * i + 2] = float(p.z);
      if (cloud->HasNormal()) {
        const RIR::Vector3 q = cloud->GetPointNormal(i);
        normals[3 * i] = float(q.x), normals[3 * i + 1] = float(q.y), normals[3 * i + 2] = float(q.z);
      }
    }
  }
  void drawRIRTriMesh(osg::Geode*, const RIR::TriMesh*, osg::Texture2D*, bool) override {}
  void drawMarks(osg::Geode*, const std::vector<RIR::Vector3>*) override {}
  void changeLayers(const std::function<void()>& change) override { change(); }
  void setModelMatrix(const osg::Matrixd&) override {}
  void showAxis(bool) override {}
  void showMessage(const std::vector<std::wstring>&) override {}
  void screenCapture(const std::string&, int) override {}

  long draws = 0, liveDraws = 0;
  osg::Geode* live = nullptr;
  std::vector<float> coords, normals;
};

// A processor in the preview with the simulated scanner's calibration at the given depth size.
struct LiveRig {
  explicit LiveRig(int width) : width(width), height(width * 400 / 640) {
    SIM::WriteCalibrationFiles(calibration.path().toStdString(), SIM::ScannerRig());
    QN::QuenbyUtils::sClipDistance = 1000;
    processor.bindViewPort(&view);
    processor.setImageSizes(width, height, width, height);
    Probe::setDepthSize(processor, width, height);
    Probe::setBackgroundEnabled(processor, false);
    processor.loadMatrixData(calibration.path().toStdString(), width, height);
    Probe::changeStatus(processor, KrProcessor::kPreview);
    view.live = Probe::layer(processor, "current");
    depth = pool.myMalloc(2 * width * height);
    depth->width = width;
    depth->height = height;
    depth->kind = 1;
    depth->size = 2 * static_cast<uint64_t>(width) * height;
    const std::vector<uint16_t>& d = Frame();
    std::memcpy(depth->data, d.data(), depth->size);
  }
  ~LiveRig() { pool.myFree(depth); }

  // Frame 0 of the turntable orbit seen by the simulated scanner at this size.
  const std::vector<uint16_t>& Frame() {
    if (!frame.empty()) return frame;
    SIM::ScannerRig rig;
    const double s = width / 640.0;
    rig.depth = SIM::Intrinsics{width, height, rig.depth.fx * s, rig.depth.fy * s,
                                rig.depth.cx * s, rig.depth.cy * s};
    const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();  // the renderer keeps a reference
    SIM::ScannerRenderer renderer(scene, rig);
    SIM::OrbitParams orbit;
    orbit.target = Eigen::Vector3d(0, 0, 30);
    SIM::FrameSet set;
    SIM::RenderOptions options;
    options.infrared = options.color = false;
    renderer.Render(SIM::MakeOrbit(orbit).At(0), 0, set, options);
    frame = set.depth;
    return frame;
  }

  int width, height;
  QTemporaryDir calibration;
  MemoryPool pool;
  CountingView view;
  KrProcessor processor{&pool};
  ChunkNode* depth = nullptr;
  std::vector<uint16_t> frame;
};

int AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

void BM_PreviewPass(benchmark::State& state) {
  LiveRig rig(static_cast<int>(state.range(0)));
  // As many geometry workers as cores the run may use (taskset): more only queue up.
  RIR::SetThreadCount(AllowedCores());
  for (auto _ : state) Probe::renderPreview(rig.processor, rig.depth);
  state.counters["points"] = static_cast<double>(rig.view.coords.size() / 3);
  state.counters["threads"] = RIR::GetThreadCount();
}
BENCHMARK(BM_PreviewPass)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVANE_BENCH_OPEN3D
void BM_Open3DPreview(benchmark::State& state) {
  LiveRig rig(static_cast<int>(state.range(0)));
  const QN::st_pl_matrix pl = Probe::calibration(rig.processor).pl;
  const open3d::camera::PinholeCameraIntrinsic k(rig.width, rig.height, pl.K[0], pl.K[4],
                                                 pl.K[2], pl.K[5]);
  open3d::geometry::Image image;
  image.Prepare(rig.width, rig.height, 1, 2);
  std::memcpy(image.data_.data(), rig.depth->data, rig.depth->size);
  std::shared_ptr<open3d::geometry::PointCloud> theirs;
  for (auto _ : state) {
    // Depth units of 0.1 mm; the same far limit as the processor's conversion.
    theirs = open3d::geometry::PointCloud::CreateFromDepthImage(image, k, Eigen::Matrix4d::Identity(),
                                                                10.0, 1000.0);
    theirs->EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(9));
  }

  // Angles against ours pixel by pixel where the 5 x 5 window is whole and without a step
  // of more than 1 % of the depth: the smooth parts.
  Probe::renderPreview(rig.processor, rig.depth);
  const std::vector<float>& ours = rig.view.normals;
  const std::vector<uint16_t>& d = rig.frame;
  const int w = rig.width, h = rig.height;
  std::vector<int> ourId(w * h, -1), theirId(w * h, -1);
  int n = 0, t = 0;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u)
      if (d[v * w + u] > 0 && d[v * w + u] * 0.1 <= 1000.0) theirId[v * w + u] = t++;
  // Our grid cloud lists its points column by column over the valid cells.
  for (int u = 0; u < w; ++u)
    for (int v = 0; v < h; ++v)
      if (d[v * w + u] > 0 && d[v * w + u] * 0.1 <= 1000.0) ourId[v * w + u] = n++;
  std::vector<double> angles;
  if (n == static_cast<int>(ours.size() / 3) && t == static_cast<int>(theirs->normals_.size())) {
    for (int v = 2; v < h - 2; ++v)
      for (int u = 2; u < w - 2; ++u) {
        const int z = d[v * w + u];
        bool smooth = z > 0;
        for (int dv = -2; dv <= 2 && smooth; ++dv)
          for (int du = -2; du <= 2 && smooth; ++du) {
            const int q = d[(v + dv) * w + u + du];
            smooth = q > 0 && std::abs(q - z) < z / 100;
          }
        if (!smooth || ourId[v * w + u] < 0) continue;
        const float* a = &ours[3 * ourId[v * w + u]];
        const Eigen::Vector3d& b = theirs->normals_[theirId[v * w + u]];
        const double c = std::abs(a[0] * b.x() + a[1] * b.y() + a[2] * b.z()) /
                         (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * b.norm() + 1e-12);
        angles.push_back(std::acos(std::min(1.0, c)) * 180.0 / M_PI);
      }
  }
  std::sort(angles.begin(), angles.end());
  auto at = [&](double q) {
    return angles.empty() ? -1.0 : angles[std::min(angles.size() - 1, size_t(q * angles.size()))];
  };
  double sum = 0;
  size_t within = 0;
  for (double a : angles) {
    sum += a;
    within += a <= 10.0;
  }
  state.counters["compared"] = static_cast<double>(angles.size());
  state.counters["angle_mean"] = angles.empty() ? -1 : sum / angles.size();
  state.counters["angle_p50"] = at(0.5);
  state.counters["angle_p95"] = at(0.95);
  state.counters["within10deg"] = angles.empty() ? -1 : double(within) / angles.size();
}
BENCHMARK(BM_Open3DPreview)->Arg(320)->Arg(640)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

RIR::PointCloud* GridCloud(int width, int height, double z) {
  auto* cloud = new RIR::PointCloud(true, false, false);
  for (int v = 0; v < height; ++v)
    for (int u = 0; u < width; ++u)
      cloud->InsertPoint(RIR::Vector3(u - width / 2, v - height / 2, z), RIR::Vector3(0, 0, -1));
  return cloud;
}

void BM_ScanningPass(benchmark::State& state) {
  LiveRig rig(640);
  auto* engine = new StandInEngine;
  engine->processing = true;
  engine->frameReady = true;
  engine->lastCloud.reset(GridCloud(320, 200, 600));  // a sampled live frame
  engine->lastPose.InitIdentityTransform();
  engine->previewCache.reset(GridCloud(400, 250, 610));
  engine->pendPreview.reset(GridCloud(200, 150, 605));
  Probe::installEngine(rig.processor, engine);
  Probe::changeStatus(rig.processor, KrProcessor::kScanReady);
  Probe::changeStatus(rig.processor, KrProcessor::kScanning);
  rig.view.live = Probe::layer(rig.processor, "current");
  Probe::setFeeding(rig.processor, true);
  long passes = 0;
  rig.view.draws = rig.view.liveDraws = 0;
  for (auto _ : state) {
    if (passes % 10 == 0) engine->previewRefreshFlag = engine->pendingPreviewFlag = true;
    Probe::runStatusWork(rig.processor);
    ++passes;
  }
  state.counters["draws_per_pass"] = double(rig.view.draws) / passes;
  state.counters["live_draws_per_pass"] = double(rig.view.liveDraws) / passes;
}
BENCHMARK(BM_ScanningPass)->Unit(benchmark::kMicrosecond)->UseRealTime();

// start and load with the scripted engine: the processor's own set-up work under mtx.
struct SetupRig {
  SetupRig() : oldHome(qgetenv("HOME")) {
    qputenv("HOME", home.path().toUtf8());
    processor.setParameterSaver([](const QString& folder) {
      SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    });
    processor.setEngineFactory([] { return new StandInEngine; });
  }
  ~SetupRig() { qputenv("HOME", oldHome); }
  static QMap<QString, QString> Params(const QString& name) {
    return {{"mid", name},       {"method", "0"},        {"texture", "1"},  {"zmax", "8000"},
            {"width", "640"},    {"height", "400"},      {"ir_width", "640"},
            {"ir_height", "400"}, {"accuracy_type", "0"}, {"model", ""}};
  }
  QTemporaryDir home;
  QByteArray oldHome;
  MemoryPool pool;
  KrProcessor processor{&pool};
};

void BM_Start(benchmark::State& state) {
  SetupRig rig;
  int i = 0;
  for (auto _ : state) rig.processor.start(SetupRig::Params("p" + QString::number(i++)));
}
BENCHMARK(BM_Start)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Load300CachedFrames(benchmark::State& state) {
  SetupRig rig;
  KrModel* model = rig.processor.start(SetupRig::Params("cached"));
  const QString path = model->folder + "/cached.tzprj";
  const std::string cache = model->folder.toStdString() + "/cache";
  QDir().mkpath(QString::fromStdString(cache));
  // 300 frames in 5 fragments, each with its depth, info and image file.
  for (int f = 0; f < 300; ++f)
    for (const char* ext : {"dph", "inf", "img"}) {
      char name[64];
      std::snprintf(name, sizeof name, "/frame_%03d_%04d.%s", f / 60, f % 60, ext);
      std::ofstream(cache + name) << "x";
    }
  rig.processor.restart();
  const auto scanner = QMap<QString, QString>{
      {"zmax", "8000"}, {"width", "640"}, {"height", "400"}, {"ir_width", "640"}, {"ir_height", "400"}};
  for (auto _ : state) rig.processor.load(path, scanner);
}
BENCHMARK(BM_Load300CachedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
