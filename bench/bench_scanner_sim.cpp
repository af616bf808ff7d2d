#include <benchmark/benchmark.h>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

namespace {

// A bumpy sphere of about 100,000 triangles standing on a turntable disc.
SIM::Scene MeshScene() {
  SIM::Scene s;
  s.AddDisc(SIM::Pose::Identity(), 220.0,
            SIM::SurfaceTexture::MakeChecker(RIR::Color4(200, 200, 190, 255), RIR::Color4(90, 90, 100, 255), 20.0));
  SIM::SimMesh m = SIM::MakeBumpySphereMesh(60.0, 4.0, 224, 224);
  s.AddMesh(std::move(m), SIM::Pose(Eigen::Translation3d(0, 0, 65)),
            SIM::SurfaceTexture::MakeChecker(RIR::Color4(210, 120, 60, 255), RIR::Color4(60, 140, 200, 255), 12.0));
  SIM::ScatterGroundMarkers(s, 40, 3.0, 90.0, 210.0, 0.0, 7);
  return s;
}

// One frame set: 640 x 400 depth with both infrared planes, 640 x 480 colour, on one core.
void BM_RenderFrameSet(benchmark::State& state) {
  SIM::Scene scene = MeshScene();
  SIM::ScannerRig rig;
  SIM::ScannerRenderer r(scene, rig);
  SIM::NoiseModel noise;
  noise.enabled = state.range(0) != 0;
  r.SetNoise(noise);
  SIM::OrbitParams op;
  op.target = Eigen::Vector3d(0, 0, 50);
  op.frames = 64;
  SIM::CameraPath path = SIM::MakeOrbit(op);
  SIM::FrameSet f;
  // Steady state of a stream: the buffers exist after the first frame.
  r.Render(path.At(0), 0, f);
  int i = 0;
  for (auto _ : state) {
    r.Render(path.At(i % path.Size()), i, f);
    benchmark::DoNotOptimize(f.depth.data());
    ++i;
  }
  state.counters["triangles"] = static_cast<double>(scene.TriangleCount());
}
BENCHMARK(BM_RenderFrameSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
