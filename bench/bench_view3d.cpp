// 3D view figures: idle frames, redraw latency, frame time and lock hold with a large cloud,
// preview updates, model loading split into the reader's and the view's share, the colour
// background stream, HUD text, the preview capture and the vertex projection.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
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
#include "view3d/QNCaptureOperation.h"
#include "view3d/QNGLWidget.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <osg/ShapeDrawable>

// Allocations made by the calling thread (the background stream must make none per frame).
namespace {
thread_local long tAllocations = 0;
}
void* operator new(size_t size) {
  ++tAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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

// A 640 x 480 RGB colour stream at 30 frames a second from a device thread while the GUI thread
// draws: the time of each showBackgroundImage (lock waits included) and the allocations it
// makes on its thread at a fixed size, beside a plain memcpy of the same frame.
void BM_BackgroundStream640x480(benchmark::State& state) {
  auto widget = shownWidget(1280, 720);
  widget->setCameraInfo(500, 320, 500, 240, 640, 480);
  std::vector<unsigned char> frame(640 * 480 * 3, 128), copy(frame.size());
  widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);  // buffer and quad made
  widget->grabFramebuffer();                                            // texture made
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    double worst = 0, total = 0;
    long calls = 0, allocations = 0;
    std::thread device([&] {
      auto next = Clock::now();
      for (int n = 0; n < 60; ++n) {
        std::fill(frame.begin(), frame.end(), static_cast<unsigned char>(n));
        const long before = tAllocations;
        const auto start = Clock::now();
        widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        allocations += tAllocations - before;
        worst = std::max(worst, ms);
        total += ms;
        ++calls;
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
      stop = true;
    });
    const int paints = widget->paints;
    double paintMax = 0;
    while (!stop) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      paintMax = std::max(paintMax, widget->lastPaintSeconds);
    }
    device.join();
    state.counters["call_max_ms"] = worst;
    state.counters["call_mean_ms"] = total / calls;
    state.counters["allocations_per_frame"] = double(allocations) / calls;
    state.counters["frames_drawn"] = widget->paints - paints;
    state.counters["paint_max_ms"] = 1e3 * paintMax;
    const auto start = Clock::now();
    for (int k = 0; k < 100; ++k) {
      std::memcpy(copy.data(), frame.data(), frame.size());
      benchmark::DoNotOptimize(copy.data());
    }
    state.counters["memcpy_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 100;
  }
}
BENCHMARK(BM_BackgroundStream640x480)->Iterations(1)->Unit(benchmark::kMillisecond);

// How long showBackgroundImage holds viewMutex: the device thread sends 640 x 480 frames without
// pause while this thread, standing in for paintGL, takes the lock; the longest wait bounds it.
void BM_BackgroundLockHold(benchmark::State& state) {
  auto widget = shownWidget(640, 480);
  widget->setCameraInfo(500, 320, 500, 240, 640, 480);
  std::vector<unsigned char> frame(640 * 480 * 3, 77);
  widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread device([&] {
    while (!stop) {
      widget->showBackgroundImage(frame.data(), 640, 480, GL_RGB, false);
      ++sent;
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
  device.join();
  QCoreApplication::processEvents();
  state.counters["max_wait_ms"] = worst;
  state.counters["mean_wait_ms"] = total / takes;
  state.counters["frames"] = sent.load();
}
BENCHMARK(BM_BackgroundLockHold)->Iterations(2000);

// showMessage with three lines (glyphs already made by the first call).
void BM_ShowMessage3Lines(benchmark::State& state) {
  auto widget = shownWidget(640, 480);
  std::vector<std::wstring> lines = {L"Frame count = 0", L"Too few points", L"\u8bf7\u4fdd\u6301\u8bbe\u5907\u7a33\u5b9a"};
  widget->showMessage(lines, 0, 0, 0);
  int n = 0;
  for (auto _ : state) {
    lines[0] = L"Frame count = " + std::to_wstring(++n);
    widget->showMessage(lines, 0, 0, 0);
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_ShowMessage3Lines)->Unit(benchmark::kMicrosecond);

// The preview capture of a 1280 x 720 view at limit 400, from the end of the frame to the
// written file: a frame with the capture armed minus one without, split into the read-back
// (the rest), the operation's resize, flip and colour swap, and the JPEG write, beside
// cv::imwrite of the same 400 x 225 picture alone.
void BM_Capture1280x720(benchmark::State& state) {
  auto widget = shownWidget(1280, 720);
  std::unique_ptr<RIR::PointCloud> cloud(syntheticCloud(300000));
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  widget->drawRIRPointCloud(geode, cloud.get(), true, false);
  widget->home();
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("preview.jpg").toStdString();
  auto paintOnce = [&] {
    widget->update();
    widget->repaint();
    QCoreApplication::processEvents();
    return widget->lastPaintSeconds;
  };
  // The frame waits for the rasteriser in both cases, so the difference is the capture alone
  // (a read-back would otherwise also wait for the drawing that the frame leaves running).
  struct Finish : public osg::Camera::DrawCallback {
    void operator()(osg::RenderInfo&) const override { glFinish(); }
  };
  widget->getViewer()->getCamera()->setFinalDrawCallback(new Finish);
  paintOnce();
  double with = 0, without = 0;
  for (auto _ : state) {
    without += paintOnce();
    widget->screenCapture(path, 400);
    with += paintOnce();
  }
  const double n = double(state.iterations());
  // The operation alone on a read-back image, and the writer alone on its picture.
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(1280, 720, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
  std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 90);
  osg::ref_ptr<osgQt::QNCaptureOperation> op = new osgQt::QNCaptureOperation(path, 400);
  const cv::Mat picture = cv::imread(path);
  double opSeconds = 0, writeSeconds = 0;
  for (int k = 0; k < 20; ++k) {
    auto start = Clock::now();
    (*op)(*image, 0);
    opSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    cv::imwrite(path, picture);
    writeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double captureMs = 1e3 * (with - without) / n;
  state.counters["capture_ms"] = captureMs;
  state.counters["operation_ms"] = 1e3 * opSeconds / 20;
  state.counters["readback_ms"] = captureMs - 1e3 * opSeconds / 20;
  state.counters["resize_flip_ms"] = 1e3 * (opSeconds - writeSeconds) / 20;
  state.counters["imwrite_400x225_ms"] = 1e3 * writeSeconds / 20;
  state.counters["frame_without_ms"] = 1e3 * without / n;
}
BENCHMARK(BM_Capture1280x720)->Iterations(20)->Unit(benchmark::kMillisecond);

// 500,000 vertices in front of the camera, spread over a 1280 x 720 window.
osg::ref_ptr<osg::Geometry> projectionCloud(osgQt::QNGLWidget& widget) {
  osg::ref_ptr<osg::Geode> geode = widget.addGeode();
  osg::Geometry* geom = geode->getDrawable(0)->asGeometry();
  auto* v = static_cast<osg::Vec3Array*>(geom->getVertexArray());
  v->resize(500000);
  for (int i = 0; i < 500000; ++i) {
    // In 64 bits: i * 104729 passes the int range from i = 20,506 on.
    const int64_t k = i;
    const float x = float((k * 7919) % 1000) - 500, y = float((k * 104729) % 560) - 280;
    (*v)[i].set(x, y, 900 + float(i % 200));  // camera coordinates: z forward
  }
  widget.setDepthView(true);
  widget.home();
  widget.grabFramebuffer();
  return geom;
}

void BM_ProjectGeometry500k(benchmark::State& state) {
  auto widget = shownWidget(1280, 720);
  osg::ref_ptr<osg::Geometry> geom = projectionCloud(*widget);
  cv::Mat indices;
  for (auto _ : state) widget->projectGeometry2Window(geom, indices);
  state.counters["hit_pixels"] = cv::countNonZero(indices != -1);
}
BENCHMARK(BM_ProjectGeometry500k)->Unit(benchmark::kMillisecond);

// The floor: the same matrix applied to every vertex with osg's own arithmetic, keeping the
// nearest byte per pixel, and nothing else.
void BM_PlainProjectionLoop500k(benchmark::State& state) {
  auto widget = shownWidget(1280, 720);
  osg::ref_ptr<osg::Geometry> geom = projectionCloud(*widget);
  osg::Camera* camera = widget->getViewer()->getCamera();
  const osg::Viewport* vp = camera->getViewport();
  const osg::Matrixd m = osg::computeLocalToWorld(geom->getParentalNodePaths().back(), true) *
                         camera->getViewMatrix() * camera->getProjectionMatrix() * vp->computeWindowMatrix();
  const auto* v = static_cast<const osg::Vec3Array*>(geom->getVertexArray());
  const int cols = 1280, rows = 720;
  std::vector<unsigned char> depth(size_t(cols) * rows);
  std::vector<int> out(size_t(cols) * rows);
  for (auto _ : state) {
    std::fill(depth.begin(), depth.end(), 255);
    std::fill(out.begin(), out.end(), -1);
    for (size_t i = 0; i < v->size(); ++i) {
      const osg::Vec4d p = osg::Vec4d((*v)[i], 1.0) * m;
      const int c = int(p.x() / p.w()), r = int(p.y() / p.w());
      if (c < 0 || c >= cols || r < 0 || r >= rows) continue;
      const unsigned char d = static_cast<unsigned char>(std::min(p.z() / 1000.0 * 254, 254.0));
      if (d < depth[size_t(r) * cols + c]) {
        depth[size_t(r) * cols + c] = d;
        out[size_t(r) * cols + c] = int(i);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainProjectionLoop500k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
