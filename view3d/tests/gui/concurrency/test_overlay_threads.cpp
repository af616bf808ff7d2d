#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::makeShownWidget;

namespace {

// The device thread streams colour frames of two sizes, workers write HUD texts, toggle the
// gizmo and ask for captures while the GUI thread draws. Nothing may crash or race (run under
// ThreadSanitizer), and every capture file that was written reads back whole.
TEST(OverlayThreads, BackgroundTextAndCaptureFromWorkersWhileFramesAreDrawn) {
  QTemporaryDir dir;
  auto widget = makeShownWidget(320, 240);
  widget->setCameraInfo(300, 160, 300, 120, 320, 240);
  widget->showAxis(true);
  widget->showMessage({L"Frame count = 0"}, 0, 0, 0);
  widget->grabFramebuffer();  // the first frame's set-up (glyphs, shaders) is not timed
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, messages{0}, captures{0};

  std::vector<std::thread> workers;
  workers.emplace_back([&] {  // the device frame thread
    std::vector<unsigned char> big(320 * 240 * 3), small(160 * 120 * 3);
    for (int n = 0; !stop; ++n) {
      const bool large = (n / 20) % 2 == 0;
      std::vector<unsigned char>& frame = large ? big : small;
      std::fill(frame.begin(), frame.end(), static_cast<unsigned char>(n));
      widget->showBackgroundImage(frame.data(), large ? 320 : 160, large ? 240 : 120, GL_RGB, false);
      if (n % 7 == 0) widget->setBackgroundImageColor(osg::Vec4(1, 1, n % 2, 0.5f));
      if (n % 50 == 25) widget->hideBackgroundImage();
      ++frames;
    }
  });
  workers.emplace_back([&] {  // the processor's run thread and a worker: texts and the gizmo
    for (int n = 0; !stop; ++n) {
      std::vector<std::wstring> lines(1 + n % 3, L"Frame count = " + std::to_wstring(n));
      widget->showMessage(lines, 0, 0, 0);
      if (n % 10 == 0) widget->showAxis(n % 20 == 0);
      ++messages;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  workers.emplace_back([&] {  // the preview capture
    for (int n = 0; !stop; ++n) {
      const std::string path = dir.filePath(QString("preview%1.jpg").arg(n % 4)).toStdString();
      EXPECT_TRUE(widget->screenCapture(path, 100 + n % 3 * 50));
      widget->requestRedraw();
      ++captures;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // At least 1.5 s and ten rounds of everything (a sanitized build draws slowly), at most 60 s.
  const auto start = std::chrono::steady_clock::now();
  auto busy = [&](int drawn) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const bool enough = drawn >= 10 && frames >= 10 && messages >= 10 && captures >= 10;
    return elapsed < std::chrono::seconds(60) && (!enough || elapsed < std::chrono::milliseconds(1500));
  };
  int drawn = 0;
  while (busy(drawn)) {
    widget->grabFramebuffer();
    QCoreApplication::processEvents();
    ++drawn;
  }
  stop = true;
  for (auto& t : workers) t.join();
  QCoreApplication::processEvents();
  EXPECT_GE(drawn, 10);
  EXPECT_GE(frames.load(), 10);
  EXPECT_GE(messages.load(), 10);
  EXPECT_GE(captures.load(), 10);
  int written = 0;
  for (int k = 0; k < 4; ++k) {
    const cv::Mat file = cv::imread(dir.filePath(QString("preview%1.jpg").arg(k)).toStdString());
    if (file.empty()) continue;
    ++written;
    EXPECT_TRUE(file.cols == 100 || file.cols == 150 || file.cols == 200);
    EXPECT_EQ(file.rows, file.cols * 240 / 320);
  }
  EXPECT_GT(written, 0);
}

}  // namespace
