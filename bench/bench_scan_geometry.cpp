// The scan layer's geometry beside its peers, on one core: point-set alignment against
// Eigen's umeyama, the least-squares line against cv::fitLine, point spacing against Open3D's
// nearest-neighbour distances (when built with Open3D; run with OMP_NUM_THREADS=1), the
// occupancy projection against a plain loop, and one figure of the random-sampling plane fit.
// Each peer's agreement is printed once before the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#ifdef ORVANE_HAVE_OPEN3D
#include <open3d/geometry/PointCloud.h>
#endif

#include "BenchScan.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "scan/utils/Geometry.h"

namespace {

using QN::Geometry;
using QN::st_vector3f;

// --- Point-set alignment ---------------------------------------------------------------------

struct Pairs {
  std::vector<st_vector3f> target, source;
  Eigen::Matrix3Xd eigenTarget, eigenSource;
};

const Pairs& AlignInput() {
  static const Pairs pairs = [] {
    Pairs p;
    const int n = 10000;
    // A fixed seed keeps the 10,000 pairs, and the agreement figures printed from them, the same
    // on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    // Known rigid motion: each target is r * s + t plus noise, with r a 0.7 rad turn about a
    // normalized axis and t = (12, -4, 30).
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.3, -1, 0.5).normalized()).toRotationMatrix();
    const Eigen::Vector3d t(12, -4, 30);
    p.eigenTarget.resize(3, n);
    p.eigenSource.resize(3, n);
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3d s(u(rng), u(rng), u(rng));
      const Eigen::Vector3d a = r * s + t;
      // The Eigen columns are filled from these float values after rounding and noise, so both
      // methods align exactly the same numbers.
      const st_vector3f sf{static_cast<float>(s.x()), static_cast<float>(s.y()),
                           static_cast<float>(s.z())};
      const st_vector3f af{static_cast<float>(a.x()) + noise(rng),
                           static_cast<float>(a.y()) + noise(rng),
                           static_cast<float>(a.z()) + noise(rng)};
      p.source.push_back(sf);
      p.target.push_back(af);
      p.eigenSource.col(i) = Eigen::Vector3d(sf.x, sf.y, sf.z);
      p.eigenTarget.col(i) = Eigen::Vector3d(af.x, af.y, af.z);
    }
    cv::Mat rot, tr;
    // AlignPoints takes target then source, while umeyama takes source then destination; both
    // estimate the motion carrying source onto target, and false turns off umeyama's scale
    // estimate so the result stays rigid.
    Geometry::AlignPoints(p.target, p.source, rot, tr);
    const Eigen::Matrix4d peer = Eigen::umeyama(p.eigenSource, p.eigenTarget, false);
    double dr = 0, dt = 0;
    for (int i = 0; i < 3; ++i) {
      // dt is the largest absolute gap between tr and the peer's last column, dr the largest gap
      // over the 3 x 3 rotation blocks; both read the cv::Mat results as doubles.
      dt = std::max(dt, std::fabs(tr.at<double>(i) - peer(i, 3)));
      for (int j = 0; j < 3; ++j) dr = std::max(dr, std::fabs(rot.at<double>(i, j) - peer(i, j)));
    }
    std::printf("AlignPoints vs umeyama: max rotation difference %.2e, translation %.2e\n", dr,
                dt);
    // Returned into a function-local static, so the input is built and the comparison printed only
    // on the first call, and both alignment benchmarks share it.
    return p;
  }();
  return pairs;
}

void BM_AlignPoints(benchmark::State& state) {
  const Pairs& p = AlignInput();
  cv::Mat r, t;
  for (auto _ : state) {
    Geometry::AlignPoints(p.target, p.source, r, t);
    benchmark::DoNotOptimize(r.data);
  }
}

void BM_EigenUmeyama(benchmark::State& state) {
  const Pairs& p = AlignInput();
  for (auto _ : state) {
    // The same call as the comparison above, so the two timings cover identical work.
    Eigen::Matrix4d m = Eigen::umeyama(p.eigenSource, p.eigenTarget, false);
    benchmark::DoNotOptimize(m.data());
  }
}

// --- Least-squares line ------------------------------------------------------------------------

struct LineInput {
  std::vector<st_vector3f> points;
  std::vector<cv::Point3f> cvPoints;
};

const LineInput& Line() {
  static const LineInput line = [] {
    LineInput l;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> t(-500.0f, 500.0f);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    // 100,000 points along the line through (0, 4, 1) with direction (1, 0.3, -0.2), spread over a
    // parameter range of ±500, with noise of 0.5 on every coordinate.
    for (int i = 0; i < 100000; ++i) {
      const float s = t(rng);
      const st_vector3f p{s + noise(rng), 0.3f * s + 4 + noise(rng), -0.2f * s + 1 + noise(rng)};
      l.points.push_back(p);
      l.cvPoints.emplace_back(p.x, p.y, p.z);
    }
    st_vector3f point, dir;
    Geometry::FitLineLeastSquares(l.points, point, dir);
    cv::Vec6f peer;
    // For 3D input cv::fitLine writes (vx, vy, vz, x0, y0, z0), so the first three entries are a
    // unit direction; param 0 lets OpenCV choose its own value for DIST_L2.
    cv::fitLine(l.cvPoints, peer, cv::DIST_L2, 0, 0.01, 0.01);
    // The absolute value discards the sign ambiguity of a line direction, and std::min keeps a dot
    // product rounded above 1 from giving acos a NaN.
    const double dot = std::fabs(dir.x * peer[0] + dir.y * peer[1] + dir.z * peer[2]);
    std::printf("FitLineLeastSquares vs cv::fitLine: directions %.4f degrees apart\n",
                std::acos(std::min(1.0, dot)) * 180 / M_PI);
    return l;
  }();
  return line;
}

void BM_FitLineLeastSquares(benchmark::State& state) {
  const LineInput& l = Line();
  st_vector3f point, dir;
  for (auto _ : state) {
    Geometry::FitLineLeastSquares(l.points, point, dir);
    benchmark::DoNotOptimize(dir);
  }
}

void BM_CvFitLine(benchmark::State& state) {
  const LineInput& l = Line();
  cv::Vec6f out;
  for (auto _ : state) {
    cv::fitLine(l.cvPoints, out, cv::DIST_L2, 0, 0.01, 0.01);
    benchmark::DoNotOptimize(out);
  }
}

// --- A 300,000-point scan --------------------------------------------------------------------

// Frames of the simulated scanner's orbit, in world coordinates, until 300,000 points.
const std::vector<st_vector3f>& Scan() {
  static const std::vector<st_vector3f> scan = [] {
    std::vector<st_vector3f> pts;
    benchscan::BumpsOrbit orbit(12, 30);
    // Stops at 30 frames or at 300,000 points, whichever comes first, so the scan can hold fewer
    // points; the count printed below shows which.
    for (int i = 0; i < 30 && pts.size() < 300000; ++i) {
      std::unique_ptr<RIR::PointCloud> c = orbit.Cloud(i);
      const RIR::Matrix4x4 pose = orbit.Pose(i);
      for (int k = 0; k < c->GetPointCount() && pts.size() < 300000; ++k) {
        // Each frame's points are in its own frame, and the frame's pose carries them into world
        // coordinates so all frames share one space.
        const RIR::Vector3 w = pose.TransformPoint(c->GetPointCoord(k));
        pts.push_back({static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)});
      }
    }
    std::printf("scan: %zu points\n", pts.size());
    return pts;
  }();
  return scan;
}

void BM_CalcDensity(benchmark::State& state) {
  // Holds the density computation to one thread so it is timed on one core like its peer.
  RIR::SetThreadCount(1);
  const std::vector<st_vector3f>& pts = Scan();
  for (auto _ : state) benchmark::DoNotOptimize(Geometry::CalcDensity(pts, 2, 1));
}

#ifdef ORVANE_HAVE_OPEN3D
open3d::geometry::PointCloud Open3DScan() {
  open3d::geometry::PointCloud c;
  // A fresh copy of the shared scan; it is built outside the timed loop.
  for (const st_vector3f& p : Scan()) c.points_.emplace_back(p.x, p.y, p.z);
  return c;
}

// Takes the distances by value, so nth_element reorders a copy; j = (n + 1) / 2 picks the middle
// element for odd n (5 gives the 3rd smallest) and the lower of the two middle ones for even n (4
// gives the 2nd).
double LowerMedian(std::vector<double> d) {
  const size_t j = std::max<size_t>(1, (d.size() + 1) / 2);
  std::nth_element(d.begin(), d.begin() + (j - 1), d.end());
  return d[j - 1];
}

void BM_Open3DNearestDistanceMedian(benchmark::State& state) {
  const open3d::geometry::PointCloud cloud = Open3DScan();
  // A static initialised by a lambda runs once, even if the benchmark function is entered several
  // times, so the agreement line prints only once.
  static const bool reported = [&] {
    const double peer = LowerMedian(cloud.ComputeNearestNeighborDistance());
    const double ours = Geometry::CalcDensity(Scan(), 2, 1);
    std::printf("CalcDensity %.9g vs Open3D %.9g: relative difference %.2e\n", ours, peer,
                std::fabs(ours - peer) / peer);
    return true;
  }();
  (void)reported;
  // Every iteration recomputes all nearest-neighbour distances and their median, the same result
  // CalcDensity is compared against.
  for (auto _ : state)
    benchmark::DoNotOptimize(LowerMedian(cloud.ComputeNearestNeighborDistance()));
}
#endif

// --- Occupancy projection --------------------------------------------------------------------

// 300,000 points spread over 1280 x 800 pixels at scale 1.
struct Projection {
  std::unique_ptr<RIR::PointCloud> cloud;
  RIR::Matrix4x4 identity;
};

const Projection& ProjectionInput() {
  static const Projection p = [] {
    Projection in;
    in.cloud.reset(new RIR::PointCloud());
    in.cloud->ReservePoint(300000);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, 1279), y(0, 799), z(10, 20);
    // Two corner points fix the cloud's extent at exactly (0, 0) to (1279, 799), whatever the
    // random draws; the loop then starts at 2 so the total stays 300,000.
    in.cloud->InsertPoint(RIR::Vector3(0, 0, 15));
    in.cloud->InsertPoint(RIR::Vector3(1279, 799, 15));
    for (int i = 2; i < 300000; ++i) in.cloud->InsertPoint(RIR::Vector3(x(rng), y(rng), z(rng)));
    in.identity.InitIdentityTransform();
    return in;
  }();
  return p;
}

void BM_PointCloudProjectImage(benchmark::State& state) {
  const Projection& p = ProjectionInput();
  const std::vector<RIR::PointCloud*> clouds = {p.cloud.get()};
  cv::Mat image;
  double mean;
  int ox, oy;
  for (auto _ : state) {
    // The image and the mean and offset outputs are overwritten on every iteration.
    Geometry::PointCloudProjectImage(clouds, p.identity, 0, 1, image, mean, ox, oy, 0);
    benchmark::DoNotOptimize(image.data);
  }
}

// The peer: the same pixels set by a loop that only rounds, into an image of known size.
void BM_PlainProjectionLoop(benchmark::State& state) {
  const Projection& p = ProjectionInput();
  const std::vector<RIR::Vector3f>& coords = p.cloud->GetCoordList();
  for (auto _ : state) {
    // A fresh 800-row by 1280-column zero image on every iteration, so the loop pays for
    // allocation as the projection does.
    cv::Mat image = cv::Mat::zeros(800, 1280, CV_8UC1);
    for (const RIR::Vector3f& c : coords) {
      const int row = static_cast<int>(std::round(static_cast<double>(c.y)));
      const int col = static_cast<int>(std::round(static_cast<double>(c.x)));
      // Points that round outside the image are dropped; the generated ranges keep every point
      // inside.
      if (row >= 0 && col >= 0 && row < image.rows && col < image.cols)
        image.at<uint8_t>(row, col) = 255;
    }
    benchmark::DoNotOptimize(image.data);
  }
}

// --- Random-sampling plane fit ---------------------------------------------------------------

// 2,000 points, 40 % on the plane z = 0, 1,000 iterations given and (inlier ratio 0.9) none
// accepted: the full cost of the loop.
void BM_FitPlaneRANSAC(benchmark::State& state) {
  std::vector<st_vector3f> pts;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-50, 50);
  // i % 5 < 2 holds for 2 of every 5 indices, so 800 of the 2,000 points lie on z = 0 and the rest
  // get a random z.
  for (int i = 0; i < 2000; ++i) pts.push_back({u(rng), u(rng), i % 5 < 2 ? 0.0f : u(rng)});
  const Geometry::RANSACParam param = {1000, 0.5f, 0.9f};
  // With a null stream buffer, std::cout discards all output, which keeps the fit's per-call
  // console line out of the timings.
  std::streambuf* old = std::cout.rdbuf(nullptr);  // the fit's console line
  for (auto _ : state) {
    st_vector3f point, normal;
    benchmark::DoNotOptimize(Geometry::FitPlaneRANSAC(pts, point, normal, &param));
  }
  // Restoring the buffer lets later console output, including the benchmark reports, appear again.
  std::cout.rdbuf(old);
}

}  // namespace

// The smaller fits report in microseconds and the 300,000-point runs in milliseconds.
BENCHMARK(BM_AlignPoints)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenUmeyama)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitLineLeastSquares)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvFitLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalcDensity)->Unit(benchmark::kMillisecond);
#ifdef ORVANE_HAVE_OPEN3D
BENCHMARK(BM_Open3DNearestDistanceMedian)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PointCloudProjectImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainProjectionLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPlaneRANSAC)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
