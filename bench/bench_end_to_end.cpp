// The headless scan end to end, as the main job runs it, on 300 frames of the object
// profile's orbit (15 degrees a second):
//   EndToEnd/0: 5 fps with depth noise;  EndToEnd/1: 30 fps with depth noise;
//   EndToEnd/2: 5 fps without noise;
// the orbit moving with the frame rate, whether or not the scan keeps up (frames it drops leave
// jumps); and with the orbit moving on as the scan takes each frame (the object profile's pace):
//   EndToEnd/3: 5 fps with depth noise;  EndToEnd/4: 5 fps without noise.
// Counters: frames delivered by the SDK, accepted by the engine's preload queue and registered;
// the sustained rate (registered frames per second of scanning); p95 latency from the device
// thread's hand-over of a depth frame to its acceptance by the preload queue; peak memory; the
// fuse, mesh (fill holes) and texture times; the mesh against the true surface (RMS and p95 of
// the vertex distances, coverage within 1 mm, ICP correction). Beside it Open3D's
// ScalableTSDFVolume (voxel 1 mm) integrates the same cached frames from their true poses and
// extracts a triangle mesh: its time and the same accuracy figures (o3d_*).
// Each scan runs in a child process (this executable with --child N).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/headless/HeadlessScan.h"
#include "app/headless/PathMatch.h"
#include "geometry/foundation/StageTimer.h"
#include "platform/scanner_sim/SimTypes.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/Profile.h"

#ifdef ORVANE_BENCH_OPEN3D
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/RGBDImage.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/pipelines/integration/ScalableTSDFVolume.h>
#endif

namespace {

constexpr int kFrames = 300;
constexpr double kDegreesPerSecond = 15.0;

struct Variant {
  int fps;
  bool noise;
  bool paced;  // the path moves per frame taken
};
constexpr Variant kVariants[] = {
    {5, true, false}, {30, true, false}, {5, false, false}, {5, true, true}, {5, false, true}};
constexpr int kVariantCount = sizeof kVariants / sizeof kVariants[0];

std::string ProfileText(const Variant& v) {
  const double step = kDegreesPerSecond / v.fps;
  char text[1024];
  std::snprintf(text, sizeof text,
                "{\"devices\": [{\"name\": \"usb-A5\", \"serial\": \"SIMSCANNER0010A51\","
                " \"address\": \"usb:1\", \"depthStreams\": [[3, 640, 400, %d], [3, 320, 200, %d]],"
                " \"scene\": \"sphere\", \"markers\": true, \"noise\": %s, \"seed\": 52,"
                " \"path\": {\"kind\": \"orbit\", \"distance\": 250, \"elevationDeg\": 35,"
                " \"degreesPerFrame\": %g, \"frames\": %d, \"loop\": true, \"pace\": \"%s\"}}]}",
                v.fps, v.fps, v.noise ? "true" : "false", step, static_cast<int>(360.0 / step + 0.5),
                v.paced ? "taken" : "frames");
  return text;
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void Emit(const char* key, double value) { std::printf("E2E %s %.6g\n", key, value); }

#ifdef ORVANE_BENCH_OPEN3D
// Open3D's TSDF integration of the cached frames from their true poses (path frames found by
// depth, walking forward from the first), then its triangle mesh, scored as ours.
void RunOpen3D(const tzsim::DeviceProfile& profile, const QString& folder, long long used) {
  const std::unique_ptr<SIM::Scene> scene = tzsim::MakeDeviceScene(profile);
  const SIM::CameraPath path = tzsim::MakeDevicePath(profile);
  const SIM::ScannerRig rig = tzsim::MakeDeviceRig(640, 400, 0, 0);
  headless::ScanTruth truth;
  if (!headless::FindScanTruth(*scene, path, rig, folder, used, 500, truth)) return;
  const QStringList files = headless::CachedDepthFiles(folder);
  headless::PathMatcher matcher(*scene, rig, path);
  std::vector<headless::CachedFrame> frames;
  std::vector<int> indices;
  int previous = truth.firstFrame;
  const int window = std::max(4, 2 * static_cast<int>(profile.depthStreams.front().fps) / 5 + 4);
  for (const QString& f : files) {
    headless::CachedFrame frame;
    if (!headless::ReadCachedFrame(f, 640, 400, frame)) continue;
    const int i = indices.empty() ? truth.firstFrame : matcher.matchAfter(frame.depth, previous, window);
    previous = i;
    indices.push_back(i);
    frames.push_back(std::move(frame));
  }
  using namespace open3d;
  const auto start = std::chrono::steady_clock::now();
  pipelines::integration::ScalableTSDFVolume volume(1.0, 5.0,
                                                    pipelines::integration::TSDFVolumeColorType::NoColor);
  const SIM::Intrinsics& k = rig.depth;
  camera::PinholeCameraIntrinsic intrinsic(k.width, k.height, k.fx, k.fy, k.cx, k.cy);
  geometry::Image color;
  color.Prepare(k.width, k.height, 3, 1);
  for (size_t n = 0; n < frames.size(); ++n) {
    geometry::Image depth;
    depth.Prepare(k.width, k.height, 1, 2);
    std::memcpy(depth.data_.data(), frames[n].depth.data(), frames[n].depth.size() * 2);
    // Depth in 0.1 mm, world in mm; the scanner's far limit.
    auto rgbd = geometry::RGBDImage::CreateFromColorAndDepth(color, depth, 10.0, 500.0, false);
    Eigen::Matrix4d pose;
    const RIR::Matrix4x4 world = SIM::ToMatrix4x4(path.At(indices[n])).AffineInverse();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) pose(r, c) = world.GetValue(r, c);
    volume.Integrate(*rgbd, intrinsic, pose);
  }
  const std::shared_ptr<geometry::TriangleMesh> mesh = volume.ExtractTriangleMesh();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  MeshData data;
  for (const Eigen::Vector3d& v : mesh->vertices_) data.vertices.emplace_back(v.x(), v.y(), v.z());
  for (const Eigen::Vector3i& t : mesh->triangles_)
    data.triangles.insert(data.triangles.end(), {t.x(), t.y(), t.z()});
  RIR::Matrix4x4 identity;
  identity.InitIdentityTransform();
  const SurfaceAccuracy a = ScoreMesh(data, identity, *truth.surface, true);
  Emit("o3d_frames", static_cast<double>(frames.size()));
  Emit("o3d_seconds", seconds);
  Emit("o3d_vertices", a.vertices);
  Emit("o3d_rms_mm", a.rms);
  Emit("o3d_p95_mm", a.p95);
  Emit("o3d_mean_mm", a.mean);
  Emit("o3d_coverage", a.coverage);
  Emit("o3d_icp_deg", a.correctionDeg);
}
#endif

int RunChild(int variant, int argc, char** argv) {
  const Variant& v = kVariants[variant];
  QApplication app(argc, argv);
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  const QString profileFile = home.path() + "/profile.json";
  {
    QFile f(profileFile);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(ProfileText(v).c_str());
  }
  HeadlessOptions options;
  options.profile = profileFile;
  options.frames = kFrames;
  options.name = "bench";
  options.out = home.path() + "/out";
  const HeadlessReport r = RunHeadlessScan(options);
  std::fputs(r.summary.toUtf8().constData(), stderr);
  // The post-scan steps' stages, for the profile of where their time and memory go.
  std::fprintf(stderr, "stage                                     wall s    cpu s  rss MiB  peak MiB\n");
  for (const RIR::StageRecord& s : RIR::TakeStageRecords())
    std::fprintf(stderr, "stage %-34s %8.2f %8.2f %8.0f %8.0f%s\n", s.name.c_str(), s.wallSeconds,
                 s.cpuSeconds, s.residentMb, s.peakMb, s.raisedPeak ? " *" : "");
  Emit("ok", r.ok);
  Emit("delivered", r.delivered);
  Emit("accepted", r.accepted);
  Emit("registering", r.fed);
  Emit("registered", r.registered);
  Emit("path_frames", r.pathFramesPassed);
  Emit("scan_s", r.scanSeconds);
  Emit("rate_fps", r.scanSeconds > 0 ? r.registered / r.scanSeconds : 0);
  Emit("latency_p50_ms", Percentile(r.latenciesMs, 0.5));
  Emit("latency_p95_ms", Percentile(r.latenciesMs, 0.95));
  Emit("peak_rss_mb", PeakRssMb());
  for (const HeadlessStep& s : r.steps)
    if (s.name == "fuse" || s.name == "mesh" || s.name == "texture" || s.name == "export")
      Emit((s.name.toStdString() + "_s").c_str(), s.seconds);
  Emit("rms_mm", r.accuracy.rms);
  Emit("p95_mm", r.accuracy.p95);
  Emit("mean_mm", r.accuracy.mean);
  Emit("coverage", r.accuracy.coverage);
  Emit("icp_deg", r.accuracy.correctionDeg);
  Emit("icp_mm", r.accuracy.correctionMm);
#ifdef ORVANE_BENCH_OPEN3D
  tzsim::Configuration config;
  std::string error;
  if (r.ok && tzsim::LoadConfiguration(profileFile.toStdString(), config, error))
    RunOpen3D(config.devices.front(), r.projectFolder, r.pathFramesPassed);
#endif
  std::fflush(stdout);
  return r.ok ? 0 : 1;
}

std::string gSelf;

void BM_EndToEnd(benchmark::State& state) {
  std::map<std::string, double> figures;
  for (auto _ : state) {
    const std::string command = gSelf + " --child " + std::to_string(state.range(0));
    FILE* child = popen(command.c_str(), "r");
    if (!child) {
      state.SkipWithError("cannot start the child");
      return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, child)) {
      char key[128];
      double value = 0;
      if (std::sscanf(line, "E2E %127s %lf", key, &value) == 2) figures[key] = value;
    }
    if (pclose(child) != 0 || figures["ok"] != 1) state.SkipWithError("the scan failed (see its summary)");
  }
  for (const auto& [key, value] : figures) state.counters[key] = value;
}
BENCHMARK(BM_EndToEnd)->DenseRange(0, kVariantCount - 1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    const int variant = std::atoi(argv[2]);
    if (variant < 0 || variant >= kVariantCount) return 2;
    return RunChild(variant, argc, argv);
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  gSelf = n > 0 ? std::string(self, n) : argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
