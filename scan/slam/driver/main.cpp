// Runs one SLAM engine the way the scan processor does: layers the parameters, sets the engine
// up on a project folder, hands it the scanner's calibration records and switches, feeds it a
// simulated or replayed frame sequence through the preload queue at a given rate while a run
// loop registers, polls and queries the previews, ends the input, prints what it sees and
// tears the engine down.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

void Usage() {
  // The text is a printf format, so "95%%" prints a single percent sign. main exits with 2 after
  // printing it.
  std::fprintf(stderr,
               "usage: slam_driver PROJECT_FOLDER [options]\n"
               "  --replay FOLDER    frames of a recorded folder (e.g. written by scanner_sim_tool)\n"
               "                     instead of a synthetic orbit\n"
               "  --frames N         synthetic frame count (default 60)\n"
               "  --depth WxH        synthetic depth size (default 640x400); the lens keeps its\n"
               "                     field of view across the width, centred\n"
               "  --rate FPS         hand-over rate, frames per second (default 30; 0: no pause)\n"
               "  --mode 0|1|2       align mode: geometry, marker points, MixRGB (default 0)\n"
               "  --target 0..4      general, face, body, dark, hd (default 0)\n"
               "  --color            hand colour images over and fuse colour\n"
               "  --step N           pixel step of the depth conversion (default: the texts')\n"
               "  --markers N        markers in the synthetic scene (default 40)\n"
               "  --sync             register each frame on the feeding thread (addDepthFrame)\n"
               "                     instead of the preload queue; with a synthetic orbit the\n"
               "                     final poses are compared with the true ones\n"
               "  --repeat N         feed the frame sequence N times (default 1)\n"
               "  --out FOLDER       after the input: write the world pose of every kept frame\n"
               "                     (poses.txt), then fuse and mesh and write both (cloud.ply,\n"
               "                     mesh.ply); with --sync two runs write the same files\n"
               "  --check            exit 1 unless at least 95%% of the frames taken were\n"
               "                     accepted and the scan holds one fusion\n"
               "  --reopen           first rebuild the fusions of the project's frame cache (a\n"
               "                     previous run's) and scan on them; with --check the scan\n"
               "                     must resume on them in one new fusion\n"
               "  --no-clip          keep the background plane\n"
               "  --nonrigid N       non-rigid size of global fusion (default 0)\n");
}

// Base 10, and the whole string must be a number: "12x" fails, and so does a value outside lo to
// hi. On failure out keeps its old value, so the option's default stays.
bool ParseLong(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (!end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The defaults match the usage text. A step of 0 leaves the parameter texts' own depth interval in
// place, and a rate of 0 hands frames over without pausing.
struct Options {
  std::string project;
  std::string replay;
  long frames = 60;
  long depthWidth = 640, depthHeight = 400;
  double rate = 30;
  long mode = 0, target = 0, nonrigid = 0;
  long step = 0, markers = 40, repeat = 1;
  bool color = false;
  bool clip = true;
  bool sync = false;
  bool check = false;
  bool reopen = false;
  std::string out;
};

// The first argument must be the project folder and must not start with '-'. Each option that
// takes a value needs one after it; as the last argument it falls through to "bad argument". A
// repeated option overrides the earlier one.
bool ParseOptions(int argc, char** argv, Options& o) {
  if (argc < 2 || argv[1][0] == '-') return false;
  o.project = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    if (a == "--replay" && hasValue) {
      o.replay = argv[++i];
    } else if (a == "--frames" && hasValue) {
      ok = ParseLong(argv[++i], 1, 100000, o.frames);
    } else if (a == "--depth" && hasValue) {
      // Splits at the first lowercase 'x', and each side must lie in 16 to 4096: "320x200" gives
      // 320 and 200, while "320X200" is refused.
      const std::string v = argv[++i];
      const size_t x = v.find('x');
      ok = x != std::string::npos && ParseLong(v.substr(0, x).c_str(), 16, 4096, o.depthWidth) &&
           ParseLong(v.substr(x + 1).c_str(), 16, 4096, o.depthHeight);
    } else if (a == "--rate" && hasValue) {
      // Unlike the integer options, the rate may be fractional, from 0 to 1000: "2.5" hands over
      // one frame every 0.4 s.
      char* end = nullptr;
      o.rate = std::strtod(argv[++i], &end);
      ok = end && !*end && o.rate >= 0 && o.rate <= 1000;
    } else if (a == "--mode" && hasValue) {
      ok = ParseLong(argv[++i], 0, 2, o.mode);
    } else if (a == "--target" && hasValue) {
      ok = ParseLong(argv[++i], 0, 4, o.target);
    } else if (a == "--nonrigid" && hasValue) {
      ok = ParseLong(argv[++i], 0, 100000, o.nonrigid);
    } else if (a == "--step" && hasValue) {
      ok = ParseLong(argv[++i], 1, 8, o.step);
    } else if (a == "--markers" && hasValue) {
      ok = ParseLong(argv[++i], 0, 1000, o.markers);
    } else if (a == "--repeat" && hasValue) {
      ok = ParseLong(argv[++i], 1, 1000, o.repeat);
    } else if (a == "--out" && hasValue) {
      o.out = argv[++i];
    } else if (a == "--sync") {
      o.sync = true;
    } else if (a == "--reopen") {
      o.reopen = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--color") {
      o.color = true;
    } else if (a == "--no-clip") {
      o.clip = false;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "bad argument: %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

// The scene outlives the source that renders it.
std::unique_ptr<SIM::FrameSource> OpenSource(const Options& o, const SIM::Scene& scene,
                                             std::string& calibrationFolder) {
  // A recording is its own calibration folder; the scene is not used for it.
  if (!o.replay.empty()) {
    auto replay = std::make_unique<SIM::ReplaySource>();
    if (!replay->Open(o.replay)) return nullptr;
    calibrationFolder = o.replay;  // a recording carries the seven files
    return replay;
  }
  SIM::ScannerRig rig;
  // Focal lengths are scaled by the width ratio alone, with the principal point centred. For
  // example, a 1280-wide rig and --depth 640x400 give a scale of 0.5, halved fx and fy, and a
  // centre of (320, 200); the height then only widens or narrows the vertical view.
  const double scale = static_cast<double>(o.depthWidth) / rig.depth.width;
  rig.depth = SIM::Intrinsics{static_cast<int>(o.depthWidth), static_cast<int>(o.depthHeight),
                              rig.depth.fx * scale, rig.depth.fy * scale, o.depthWidth / 2.0,
                              o.depthHeight / 2.0};
  SIM::OrbitParams orbit;
  orbit.frames = static_cast<int>(o.frames);
  auto source = std::make_unique<SIM::SyntheticSource>(scene, rig,
                                                       SIM::MakeOrbit(orbit));
  // Synthetic calibration records are written into the project folder, so that the engine reads
  // them the same way as a recording's. The directory error is ignored, because a failed write
  // returns null here anyway.
  calibrationFolder = o.project + "/calibration";
  std::error_code ec;
  std::filesystem::create_directories(calibrationFolder, ec);
  if (!SIM::WriteCalibrationFiles(calibrationFolder, rig)) return nullptr;
  return source;
}

// The world pose of every kept frame (full precision), then the fused cloud and its mesh.
bool WriteResults(QN::SLAMManager& engine, const std::string& folder) {
  // A directory error is not checked here: fopen then fails and reports the path.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string posesPath = folder + "/poses.txt";
  FILE* poses = std::fopen(posesPath.c_str(), "w");
  if (poses == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", posesPath.c_str());
    return false;
  }
  int kept = 0;
  // getFusion returns null past the last fusion, which ends the loop.
  for (unsigned f = 0; QN::Fusion* fusion = engine.getFusion(f); ++f) {
    fusion->extractWaitFinish();
    const RIR::Matrix4x4 toWorld = fusion->getFusionTransform();
    for (int index = 0; index < fusion->getDataCount(); ++index) {
      RIR::Matrix4x4 local;
      if (!fusion->hasData(index) || !fusion->getPose(index, local)) continue;
      // The world pose is the fusion's transform applied to the frame's pose within the fusion.
      const RIR::Matrix4x4 pose = toWorld * local;
      // Each line holds the fusion index, the frame index, the sequence id and the 16 matrix
      // values row by row. Seventeen significant digits print each double exactly, so two matching
      // runs give identical files.
      std::fprintf(poses, "%u %d %d", f, index, fusion->getSeqId(index));
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) std::fprintf(poses, " %.17g", pose.GetValue(r, c));
      std::fprintf(poses, "\n");
      ++kept;
    }
  }
  // The result of fclose counts, so a write that fails while flushing still fails the results.
  const bool posesWritten = std::fclose(poses) == 0;
  const Clock::time_point fuseStart = Clock::now();
  // The calls short-circuit: the mesh is generated only from a fused cloud, and each export runs
  // only after its generation succeeds.
  const bool fused = engine.generatePointCloud() &&
                     engine.exportPointCloud(folder, "cloud", "ply", "slam_driver");
  const bool meshed = fused &&
                      engine.generateMesh(engine.mMeshQuality, engine.mFillHoleRatio,
                                          engine.mMeshSimplifyVertex) &&
                      engine.exportMesh(folder, "mesh", "ply", false, "slam_driver");
  RIR::PointCloud* cloud = engine.getFinalPointCloud();
  // The spacing stays 0 when there is no final cloud.
  double spacing = 0;
  if (cloud != nullptr) RIR::CalculatePointCloudDensity(cloud, nullptr, 5, spacing, nullptr);
  std::printf("wrote %d poses, %s (%d points, spacing %.3f mm), %s in %.1f s to %s\n", kept,
              fused ? "the fused cloud" : "no fused cloud", cloud ? cloud->GetPointCount() : 0,
              spacing, meshed ? "the mesh" : "no mesh", Seconds(fuseStart), folder.c_str());
  // True only when the poses, the cloud and the mesh were all written.
  return posesWritten && fused && meshed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    Usage();
    return 2;
  }
  std::error_code ec;
  // The error is ignored here; a folder that cannot be made shows up as a failed engine set-up.
  std::filesystem::create_directories(o.project, ec);

  std::string calibrationFolder;
  SIM::SceneOptions sceneOptions;
  sceneOptions.markerCount = static_cast<int>(o.markers);
  sceneOptions.markers = o.markers > 0;
  // The scene is declared before the source, so it is destroyed after the source that renders from
  // it. It is built even for a replay, and it has no markers when --markers is 0.
  const SIM::Scene scene = SIM::MakeBumpsOnTurntableScene(sceneOptions);
  std::unique_ptr<SIM::FrameSource> source = OpenSource(o, scene, calibrationFolder);
  if (!source) {
    std::fprintf(stderr, "no frame source\n");
    return 1;
  }
  QN::CameraParams camera;
  // Reads from the folder that OpenSource chose: the recording, or the project's calibration
  // folder.
  if (!QN::QuenbyUtils::loadCameraParams(calibrationFolder, camera)) {
    std::fprintf(stderr, "no depth camera record in %s\n", calibrationFolder.c_str());
    return 1;
  }
  const SIM::ScannerRig& rig = source->Rig();
  // The size comes from the source's rig, so a replay runs at its recorded size whatever --depth
  // says.
  const int depthW = rig.depth.width, depthH = rig.depth.height;
  const auto mode = static_cast<QN::AlignMode>(o.mode);

  // Set-up in the scan processor's order.
  QN::ParamParser parser;
  QN::SLAMParams::LayerParams(mode, static_cast<QN::SLAMTargetType>(o.target), depthW, depthH,
                              parser);
  // The --step option is loaded as one more parameter line after the layered texts.
  if (o.step > 0) parser.loadFromString("depthGridInterval " + std::to_string(o.step) + "\n");
  auto engine = std::make_unique<QN::SLAMManager>();
  const Clock::time_point initStart = Clock::now();
  if (!engine->init(o.project.c_str(), parser)) {
    std::fprintf(stderr, "engine set-up on %s failed\n", o.project.c_str());
    return 1;
  }
  const double initSeconds = Seconds(initStart);
  // The calibration size is taken from the unadjusted record; only the copy handed to setPlMatrix
  // is adjusted to the depth size.
  engine->setCalibrationSize(camera.pl.width, camera.pl.height);
  QN::st_pl_matrix pl = camera.pl;
  QN::QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(depthW), static_cast<uint16_t>(depthH),
                                  pl);
  engine->setPlMatrix(pl);
  engine->setRTMatrix(camera.rt);
  engine->setPRGBMatrix(camera.prgb);
  engine->setKeepRGBInMemory(false);
  engine->setFuseColor(o.color ? 1 : 0);
  engine->setClipPlane(o.clip);
  engine->mNonrigidGlobalReg = static_cast<int>(o.nonrigid);
  engine->mDepthWidth = depthW;
  engine->mDepthHeight = depthH;
  // The depth camera is the left infrared camera: same size.
  engine->mInfraredWidth = depthW;
  engine->mInfraredHeight = depthH;
  // Only the marker-point mode (1) gets the Q matrix and the left and right maps.
  if (mode == 1) {
    engine->setQMatrix(camera.q);
    engine->setMapParamL(camera.mapL);
    engine->setMapParamR(camera.mapR);
  }
  engine->setAlignMode(mode);
  std::printf("engine set up on %s in %.1f ms: depth %dx%d, %d frames, %s\n", o.project.c_str(),
              initSeconds * 1e3, depthW, depthH, source->FrameCount(),
              o.replay.empty() ? "synthetic orbit" : o.replay.c_str());

  // Opening a project: its cached fusions become the earlier data the scan goes on from.
  int reloadedFusions = 0, reloadedFrames = 0, originPoints = 0;
  // newProject only sets the folder and name in memory, so the listing reads <project>/cache and
  // nothing is written. The listing's result is not checked: an empty cache leaves reloadedFusions
  // at 0, and that fails the check.
  if (o.reopen) {
    QN::SLAMProjFile project;
    project.newProject(o.project, "driver");
    QN::SLAMProjFile::CacheFiles cache;
    project.getCacheFiles(cache);
    const Clock::time_point reloadStart = Clock::now();
    const bool reloaded = engine->loadProjectFrames(cache, true);
    reloadedFusions = static_cast<int>(cache.size());
    // The new fusion starts after the last cached frame of every fusion.
    for (const auto& fusion : cache)
      if (!fusion.second.empty()) reloadedFrames += fusion.second.rbegin()->first + 1;
    originPoints = engine->getPreviewCache(false)->GetPointCount();
    std::printf("reopened %d cached fusion(s) in %.1f ms%s: earlier data %d points\n",
                reloadedFusions, Seconds(reloadStart) * 1e3, reloaded ? "" : " (stopped early)",
                originPoints);
  }

  // Frames are rendered before the hand-over, so the rate is the scanner's, not the renderer's.
  std::vector<std::vector<uint8_t>> depthFrames, colorFrames;
  std::vector<std::pair<int, int>> colorSizes;
  // A frame the source cannot give is skipped in all three lists together, so they stay aligned by
  // index. The colour list holds empty entries without --color, and an empty entry means no colour
  // is handed over.
  for (int i = 0; i < source->FrameCount(); ++i) {
    SIM::FrameSet f;
    if (!source->GetFrame(i, f)) continue;
    depthFrames.push_back(SIM::PackDepthFrame(f, SIM::kDepthFormatDepthIr));
    colorFrames.push_back(o.color ? f.color : std::vector<uint8_t>());
    colorSizes.emplace_back(f.colorWidth, f.colorHeight);
  }

  // The scan processor's run loop: one frame a pass, then the poll.
  std::atomic<bool> feeding{true};
  // Counts of each registration code from 0 to REG_DEPTH_TOO_FAR; any other code is not counted.
  std::array<int, QN::REG_DEPTH_TOO_FAR + 1> codes{};
  std::vector<double> passSeconds, drawSeconds;
  std::vector<int> acceptedSource;  // source frame of each accepted frame (--sync only)
  Clock::time_point lastAccepted = Clock::now();
  // Runs on the run-loop thread, or on the feeding thread with --sync, never on both. The main
  // thread reads the counts and timings only after the join.
  auto runPass = [&](bool took, Clock::time_point start) {
    if (took) {
      // mLastErrorCode is read before process(), so it is the code of the frame just taken.
      const int code = engine->mLastErrorCode;
      if (code >= 0 && code < static_cast<int>(codes.size())) ++codes[code];
      if (code == 0) lastAccepted = Clock::now();
    }
    engine->process();
    // A pass's time runs from before the take and is kept only for passes that took a frame; draw
    // times follow the same rule, so the two lists have the same length.
    if (took) passSeconds.push_back(Seconds(start));
    // The render steps: what the scan processor draws after every pass. Taking the newest
    // registered frame also trims the input cache.
    const Clock::time_point drawStart = Clock::now();
    // exchange reads and clears the flag in one step, so a change flagged during the draw is kept
    // for the next pass.
    if (engine->mPreviewCacheChanged.exchange(false)) engine->getPreviewCache(false);
    engine->getPendPreview();
    engine->mPendPreviewChanged = false;
    QN::RegDepthErrorCode shown = QN::REG_DEPTH_OK;
    RIR::Matrix4x4 pose;
    std::vector<RIR::Vector3>* marks = nullptr;
    engine->getLastRegistedPointCloud(shown, &pose, &marks);
    engine->mResultUpdated = false;
    if (took) drawSeconds.push_back(Seconds(drawStart));
  };
  std::thread runLoop;
  if (!o.sync) {
    // The loop ends only on a pass that took nothing, after feeding has ended and while the engine
    // is not processing. Until then an idle pass sleeps 1 ms.
    runLoop = std::thread([&] {
      while (true) {
        const Clock::time_point start = Clock::now();
        const bool took = engine->addOnePointCloudFromQueue();
        runPass(took, start);
        if (!took) {
          if (!feeding && !engine->isProcessing()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
  }

  // The frame list is cycled: with 60 frames and --repeat 3, 180 hand-overs run through indices 0
  // to 59 three times. With no frames the total is 0 and the modulo below never runs.
  const size_t total = depthFrames.size() * static_cast<size_t>(o.repeat);
  const Clock::time_point feedStart = Clock::now();
  double longestHandOver = 0;
  for (size_t n = 0; n < total; ++n) {
    const size_t i = n % depthFrames.size();
    // Each frame is due at n / rate seconds after the start, not after the previous frame, so a
    // slow hand-over does not shift the rest: at 30 fps frame 45 is due at 1.5 s.
    if (o.rate > 0)
      std::this_thread::sleep_until(feedStart + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(n / o.rate)));
    const std::vector<uint8_t>& color = colorFrames[i];
    // The colour image size is set before every frame that carries colour.
    if (!color.empty()) engine->setImageInfo(colorSizes[i].first, colorSizes[i].second, 3);
    // The packed frame is read as 16-bit values, so half its byte size is the value count.
    const auto* depth = reinterpret_cast<const uint16_t*>(depthFrames[i].data());
    const Clock::time_point t = Clock::now();
    if (o.sync) {
      engine->addDepthFrame(depth, depthFrames[i].size() / 2,
                            color.empty() ? nullptr : color.data(), color.size(), 0);
      // A frame that reached a fusion took a frame number there, registered or not.
      const int code = engine->mLastErrorCode;
      // The k-th entry is the source frame behind scan frame number k, which the pose comparison
      // maps back to fusion indices.
      if (code == QN::REG_DEPTH_OK || code == QN::REG_DEPTH_DROPPED ||
          code == QN::REG_DEPTH_REFUSED)
        acceptedSource.push_back(static_cast<int>(i));
      runPass(true, t);
    } else {
      engine->addDepthFrameToPreloadQueue(depth, depthFrames[i].size() / 2,
                                          color.empty() ? nullptr : color.data(), color.size(),
                                          0);
    }
    // Measured from just after the pacing sleep, so only the hand-over call counts.
    longestHandOver = std::max(longestHandOver, Seconds(t));
  }
  // A frame under conversion is in neither queue: give the last ones time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  feeding = false;
  if (runLoop.joinable()) runLoop.join();
  const double feedSeconds = Seconds(feedStart);

  const int handed = static_cast<int>(total);
  // Frames handed over minus frames taken is reported as the preload queue's drops.
  int taken = 0;
  for (int c : codes) taken += c;
  std::printf("frames handed over: %d in %.2f s, longest hand-over %.3f ms\n", handed,
              feedSeconds, longestHandOver * 1e3);
  std::printf("frames registered: %d taken, %d dropped by the preload queue (%.1f%%)\n", taken,
              handed - taken, handed ? 100.0 * (handed - taken) / handed : 0.0);
  std::printf("codes:");
  for (size_t c = 0; c < codes.size(); ++c)
    if (codes[c] > 0) std::printf(" %zu:%d", c, codes[c]);
  std::printf("\n");
  // The rate covers the time from the feed's start to the last accepted frame, not to the end of
  // the input.
  const double acceptSeconds = std::chrono::duration<double>(lastAccepted - feedStart).count();
  if (codes[0] > 0 && acceptSeconds > 0)
    std::printf("accepted frames per second: %.1f\n", codes[0] / acceptSeconds);
  if (!passSeconds.empty()) {
    std::vector<double> sorted = passSeconds;
    std::sort(sorted.begin(), sorted.end());
    const double mean =
        std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    std::printf("run-loop pass: mean %.2f ms, p95 %.2f ms, max %.2f ms\n", mean * 1e3,
                sorted[sorted.size() * 95 / 100] * 1e3, sorted.back() * 1e3);
    std::vector<double> draws = drawSeconds;
    std::sort(draws.begin(), draws.end());
    std::printf("render-step queries: mean %.2f ms, p95 %.2f ms\n",
                std::accumulate(draws.begin(), draws.end(), 0.0) / draws.size() * 1e3,
                draws[draws.size() * 95 / 100] * 1e3);
    // Whether a pass grows with the scan: passes 100-199 against the last 100.
    if (passSeconds.size() >= 300) {
      const auto early = passSeconds.begin() + 100, late = passSeconds.end() - 100;
      const double a = std::accumulate(early, early + 100, 0.0) / 100;
      const double b = std::accumulate(late, passSeconds.end(), 0.0) / 100;
      std::printf("pass mean, frames 100-199: %.2f ms, last 100: %.2f ms (%.2fx)\n", a * 1e3,
                  b * 1e3, b / a);
    }
  }

  // A continued scan first shows the tip once and tries to resume: those frames get code 7.
  const int resumeTries = o.reopen ? codes[7] : 0;
  // Resume tries are left out of the base: with 200 taken and 4 tries, at least 0.95 * 196 =
  // 186.2, so 187 frames, must have code 0.
  bool passed = taken > 0 && codes[0] >= 0.95 * (taken - resumeTries);
  if (o.reopen) passed = passed && reloadedFusions > 0 && originPoints > 0 && resumeTries >= 1;
  const Clock::time_point completeStart = Clock::now();
  // The input is ended before the valid fusions are counted, and the check wants exactly one.
  engine->addDepthFrameComplete();
  std::printf("input ended in %.1f ms: %d valid fusion(s)\n", Seconds(completeStart) * 1e3,
              engine->getValidFusionSize());
  passed = passed && engine->getValidFusionSize() == 1;
  if (QN::Fusion* fusion = engine->getLastFusion()) {
    fusion->extractWaitFinish();
    // The newest fusion must start right after the reloaded frames, or at 0 without --reopen.
    passed = passed && fusion->getStartId() == (o.reopen ? reloadedFrames : 0);
    if (o.reopen) std::printf("resumed fusion starts at frame %d\n", fusion->getStartId());
    std::printf("newest fusion: %d frames taken, %d registered, %d abandoned\n",
                fusion->getInputCount(), fusion->getRawRegCount(), fusion->getAbandonedCount());
    // Final poses against the truth, both relative to the first accepted frame.
    if (o.sync && o.replay.empty() && !acceptedSource.empty()) {
      double sumDeg = 0, maxDeg = 0, sumMm = 0, maxMm = 0;
      int compared = 0;
      RIR::Matrix4x4 firstInverse, firstTruthInverse;
      bool haveFirst = false;
      const RIR::Matrix4x4 toWorld = fusion->getFusionTransform();
      for (int k = 0; k < static_cast<int>(acceptedSource.size()); ++k) {
        RIR::Matrix4x4 local;
        // acceptedSource is indexed by scan frame number, and subtracting the fusion's start id
        // gives the frame's index within it. Frames that are before the fusion, have no data or
        // have no pose are skipped.
        const int index = k - fusion->getStartId();
        if (index < 0 || !fusion->hasData(index) || !fusion->getPose(index, local)) continue;
        const RIR::Matrix4x4 pose = toWorld * local;
        SIM::FrameSet f;
        // The source frame is fetched again for its true pose.
        source->GetFrame(acceptedSource[k], f);
        // The first compared frame anchors both trajectories, so only motion relative to it is
        // measured.
        if (!haveFirst) {
          firstInverse = pose.AffineInverse();
          firstTruthInverse = f.pose.AffineInverse();
          haveFirst = true;
        }
        // Motions relative to the first kept frame, ours against the truth's.
        const RIR::Matrix4x4 d =
            (firstTruthInverse * f.pose).AffineInverse() * (firstInverse * pose);
        const double trace = d.GetValue(0, 0) + d.GetValue(1, 1) + d.GetValue(2, 2);
        // The rotation angle is acos((trace - 1) / 2): a trace of 3 gives 0 degrees and a trace of
        // 1 gives 90. The clamp keeps rounding from pushing the argument past plus or minus 1.
        const double deg = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / M_PI;
        const double mm = std::sqrt(d.GetValue(0, 3) * d.GetValue(0, 3) +
                                    d.GetValue(1, 3) * d.GetValue(1, 3) +
                                    d.GetValue(2, 3) * d.GetValue(2, 3));
        sumDeg += deg, sumMm += mm, ++compared;
        maxDeg = std::max(maxDeg, deg), maxMm = std::max(maxMm, mm);
      }
      if (compared > 0)
        std::printf("pose error over %d kept frames: rotation mean %.3f max %.3f deg, "
                    "translation mean %.3f max %.3f mm\n",
                    compared, sumDeg / compared, maxDeg, sumMm / compared, maxMm);
    }
  }

  // Through the queue a frame's code says only that a fusion took it (0); the fusions know
  // what became of it. (Synchronous codes are final.)
  if (!o.sync) {
    // Summed over every fusion, because queued frames get code 0 on being taken and only the
    // fusions count what later happened to them.
    int dropped = 0, refused = 0;
    for (unsigned f = 0; QN::Fusion* fusion = engine->getFusion(f); ++f) {
      dropped += fusion->getAbandonedCount();
      refused += fusion->getRefusedCount();
    }
    std::printf("taken, then not registered: %d dropped by registration, %d after the fusion "
                "filled\n",
                dropped, refused);
  }

  // A failed write fails the check, but it changes the exit code only with --check.
  if (!o.out.empty() && !WriteResults(*engine, o.out)) passed = false;

  const Clock::time_point teardownStart = Clock::now();
  // The engine is destroyed explicitly, so the teardown can be timed.
  engine.reset();
  std::printf("engine torn down in %.1f ms\n", Seconds(teardownStart) * 1e3);
  if (o.check) std::printf("check: %s\n", passed ? "passed" : "FAILED");
  // Returns 1 only when --check was given and the run failed; otherwise the run exits 0, even
  // after a failure.
  return o.check && !passed ? 1 : 0;
}
