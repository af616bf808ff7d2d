#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "device/pool/MemoryPool.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "scan/modelio/ModelParser.h"
#include "scan/utils/QuenbyUtils.h"
#include "geometry/foundation/PointCloud.h"

namespace {

using Probe = KrProcessorProbe;

// The processor on the real SLAM engine, fed by the simulated scanner: a started project
// scans, and the live frame, the trail and the pending preview reach the view.
TEST(KrProcessorEngine, SimulatedScanDrawsLiveFramesAndThePendingPreview) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  QN::QuenbyUtils::sClipDistance = 1000;
  const SIM::ScannerRig rig;
  {
    MemoryPool pool;
    RecordingView view;
    view.ready = true;
    KrProcessor processor(&pool);
    processor.bindViewPort(&view);
    processor.setParameterSaver([&rig](const QString& folder) {
      SIM::WriteCalibrationFiles(folder.toStdString(), rig);
    });
    const QMap<QString, QString> params{
        {"mid", "bumps"},     {"method", "0"},      {"texture", "0"},        {"zmax", "8000"},
        {"width", "640"},     {"height", "400"},    {"ir_width", "640"},     {"ir_height", "400"},
        {"model", ""},        {"accuracy_type", "0"}};
    KrModel* model = processor.start(params);
    ASSERT_NE(model, nullptr);
    processor.resume();
    ASSERT_EQ(processor.status(), KrProcessor::kScanning);

    const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
    SIM::OrbitParams orbit;
    orbit.target = Eigen::Vector3d(0, 0, 30);
    orbit.frames = 24;
    SIM::RenderOptions options;
    options.color = false;
    SIM::SyntheticSource source(scene, rig, SIM::MakeOrbit(orbit), SIM::NoiseModel(), 10.0,
                                options);
    for (int i = 0; i < source.FrameCount(); ++i) {
      SIM::FrameSet set;
      ASSERT_TRUE(source.GetFrame(i, set));
      const std::vector<uint8_t> bytes = SIM::PackDepthFrame(set, SIM::kDepthFormatDepthIr);
      ChunkNode* node = pool.myMalloc(static_cast<int>(bytes.size()));
      std::memcpy(node->data, bytes.data(), bytes.size());
      node->size = bytes.size();
      node->width = set.depthWidth;
      node->height = set.depthHeight;
      node->kind = 2;
      Probe::runStatusWork(processor, node);
      pool.myFree(node);
      // The preload thread converts while the next passes register.
      for (int k = 0; k < 4; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        Probe::runStatusWork(processor);
      }
    }
    // A loaded machine may leave the last frame's count for a later pass to draw.
    const std::wstring lastCount = L"Frame count = " + std::to_wstring(source.FrameCount());
    for (int k = 0; k < 300 && view.message() != lastCount; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Probe::runStatusWork(processor);
    }
    processor.pause();
    EXPECT_EQ(Probe::flags(processor).frameCount, source.FrameCount());
    const std::vector<RIR::Vector3> live =
        view.drawnPoints(Probe::layer(processor, "current"));
    EXPECT_GT(live.size(), 1000u);
    EXPECT_FALSE(Probe::trail(processor).empty());  // kept frames
    // The fragment being built is drawn as the pending preview.
    EXPECT_GT(view.drawnPoints(Probe::layer(processor, "pending")).size(), 1000u);
    EXPECT_EQ(view.message(), lastCount);

    // Continued on an origin model: the engine takes it into the preview the view shows.
    auto* origin = new RIR::PointCloud(true, false, false);
    for (int i = 0; i < 400; ++i)
      origin->InsertPoint(RIR::Vector3(i % 20, i / 20, 0.01 * (i % 7)), RIR::Vector3(0, 0, 1));
    const std::string ply = model->folder.toStdString() + "/origin.ply";
    ASSERT_TRUE(QN::ModelParser::ExportPointCloud2Ply(origin, ply.c_str(), false, true, "test"));
    delete origin;
    processor.remove();
    ASSERT_TRUE(processor.createSLAM(&processor.projectFile(), true, ply.c_str(), true, nullptr));
    Probe::changeStatus(processor, KrProcessor::kScanReady);
    Probe::renderScanReady(processor, nullptr);
    EXPECT_GE(view.drawnPoints(Probe::layer(processor, "summary")).size(), 1u);
    processor.stop();
  }
  qputenv("HOME", oldHome);
}

}  // namespace
