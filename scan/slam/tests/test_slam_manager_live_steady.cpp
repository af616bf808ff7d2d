// Steady scans through the engine's registration path with the real kit: rendered depth frames
// of shapes whose views lose part of their overlap as they pass an edge, a wall's end or a
// deep slot, at a steady hand's pace. Every fit must be accepted and tracking never lost, and
// the track must end where the scanner truly was; a frame that jumps off the steady motion is
// refused. Both through the scan processor's queue, with the device's stamps, and through the
// synchronous entry, without times.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry/depthseq/DepthSeqHooks.h"
#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/tests/FusionFixtures.h"
#include "scan/slam/tests/SlamFixtures.h"
#include "scan/slam/tests/SlamManagerProbe.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/tests/TempFolder.h"

namespace QN::test {
namespace {

using Probe = SLAMManagerProbe;
using Eigen::Vector3d;

constexpr int kWidth = OrbitFrames::kWidth, kHeight = OrbitFrames::kHeight;
// The scanner's pace on the queue: a frame a tenth of a second (the steps below are per frame).
constexpr int kFrameMs = 100;

const SIM::SurfaceTexture kGrey = SIM::SurfaceTexture::MakeSolid(RIR::Color4(170, 170, 170, 255));

SIM::Pose At(double x, double y, double z) { return SIM::Pose(Eigen::Translation3d(x, y, z)); }

// A floor with gentle bumps of a few millimetres, none like another: flat ground alone would
// let ICP slide wherever the shapes leave the view.
void AddFloor(SIM::Scene& s) {
  s.AddMesh(SIM::MakeHeightFieldMesh(1400, 1400, 140, 140,
                                     [](double x, double y) {
                                       return 2.5 * std::sin(0.031 * x + 0.4) *
                                                  std::cos(0.023 * y) +
                                              1.5 * std::sin(0.017 * x * 1.3 + 0.011 * y + 1.1) -
                                              5;
                                     }),
            SIM::Pose::Identity(), kGrey);
}

// A long open box: floor, four walls 3 mm thick, no lid.
SIM::Scene Tub() {
  SIM::Scene s;
  AddFloor(s);
  const double hx = 150, hy = 45, h = 90, t = 1.5;
  s.AddBox(At(0, 0, t), Vector3d(hx, hy, t), kGrey);
  for (double side : {-1.0, 1.0}) {
    s.AddBox(At(side * (hx - t), 0, h / 2), Vector3d(t, hy, h / 2), kGrey);
    s.AddBox(At(0, side * (hy - t), h / 2), Vector3d(hx, t, h / 2), kGrey);
  }
  return s;
}

// A plate 3 mm thick standing on the floor, its faces towards +-y.
SIM::Scene Plate() {
  SIM::Scene s;
  AddFloor(s);
  s.AddBox(At(0, 0, 45), Vector3d(70, 1.5, 45), kGrey);
  return s;
}

// Two walls meeting in a corner, with pieces of furniture along them.
SIM::Scene WallsL() {
  SIM::Scene s;
  AddFloor(s);
  s.AddBox(At(0, 400, 150), Vector3d(600, 5, 150), kGrey);     // along x
  s.AddBox(At(250, 200, 150), Vector3d(5, 200, 150), kGrey);   // along y, the corner at x 250
  s.AddBox(At(-330, 340, 40), Vector3d(60, 50, 40), kGrey);
  s.AddBox(At(-90, 360, 70), Vector3d(35, 30, 70), kGrey);
  s.AddBox(At(150, 350, 25), Vector3d(70, 40, 25), kGrey);
  s.AddBox(At(200, 150, 55), Vector3d(40, 45, 55), kGrey);
  // Pillars close to the walk: each step shifts them across the view.
  s.AddBox(At(-120, 0, 150), Vector3d(25, 25, 150), kGrey);
  s.AddBox(At(60, 10, 150), Vector3d(25, 25, 150), kGrey);
  return s;
}

// A block with five fins of unequal heights and gaps: slots 10 to 18 mm wide and up to 70 mm
// deep.
SIM::Scene Comb() {
  SIM::Scene s;
  AddFloor(s);
  s.AddBox(At(0, 0, 10), Vector3d(60, 40, 10), kGrey);
  const double x[5] = {-52, -30, -4, 18, 44}, h[5] = {70, 50, 62, 40, 56};
  for (int k = 0; k < 5; ++k) s.AddBox(At(x[k], 0, 20 + h[k] / 2), Vector3d(4, 40, h[k] / 2), kGrey);
  return s;
}

SIM::CameraPath Orbit(const Vector3d& target, double distance, double elevationDeg,
                      double startDeg, double degreesPerFrame, int frames) {
  return SIM::MakeOrbit(
      SIM::OrbitParams{target, distance, elevationDeg, degreesPerFrame, startDeg, frames});
}

// Walking past: from `from` along +x by stepMm a frame at a fixed height, looking ahead-left
// at the walls and turning degreesPerFrame a frame towards them.
SIM::CameraPath Walk(const Vector3d& from, double stepMm, double startDeg, double degreesPerFrame,
                     int frames) {
  SIM::CameraPath path;
  for (int i = 0; i < frames; ++i) {
    const Vector3d eye = from + Vector3d(stepMm * i, 0, 0);
    const double a = (startDeg + degreesPerFrame * i) * M_PI / 180;
    path.Add(SIM::LookAt(eye, eye + Vector3d(std::cos(a), std::sin(a), -0.45)));
  }
  return path;
}

struct Outcome {
  long long refused = 0, lost = 0;
  int notRegistered = 0;  // frames whose code was not REG_DEPTH_OK
  size_t fusions = 0;
  int placed = 0;  // frames the first fusion's registration placed
  double endDeg = -1, endMm = -1;  // the last frame's pose against the truth, from frame 0
  double stepDeg = 0, stepMm = 0;  // the largest error of a step between frames
};

// The two ways frames reach the engine: the scan processor's preload queue, each frame with
// the device's stamp, and the synchronous entry, which registers each frame before it returns
// and has no times (the motion is then judged per frame step).
enum class Entry { kQueue, kSynchronous };
constexpr Entry kEntries[] = {Entry::kQueue, Entry::kSynchronous};
const char* NameOf(Entry entry) { return entry == Entry::kQueue ? "queue" : "synchronous"; }

// The frames through an engine set up as the scan processor does, each once the one before is
// placed. The engine converts them at pixel step 2, the clouds the table was made with (at the
// 320 x 200 text's step 1 the walls walked past lose the track through either entry, the
// overlap below the minimum: no fit reaches the checks). hooks: the kit's replacements, null
// for none; before(i) runs before frame i is handed over.
Outcome Scan(const RenderedFrames& scan, Entry entry,
             std::shared_ptr<const RIR::DepthSeqHooks> hooks = nullptr,
             const std::function<void(int)>& before = nullptr) {
  Outcome out;
  qn_test::TempFolder folder;
  SLAMManager engine;
  ParamParser parser;
  SLAMParams::LayerParams(ALIGN_FEATURE, static_cast<SLAMTargetType>(0), kWidth, kHeight, parser);
  parser.loadFromString("depthGridInterval 2\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(engine.init(folder.Path().c_str(), parser));
  engine.setPlMatrix(scan.pl);
  engine.setClipPlane(false);
  engine.setAlignMode(ALIGN_FEATURE);
  engine.mDepthWidth = engine.mInfraredWidth = kWidth;
  engine.mDepthHeight = engine.mInfraredHeight = kHeight;
  if (hooks) Probe::setFusionHooks(engine, hooks);
  const SLAMManager::TrackingCounts counts = SLAMManager::trackingCounts();
  for (size_t i = 0; i < scan.depth.size(); ++i) {
    if (before) before(static_cast<int>(i));
    const std::vector<uint16_t>& d = scan.depth[i];
    if (entry == Entry::kSynchronous) {
      engine.addDepthFrame(d.data(), d.size(), nullptr, 0, 0);
    } else {
      EXPECT_TRUE(engine.addDepthFrameToPreloadQueue(d.data(), d.size(), nullptr, 0, 0,
                                                     static_cast<int32_t>(kFrameMs * i)));
      EXPECT_TRUE(Probe::waitParsed(engine, 1)) << "frame " << i;
      EXPECT_TRUE(engine.addOnePointCloudFromQueue()) << "frame " << i;
    }
    if (engine.mLastErrorCode != REG_DEPTH_OK) ++out.notRegistered;
    for (Fusion* f : Probe::fusions(engine)) {
      for (int k = 0; k < 4000 && !f->isRawRegFinish(); ++k) {
        engine.process();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    engine.process();
  }
  const SLAMManager::TrackingCounts after = SLAMManager::trackingCounts();
  out.refused = after.refusedFits - counts.refusedFits;
  out.lost = after.lost - counts.lost;
  out.fusions = Probe::fusions(engine).size();
  if (!Probe::fusions(engine).empty()) {
    Fusion* f = Probe::fusions(engine)[0];
    const int count = f->GetRawRegFrameCount();
    RIR::Matrix4x4 pose, previous;
    for (int k = 0; k < count; ++k) {
      int seq = -1;
      if (!f->GetRawRegFrameInfo(k, &pose, &seq)) break;
      if (seq >= 0) ++out.placed;
      if (out.fusions != 1) continue;
      pose = f->getFusionTransform() * pose;
      if (k > 0) {
        double deg = 0, mm = 0;
        PoseError(previous.AffineInverse() * pose,
                  scan.truth[k - 1].AffineInverse() * scan.truth[k], deg, mm);
        out.stepDeg = std::max(out.stepDeg, deg);
        out.stepMm = std::max(out.stepMm, mm);
      }
      if (k == static_cast<int>(scan.depth.size()) - 1) {
        PoseError(pose, scan.truth[0].AffineInverse() * scan.truth[k], out.endDeg, out.endMm);
      }
      previous = pose;
    }
  }
  engine.addDepthFrameComplete();
  testing::internal::GetCapturedStdout();
  return out;
}

// Views that lose overlap as they move past an edge are the steady motion itself: none may be
// refused, and none may lose the track.
TEST(SLAMManagerLiveSteady, ViewsPassingEdgesAreNeverRefused) {
  struct Case {
    const char* name;
    std::function<SIM::Scene()> scene;
    SIM::CameraPath path;
  };
  const Case cases[] = {
      {"long open tub, 3 deg a frame", Tub, Orbit(Vector3d(0, 0, 40), 300, 30, 0, 3, 30)},
      {"plate turning edge-on, 2 deg a frame", Plate, Orbit(Vector3d(0, 0, 45), 250, 25, 50, -2, 30)},
      {"walls walked past, 20 mm and 1 deg a frame", WallsL,
       Walk(Vector3d(-400, -150, 220), 20, 60, 1, 30)},
      {"walls walked past slowly, 5 mm and 0.7 deg a frame", WallsL,
       Walk(Vector3d(-100, -150, 220), 5, 70, 0.7, 24)},
      {"slotted block, 4 deg a frame", Comb, Orbit(Vector3d(0, 0, 30), 280, 40, 60, 4, 20)},
  };
  for (const Case& c : cases) {
    const RenderedFrames frames(c.scene(), c.path, 11);
    for (Entry entry : kEntries) {
      SCOPED_TRACE(std::string(c.name) + ", " + NameOf(entry));
      const Outcome o = Scan(frames, entry);
      std::printf("%-52s %-11s refused %lld, lost %lld; step error up to %.2f deg %.2f mm, "
                  "the last frame %.2f deg %.2f mm off\n",
                  c.name, NameOf(entry), o.refused, o.lost, o.stepDeg, o.stepMm, o.endDeg,
                  o.endMm);
      EXPECT_EQ(o.refused, 0);
      EXPECT_EQ(o.lost, 0);
      EXPECT_EQ(o.notRegistered, 0);
      ASSERT_EQ(o.fusions, 1u);
      // Every fit accepted is sound: no step slid or turned off the truth, and the track's
      // drift over the scan stays small.
      EXPECT_LT(o.stepDeg, 0.5);
      EXPECT_LT(o.stepMm, 3.0);
      EXPECT_GE(o.endDeg, 0);
      EXPECT_LT(o.endDeg, 2.0);
      EXPECT_LT(o.endMm, 20.0);
    }
  }
}

// The real registration, except that while `jump` is set each frame lies turned 30 degrees
// about its own camera from where it truly is and fits there as well as it truly does: a sound
// fit, on a motion no steady hand makes.
struct JumpKit {
  std::atomic<bool> jump{false};

  std::shared_ptr<RIR::DepthSeqHooks> Hooks() {
    auto h = std::make_shared<RIR::DepthSeqHooks>();
    // ICP finds the true place T from its start S (a step R, T = R S); while jumping it
    // reports the step to T J instead, which the caller applies to S.
    h->icp = [this](const RIR::IPointCloud* ref, RIR::PointCloudInfo* refInfo,
                    const RIR::IPointCloud* from, RIR::PointCloudInfo* fromInfo,
                    RIR::Matrix4x4* result, const RIR::Matrix4x4* init,
                    const RIR::RegistratePointCloud::ICPParm* parm) {
      RIR::Matrix4x4 start;
      start.InitIdentityTransform();
      if (init) start = *init;
      const int code = RIR::RegistratePointCloud::ICPRegistrate(ref, refInfo, from, fromInfo,
                                                                result, &start, parm, nullptr);
      if (code == 0 && jump) *result = *result * start * Jump() * start.AffineInverse();
      return code;
    };
    // The overlap of a place P is the true overlap of P J^-1: T J overlaps as T does.
    h->overlap = [this](const RIR::IPointCloud* ref, RIR::PointCloudInfo* refInfo,
                        const double* refDensity, const RIR::IPointCloud* from,
                        const std::vector<int>& samples, const RIR::Matrix4x4* transform,
                        double maxNormalAngle, double& overlap) {
      const RIR::Matrix4x4 t = jump ? *transform * Jump().AffineInverse() : *transform;
      return RIR::RegistratePointCloud::ComputeOverlapRatio(ref, refInfo, refDensity, from,
                                                            samples, &t, maxNormalAngle, overlap);
    };
    return h;
  }
  static RIR::Matrix4x4 Jump() { return MakePose(30, 0, 1, 0, 0, 0, 0); }
};

// A frame that jumps off the steady motion is refused through both entries, and a run of
// them loses the track: frames 8 and on of the tub's orbit jump.
TEST(SLAMManagerLiveSteady, AJumpOffTheSteadyMotionIsRefused) {
  const RenderedFrames frames(Tub(), Orbit(Vector3d(0, 0, 40), 300, 30, 0, 3, 12), 11);
  for (Entry entry : kEntries) {
    SCOPED_TRACE(NameOf(entry));
    JumpKit kit;
    const Outcome o = Scan(frames, entry, kit.Hooks(), [&](int i) { kit.jump = i >= 8; });
    // Frames 8 and 9 are refused and dropped, frame 10 is refused and breaks the track, which
    // frame 11 finds lost; the first eight are placed.
    EXPECT_EQ(o.refused, 3);
    EXPECT_EQ(o.lost, 1);
    EXPECT_EQ(o.placed, 8);
  }
}

}  // namespace
}  // namespace QN::test
