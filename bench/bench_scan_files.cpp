// The scan layer's file readers and image analysis beside plain or library peers:
//  - LoadDepthData of a 640 x 400 and a 1280 x 800 raw depth file (warm page cache) against
//    one read() into a reused buffer followed by the same back-projection loop;
//  - LoadTXT2PointCloud of a 1,000,000-point text file against Open3D's ".xyz" reader;
//  - two-pass and seed-fill labelling of a 1280 x 800 CV_32SC1 image of a few hundred blobs
//    against cv::connectedComponents (4-connectivity) on the same image as a binary mask;
//  - Parse2RIRData of a 640 x 400 capture folder of the simulated scanner, with and without a
//    pose, and its three heavy steps alone (grid normals, the pose's normal recomputation,
//    the isolation removal).
// One core.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/Renderer.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"

#ifdef ORVANE_BENCH_OPEN3D
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>
#endif

namespace {

// Owns a fresh directory made by mkdtemp. The destructor removes it and its contents, with errors
// absorbed by the error_code.
class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/qn_files_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which needs the writable buffer that
    // std::string::data() gives in C++17.
    mPath = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string Join(const std::string& name) const { return mPath + "/" + name; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

// A function-local static, so there is one directory for the whole run and it is removed at
// program exit.
TempDir& Dir() {
  static TempDir dir;
  return dir;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

// ---- Raw depth files ----

// A depth file of a tilted plane with holes: about 90 % valid values.
const std::string& DepthFile(int w, int h) {
  // Caches one path per size: slot 1 for widths above 640, so each file is written once.
  static std::string files[2];
  std::string& f = files[w > 640 ? 1 : 0];
  if (f.empty()) {
    std::vector<uint16_t> depth(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        depth[size_t(y) * w + x] = ((x * 7 + y * 3) % 10 == 0) ? 0 : uint16_t(3000 + x + y);
    f = Dir().Join("depth_" + std::to_string(w) + ".raw");
    WriteFile(f, depth.data(), depth.size() * 2);
  }
  return f;
}

void BM_LoadDepthData(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::string& file = DepthFile(w, h);
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points;
  for (auto _ : state) {
    // fx = fy = 480 with the principal point at the image centre, the same values the peer uses.
    int n = QN::QuenbyUtils::LoadDepthData(file.c_str(), w, h, 480, 480, w / 2.0f, h / 2.0f, depths,
                                           points);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LoadDepthData)->Args({640, 400})->Args({1280, 800})->Unit(benchmark::kMicrosecond);

// The peer: one read() of the whole file into a reused buffer, then the same back-projection.
void BM_LoadDepthPeer(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::string& file = DepthFile(w, h);
  const size_t cells = size_t(w) * h;
  std::vector<uint16_t> buffer(cells);
  std::vector<float> depths(cells);
  std::vector<QN::st_vector3f> points(cells);
  // Reads the same global scale and clip that LoadDepthData uses, so both loops accept the same
  // depths.
  const float scale = QN::QuenbyUtils::sPointZScale, clip = QN::QuenbyUtils::sClipDistance;
  const float fx = 480, fy = 480, cx = w / 2.0f, cy = h / 2.0f;
  for (auto _ : state) {
    // The file is opened and closed inside the loop, so each peer call pays for its own open, read
    // and close.
    const int fd = ::open(file.c_str(), O_RDONLY);
    const ssize_t got = ::read(fd, buffer.data(), cells * 2);
    ::close(fd);
    int n = 0;
    // A failed read (got = -1) gives zero values and n = 0.
    const size_t values = size_t(got > 0 ? got : 0) / 2;
    for (size_t i = 0; i < values; ++i) {
      const float z = float(buffer[i]) * scale;
      // Keeps only depths in (0.1, clip]; all other cells are left as they were.
      if (!(double(z) > 0.1 && z <= clip)) continue;
      const float col = float(i % size_t(w)), row = float(i / size_t(w));
      depths[i] = z;
      points[i] = QN::st_vector3f{(col - cx) * z / fx, (row - cy) * z / fy, z};
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LoadDepthPeer)->Args({640, 400})->Args({1280, 800})->Unit(benchmark::kMicrosecond);

// ---- Text point files ----

constexpr int kTextPoints = 1000000;

// Written once with the fixed seed 3, so every run reads the same million lines.
const std::string& TextFile() {
  static std::string file;
  if (file.empty()) {
    file = Dir().Join("points.xyz");
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-300, 300);
    for (int i = 0; i < kTextPoints; ++i) std::fprintf(f, "%.6f %.6f %.6f\n", d(rng), d(rng), d(rng));
    std::fclose(f);
  }
  return file;
}

void BM_LoadTXT2PointCloud(benchmark::State& state) {
  const std::string& file = TextFile();
  for (auto _ : state) {
    RIR::PointCloud cloud;
    QN::ModelParser::LoadTXT2PointCloud(file.c_str(), &cloud);
    // SkipWithError marks the run as failed when the count is wrong.
    if (cloud.GetPointCount() != kTextPoints) state.SkipWithError("wrong point count");
  }
}
BENCHMARK(BM_LoadTXT2PointCloud)->Unit(benchmark::kMillisecond);

#ifdef ORVANE_BENCH_OPEN3D
void BM_Open3DReadXyz(benchmark::State& state) {
  const std::string& file = TextFile();
  {
    // Same points: Open3D's doubles narrowed to float are ours.
    RIR::PointCloud ours;
    QN::ModelParser::LoadTXT2PointCloud(file.c_str(), &ours);
    open3d::geometry::PointCloud theirs;
    open3d::io::ReadPointCloud(file, theirs);
    if (theirs.points_.size() != size_t(ours.GetPointCount())) state.SkipWithError("counts differ");
    // Compares every coordinate and stops at the first mismatch. The return also skips the timing
    // loop.
    for (size_t i = 0; i < theirs.points_.size() && i < size_t(ours.GetPointCount()); ++i)
      for (int k = 0; k < 3; ++k)
        if (float(theirs.points_[i][k]) != float(ours.GetPointCoord(int(i))[k])) {
          state.SkipWithError("points differ");
          return;
        }
  }
  for (auto _ : state) {
    open3d::geometry::PointCloud cloud;
    open3d::io::ReadPointCloud(file, cloud);
    if (cloud.points_.size() != size_t(kTextPoints)) state.SkipWithError("wrong point count");
  }
}
BENCHMARK(BM_Open3DReadXyz)->Unit(benchmark::kMillisecond);
#endif

// ---- Labelling ----

// 1280 x 800 with about 300 blobs: discs and rectangles of distinct values on 0.
const cv::Mat& BlobImage() {
  static cv::Mat image;
  if (image.empty()) {
    image = cv::Mat::zeros(800, 1280, CV_32SC1);
    std::mt19937 rng(11);
    for (int b = 0; b < 300; ++b) {
      // Centres lie in x ∈ [20, 1259] and y ∈ [20, 779], with radius 4 to 17. Odd b draws a disc
      // and even b a 2r x r rectangle. Values 100, 200, … differ per blob, but shapes may overlap.
      const int x = int(rng() % 1240) + 20, y = int(rng() % 760) + 20;
      const int r = int(rng() % 14) + 4;
      const int value = 100 * (b + 1);
      if (b % 2)
        cv::circle(image, cv::Point(x, y), r, cv::Scalar(value), cv::FILLED);
      else
        cv::rectangle(image, cv::Rect(x - r, y - r / 2, 2 * r, r), cv::Scalar(value), cv::FILLED);
    }
  }
  return image;
}

void BM_LabelTwoPass(benchmark::State& state) {
  cv::Mat labels;
  std::vector<int> list;
  for (auto _ : state) {
    QN::ImageUtils::ConnectedComponentAnalysisByTwoPass(BlobImage(), 5, labels, list);
    benchmark::DoNotOptimize(list.data());
  }
  // Reports the size of list after the last call.
  state.counters["labels"] = double(list.size());
}
BENCHMARK(BM_LabelTwoPass)->Unit(benchmark::kMillisecond);

void BM_LabelSeedFill(benchmark::State& state) {
  cv::Mat labels;
  std::vector<int> list;
  for (auto _ : state) {
    QN::ImageUtils::ConnectedComponentAnalysisBySeedFill(BlobImage(), 5, labels, list, false);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_LabelSeedFill)->Unit(benchmark::kMillisecond);

void BM_LabelOpenCV(benchmark::State& state) {
  // The != 0 comparison yields an 8-bit mask, 255 wherever the value is non-zero, which is the
  // input connectedComponents expects.
  const cv::Mat mask = BlobImage() != 0;
  cv::Mat labels;
  for (auto _ : state) {
    // OpenCV's returned count includes background label 0.
    int n = cv::connectedComponents(mask, labels, 4, CV_32S);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LabelOpenCV)->Unit(benchmark::kMillisecond);

// ---- Capture folder ----

struct Capture {
  // folder holds DEPTH.raw, RGB.jpg and the calibration files; pose names a separate binary file.
  // pl is read back from the folder's Pl.bin.
  std::string folder, pose;
  QN::st_pl_matrix pl{};
};

const Capture& CaptureFolder() {
  static Capture c;
  if (c.folder.empty()) {
    RIR::SetThreadCount(1);
    c.folder = Dir().Join("capture");
    std::filesystem::create_directory(c.folder);
    SIM::ScannerRig rig;
    SIM::Scene scene;
    SIM::Pose wall = SIM::Pose::Identity();
    wall.translate(Eigen::Vector3d(0, 0, 600));
    scene.AddPlane(wall, 0, 0, SIM::SurfaceTexture::MakeSolid({200, 40, 40, 255}));
    scene.AddSphere(Eigen::Vector3d(0, 0, 420), 90, SIM::SurfaceTexture::MakeSolid({30, 30, 220, 255}));
    SIM::ScannerRenderer renderer(scene, rig);
    SIM::FrameSet frame;
    renderer.Render(SIM::Pose::Identity(), 0, frame);
    SIM::WriteCalibrationFiles(c.folder, rig);
    WriteFile(c.folder + "/DEPTH.raw", frame.depth.data(), frame.depth.size() * 2);
    cv::imwrite(c.folder + "/RGB.jpg",
                cv::Mat(frame.colorHeight, frame.colorWidth, CV_8UC3, frame.color.data()));
    // The pose has an identity rotation and a translation of 5 along x, and is written as raw
    // struct bytes.
    QN::st_rt_matrix pose{};
    pose.R[0] = pose.R[4] = pose.R[8] = 1;
    pose.T[0] = 5;
    c.pose = Dir().Join("pose.bin");
    WriteFile(c.pose, &pose, sizeof(pose));
    // Reads the depth intrinsics back from Pl.bin, so CaptureCloud back-projects with the K stored
    // in the folder.
    QN::QuenbyUtils::LoadPlMatrix((c.folder + "/Pl.bin").c_str(), c.pl);
    QN::RIRWrapper::LazyInit("");
    // Set to 1 again after LazyInit, so the timed runs keep to one thread.
    RIR::SetThreadCount(1);
  }
  return c;
}

void BM_Parse2RIRData(benchmark::State& state) {
  const Capture& c = CaptureFolder();
  // Argument 0 parses without a pose; 1 passes the pose file.
  const bool withPose = state.range(0) != 0;
  for (auto _ : state) {
    auto cloud = std::make_shared<RIR::PointCloud>();
    std::shared_ptr<RIR::ImageInfo> image;
    std::vector<int> pixels, unused;
    QN::QuenbyUtils::Parse2RIRData(0, c.folder.c_str(), cloud, image, pixels, unused,
                                   withPose ? c.pose.c_str() : nullptr);
    // Overwritten on every iteration; the last count is reported.
    state.counters["points"] = cloud->GetPointCount();
  }
}
BENCHMARK(BM_Parse2RIRData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The capture's cloud before isolation removal, as Parse2RIRData builds it.
std::shared_ptr<RIR::PointCloud> CaptureCloud() {
  const Capture& c = CaptureFolder();
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points, normals;
  QN::QuenbyUtils::LoadDepthData((c.folder + "/DEPTH.raw").c_str(), 640, 400, c.pl.K[0], c.pl.K[4],
                                 c.pl.K[2], c.pl.K[5], depths, points);
  QN::QuenbyUtils::CalcNormals(640, 400, points, normals);
  auto cloud = std::make_shared<RIR::PointCloud>();
  cloud->SetHasNormal(true);
  for (size_t i = 0; i < points.size(); ++i)
    if (points[i].z > 0.1f)
      cloud->InsertPoint(RIR::Vector3(points[i].x, points[i].y, points[i].z),
                         RIR::Vector3(normals[i].x, normals[i].y, normals[i].z));
  return cloud;
}

void BM_CaptureGridNormals(benchmark::State& state) {
  const Capture& c = CaptureFolder();
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points, normals;
  QN::QuenbyUtils::LoadDepthData((c.folder + "/DEPTH.raw").c_str(), 640, 400, c.pl.K[0], c.pl.K[4],
                                 c.pl.K[2], c.pl.K[5], depths, points);
  for (auto _ : state) QN::QuenbyUtils::CalcNormals(640, 400, points, normals);
}
BENCHMARK(BM_CaptureGridNormals)->Unit(benchmark::kMillisecond);

void BM_CapturePoseNormals(benchmark::State& state) {
  const auto cloud = CaptureCloud();
  for (auto _ : state) {
    // The copy is made with timing paused, so each call starts from the unchanged cloud and only
    // Compute is measured.
    state.PauseTiming();
    RIR::PointCloud copy(*cloud);
    state.ResumeTiming();
    RIR::PointCloudNormal::Compute(&copy, nullptr, true, 9, nullptr);
  }
}
BENCHMARK(BM_CapturePoseNormals)->Unit(benchmark::kMillisecond);

void BM_CaptureRemoveIsolation(benchmark::State& state) {
  const auto cloud = CaptureCloud();
  // Holds two entries per point, all 1. Like the cloud, it is copied with timing paused so each
  // call gets identical input.
  const std::vector<int> pixels(2 * size_t(cloud->GetPointCount()), 1);
  for (auto _ : state) {
    state.PauseTiming();
    RIR::PointCloud copy(*cloud);
    std::vector<int> p = pixels;
    state.ResumeTiming();
    QN::RIRWrapper::RemoveIsolation(&copy, nullptr, &p, 0.01f, 20, 90);
  }
}
BENCHMARK(BM_CaptureRemoveIsolation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
