#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "device/pool/MemoryPool.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/StandInEngine.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/QuenbyUtils.h"
#include "view3d/tests/support/ViewTestSupport.h"

namespace {

using Probe = KrProcessorProbe;
constexpr int kW = 640, kH = 400;

// A bumpy wall at about 600 mm, as the scanner would see it.
ChunkNode* DepthNode(MemoryPool& pool) {
  ChunkNode* node = pool.myMalloc(2 * kW * kH);
  node->width = kW;
  node->height = kH;
  node->kind = 1;
  node->size = 2 * kW * kH;
  auto* d = reinterpret_cast<uint16_t*>(node->data);
  for (int v = 0; v < kH; ++v)
    for (int u = 0; u < kW; ++u) {
      const double du = u - 320.0, dv = v - 200.0;
      const double bump = 400.0 * std::exp(-(du * du + dv * dv) / (2 * 90.0 * 90.0));
      d[v * kW + u] = static_cast<uint16_t>(6000 - bump + 0.5 * u);
    }
  return node;
}

// The processor draws a scan-ready frame into the real 3D view: the live layer shows the
// cloud, and the first picture after the status change becomes the project's preview.jpg.
TEST(KrProcessorView, ScanReadyFrameAndPreviewCapture) {
  QTemporaryDir calibration, project;
  SIM::WriteCalibrationFiles(calibration.path().toStdString(), SIM::ScannerRig());
  QN::QuenbyUtils::sClipDistance = 1000;

  auto widget = view3d_test::makeShownWidget(960, 600);
  MemoryPool pool;
  KrProcessor processor(&pool);
  processor.bindView(widget.get());
  processor.setImageSizes(kW, kH, kW, kH);
  Probe::setDepthSize(processor, kW, kH);
  Probe::setBackgroundEnabled(processor, false);
  ASSERT_TRUE(processor.loadMatrixData(calibration.path().toStdString(), kW, kH));
  processor.setEngineFactory([] { return new StandInEngine; });
  QN::SLAMProjFile file;
  ASSERT_TRUE(file.newProject(project.path().toStdString(), "cup"));
  file.setItem("depth_width", kW);
  file.setItem("depth_height", kH);
  ASSERT_TRUE(processor.createSLAM(&file, false, nullptr, false, nullptr));

  Probe::changeStatus(processor, KrProcessor::kScanReady);
  ChunkNode* depth = DepthNode(pool);
  Probe::runStatusWork(processor, depth);
  view3d_test::processEvents(50);
  const QImage shot = view3d_test::drawFrame(*widget);
  Probe::runStatusWork(processor, depth);  // a second pass captures nothing new
  view3d_test::processEvents(50);
  view3d_test::drawFrame(*widget);
  pool.myFree(depth);

  const std::string preview = project.path().toStdString() + "/preview.jpg";
  const cv::Mat image = cv::imread(preview);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.cols, 400);
  EXPECT_EQ(image.rows, 250);
  // The cloud fills the middle of the picture with the preview colour (lit: not black).
  const cv::Vec3b centre = image.at<cv::Vec3b>(image.rows / 2, image.cols / 2);
  EXPECT_GT(centre[0] + centre[1] + centre[2], 60);
  EXPECT_TRUE(shot.save(view3d_test::OutputPath("processor_scan_ready.png")));
  processor.bindView(nullptr);
}

}  // namespace
