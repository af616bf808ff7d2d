// 3D view figures: idle frames, redraw latency, frame time and lock hold with a large cloud,
// preview updates, and model loading split into the reader's and the view's share.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/modelio/ModelParser.h"
#include "view3d/QNGLWidget.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times every paintGL: the whole of it runs under viewMutex.
class TimedWidget : public osgQt::QNGLWidget {
 public:
  int paints = 0;
  double lastPaintSeconds = 0;
  double maxPaintSeconds = 0;

 protected:
  void paintGL() override {
    const auto start = Clock::now();
    osgQt::QNGLWidget::paintGL();
    lastPaintSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    maxPaintSeconds = std::max(maxPaintSeconds, lastPaintSeconds);
    ++paints;
  }
};

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (t.elapsed() < ms);
}

std::unique_ptr<TimedWidget> shownWidget(int w, int h) {
  auto widget = std::make_unique<TimedWidget>();
  widget->resize(w, h);
  widget->show();
  widget->grabFramebuffer();
  pump(100);
  return widget;
}

RIR::PointCloud* syntheticCloud(int n) {
  std::vector<RIR::Vector3f> coords(n), normals(n);
  std::vector<RIR::Color4> colors(n);
  const int side = int(std::sqrt(double(n))) + 1;
  for (int i = 0; i < n; ++i) {
    coords[i] = RIR::Vector3f(float(i % side), float(i / side), 400.0f);
    normals[i] = RIR::Vector3f(0, 0, -1);
    colors[i] = RIR::Color4(i & 255, (i >> 8) & 255, 128, 255);
  }
  return new RIR::PointCloud(coords, &normals, &colors, nullptr, nullptr, 0, 0);
}

// Paints over 2 s with nothing asking for a frame, then the delay of a worker's redraw.
void BM_IdleAndRedrawLatency(benchmark::State& state) {
  auto widget = shownWidget(640, 480);
  for (auto _ : state) {
    const int before = widget->paints;
    pump(2000);
    state.counters["idle_paints_2s"] = widget->paints - before;
    const int start = widget->paints;
    const auto asked = Clock::now();
    std::thread([&] { widget->requestRedraw(); }).join();
    while (widget->paints == start &&
           Clock::now() - asked < std::chrono::seconds(1)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["redraw_latency_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  }
}
BENCHMARK(BM_IdleAndRedrawLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// One frame of a 300,000-point cloud in a plain geode; paintGL's time is its lock hold.
void BM_Frame300k(benchmark::State& state) {
  auto widget = shownWidget(1280, 720);
  std::unique_ptr<RIR::PointCloud> cloud(syntheticCloud(300000));
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  widget->drawRIRPointCloud(geode, cloud.get(), true, false);
  widget->home();
  widget->grabFramebuffer();  // first upload outside the measurement
  double total = 0;
  for (auto _ : state) {
    widget->update();
    const auto start = Clock::now();
    widget->repaint();
    QCoreApplication::processEvents();
    total += widget->lastPaintSeconds;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["paintGL_lock_ms"] = 1e3 * total / state.iterations();
}
BENCHMARK(BM_Frame300k)->UseManualTime()->Unit(benchmark::kMillisecond);

// drawRIRPointCloud with normals and colours: the whole call holds viewMutex.
void BM_DrawRIRPointCloud(benchmark::State& state) {
  auto widget = shownWidget(320, 240);
  std::unique_ptr<RIR::PointCloud> cloud(syntheticCloud(int(state.range(0))));
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  for (auto _ : state) widget->drawRIRPointCloud(geode, cloud.get(), true, true);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawRIRPointCloud)->Arg(100000)->Arg(300000)->Arg(500000)->Unit(benchmark::kMillisecond);

// How long drawRIRPointCloud holds viewMutex: a worker redraws the cloud without pause while
// this thread, standing in for paintGL, takes the lock; the longest wait bounds the hold.
void BM_DrawRIRPointCloudLockHold(benchmark::State& state) {
  auto widget = shownWidget(320, 240);
  std::unique_ptr<RIR::PointCloud> cloud(syntheticCloud(int(state.range(0))));
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  std::atomic<bool> stop{false};
  std::atomic<int> draws{0};
  std::thread worker([&] {
    while (!stop) {
      widget->drawRIRPointCloud(geode, cloud.get(), true, true);
      ++draws;
    }
  });
  double worst = 0, total = 0;
  long takes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    { std::lock_guard<std::mutex> lock(widget->getViewMutex()); }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    worst = std::max(worst, ms);
    total += ms;
    ++takes;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  stop = true;
  worker.join();
  QCoreApplication::processEvents();
  state.counters["max_wait_ms"] = worst;
  state.counters["mean_wait_ms"] = total / takes;
  state.counters["draws"] = draws.load();
}
BENCHMARK(BM_DrawRIRPointCloudLockHold)->Arg(100000)->Arg(300000)->Arg(500000)->Iterations(2000);

// The floor: the same bytes (positions, normals, float colours) copied into sized arrays.
void BM_MemcpyFloor(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<float> src3(3 * n, 1.0f), dst3a(3 * n), dst3b(3 * n);
  std::vector<float> src4(4 * n, 1.0f), dst4(4 * n);
  for (auto _ : state) {
    std::memcpy(dst3a.data(), src3.data(), 12 * n);
    std::memcpy(dst3b.data(), src3.data(), 12 * n);
    std::memcpy(dst4.data(), src4.data(), 16 * n);
    benchmark::DoNotOptimize(dst4.data());
  }
}
BENCHMARK(BM_MemcpyFloor)->Arg(100000)->Arg(300000)->Arg(500000)->Unit(benchmark::kMillisecond);

tz::Pointcloud deviceRecord(int w, int h) {
  tz::Pointcloud cloud;
  cloud.resize(w * h, w * h, w * h);
  for (int i = 0; i < w * h; ++i) {
    cloud.points()[i] = {float(i % w), float(i / w), 400.0f};
    cloud.texcoords()[i] = {(i % w + 0.5f) / w, (i / w + 0.5f) / h};
    cloud.normals()[i] = {0, 0, -1};
  }
  return cloud;
}

// updateNode of a 640 x 400 record with colours from a 640 x 400 frame.
void BM_UpdateNode640x400(benchmark::State& state) {
  auto widget = shownWidget(320, 240);
  const tz::Pointcloud cloud = deviceRecord(640, 400);
  std::vector<unsigned char> frame(640 * 400 * 3, 90);
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* geom = geode->getDrawable(0)->asGeometry();
  for (auto _ : state) widget->updateNode(geom, cloud, frame.data(), 640, 400);
}
BENCHMARK(BM_UpdateNode640x400)->Unit(benchmark::kMillisecond);

// show3dModelData while a frame holds the lock: the worst call must not wait.
void BM_Show3dModelDataWhileLocked(benchmark::State& state) {
  auto widget = shownWidget(320, 240);
  const tz::Pointcloud cloud = deviceRecord(64, 40);
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* geom = geode->getDrawable(0)->asGeometry();
  std::promise<void> locked, release;
  std::thread holder([&] {
    std::lock_guard<std::mutex> lock(widget->getViewMutex());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  double worst = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    widget->show3dModelData(geom, cloud, nullptr);
    worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  release.set_value();
  holder.join();
  QCoreApplication::processEvents();
  state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_Show3dModelDataWhileLocked)->Unit(benchmark::kMicrosecond);

// A 1,000,000-triangle textured PLY (binary, corner texture coordinates): the reader alone,
// then the whole drawModel; the view's share is the difference.
struct BigPly {
  QTemporaryDir dir;
  std::string path;
  BigPly() {
    const int side = 708;  // 2 * 708 * 708 triangles, cut at 1,000,000
    RIR::TriMesh mesh(false, false, true);
    for (int j = 0; j <= side; ++j) {
      for (int i = 0; i <= side; ++i) mesh.InsertVertex(RIR::Vector3(i, j, 0.01 * ((i * j) % 7)));
    }
    for (int j = 0; j < side && mesh.GetTriangleCount() < 1000000; ++j) {
      for (int i = 0; i < side && mesh.GetTriangleCount() < 1000000; ++i) {
        const int a = j * (side + 1) + i;
        mesh.InsertTriangle(a, a + 1, a + side + 2);
        mesh.InsertTriangle(a, a + side + 2, a + side + 1);
      }
    }
    for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
      for (int k = 0; k < 3; ++k) mesh.SetTriangleTexcoord(t, k, RIR::Vector3(k * 0.5, 0.5, 0));
    }
    path = QDir(dir.path()).filePath("big.ply").toStdString();
    QImage texture(256, 256, QImage::Format_RGB888);
    texture.fill(Qt::darkCyan);
    texture.save(QDir(dir.path()).filePath("big.png"));
    QN::ModelParser::ExportTriMesh2Ply(&mesh, path.c_str(), "big.png", nullptr, false, true,
                                       "bench");
  }
};

void BM_DrawModelMillionTriangles(benchmark::State& state) {
  auto widget = shownWidget(320, 240);
  static BigPly* ply = nullptr;
  if (!ply) ply = new BigPly;
  double readerSeconds = 0, totalSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string texture;
    std::unique_ptr<RIR::TriMesh> mesh(QN::ModelParser::ImportTriMeshPly(ply->path.c_str(), &texture));
    readerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    int dataType = 0, colorInfo = 0;
    osg::ref_ptr<osg::Geode> geode = widget->drawModel(ply->path, dataType, colorInfo);
    totalSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    widget->removeGeode(geode);
    state.counters["colorInfo"] = colorInfo;
    state.counters["triangles"] = mesh ? mesh->GetTriangleCount() : 0;
  }
  state.counters["reader_ms"] = 1e3 * readerSeconds / state.iterations();
  state.counters["view_ms"] = 1e3 * (totalSeconds - readerSeconds) / state.iterations();
}
BENCHMARK(BM_DrawModelMillionTriangles)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
