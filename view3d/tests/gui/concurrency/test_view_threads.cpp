#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::makeShownWidget;

namespace {

// The processor's threads rewrite and add geodes, ask for redraws and the home position while
// the GUI thread draws frames. Nothing may crash or race (run under ThreadSanitizer).
TEST(ViewThreads, WorkersChangeTheSceneWhileFramesAreDrawn) {
  auto widget = makeShownWidget(320, 240);
  osg::ref_ptr<osg::Geode> cloudGeode = widget->addGeode();
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};

  std::vector<std::thread> workers;
  workers.emplace_back([&] {  // the run thread: the live preview
    std::vector<RIR::Vector3f> coords;
    for (int n = 0; !stop; n = (n + 997) % 5000) {
      coords.resize(n);
      for (int i = 0; i < n; ++i) coords[i] = RIR::Vector3f(i % 50, i / 50, 100);
      RIR::PointCloud cloud(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
      widget->drawRIRPointCloud(cloudGeode, &cloud, false, true);
      widget->requestRedraw();
      ++rounds;
    }
  });
  workers.emplace_back([&] {  // status changes: geodes come and go, the view goes home
    while (!stop) {
      osg::ref_ptr<osg::Geode> g = widget->addGeode();
      widget->home();
      widget->removeGeode(g);
      widget->setDepthView(rounds % 2 == 0);
      widget->requestRedraw();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Draw until both sides have done enough work to overlap; a slow or loaded machine gets
  // longer, not a failure.
  const auto start = std::chrono::steady_clock::now();
  const auto minimum = start + std::chrono::milliseconds(1500);
  const auto deadline = start + std::chrono::seconds(60);
  int frames = 0;
  for (auto now = start; now < deadline; now = std::chrono::steady_clock::now()) {
    if (now >= minimum && frames > 5 && rounds > 5) break;
    widget->grabFramebuffer();
    QCoreApplication::processEvents();
    ++frames;
  }
  stop = true;
  for (auto& t : workers) t.join();
  QCoreApplication::processEvents();
  EXPECT_GT(frames, 5);
  EXPECT_GT(rounds.load(), 5);
  EXPECT_EQ(widget->geodeCount(), 1);
}

// A redraw asked for by a worker reaches the GUI thread as a repaint.
TEST(ViewThreads, RedrawFromAWorkerIsDrawn) {
  auto widget = makeShownWidget(160, 120);
  std::atomic<int> painted{0};
  struct Counter : public osg::Camera::DrawCallback {
    explicit Counter(std::atomic<int>& n) : count(n) {}
    void operator()(osg::RenderInfo&) const override { ++count; }
    std::atomic<int>& count;
  };
  widget->getViewer()->getCamera()->setFinalDrawCallback(new Counter(painted));
  view3d_test::processEvents(100);
  const int before = painted;
  std::thread([&] { widget->requestRedraw(); }).join();
  view3d_test::processEvents(200);
  EXPECT_GT(painted.load(), before);
}

}  // namespace
