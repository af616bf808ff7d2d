// Live marker detection on 640 x 400 simulated infrared pairs (20 markers at 250 mm), beside
// the bare blob detector it is built on; stereo matching and triangulation for 20 to 2000 key
// points a side; and the accuracy of the triangulated markers against the simulated scanner's
// true positions. OpenCV's own threads are off (cv::setNumThreads(0)) so that "cores" means
// the geometry thread count the detection is given. The detection logs its lines to stdout:
// run with --benchmark_out=<file> and stdout to /dev/null.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/foundation/Services.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/MarkerBoard.h"
#include "scan/markers/MarkPointUtils.h"

namespace {

using QN::MarkPointUtils;

void UseSimulatedQ() {
  static const bool done = [] {
    QN::st_q_matrix q;
    const std::vector<uint8_t> bytes = SIM::EncodeQRecord(SIM::ScannerRig());
    std::memcpy(&q, bytes.data(), sizeof q);
    MarkPointUtils::SetQMat(q);
    return true;
  }();
  (void)done;
}

struct Pair {
  cv::Mat left, right;
  std::vector<cv::Point3d> truth;
};

// Markers: 20 at 250 mm take the plain path; 6 make the detection retry on sharpened images.
Pair Board(double distance, int markers, int noise = 0) {
  SIM::NoiseModel model;
  model.enabled = noise > 0;
  SIM::MarkerBoardFrame b = SIM::RenderMarkerBoard(distance, markers, 3.0, 7, model);
  Pair p;
  p.left = cv::Mat(400, 640, CV_8UC1, b.frame.irLeft.data()).clone();
  p.right = cv::Mat(400, 640, CV_8UC1, b.frame.irRight.data()).clone();
  if (noise > 1) {
    // Sensor noise of 2 grey levels on top (the scanner model's noise is on depth only).
    cv::RNG rng(11);
    for (cv::Mat* m : {&p.left, &p.right}) {
      cv::Mat n(m->size(), CV_16S);
      rng.fill(n, cv::RNG::NORMAL, 0, 2);
      cv::Mat s;
      m->convertTo(s, CV_16S);
      s += n;
      s.convertTo(*m, CV_8U);
    }
  }
  for (const Eigen::Vector3d& m : b.markers) p.truth.emplace_back(m.x(), m.y(), m.z());
  return p;
}

// Arguments: markers on the board, geometry threads.
void BM_Detect(benchmark::State& state) {
  UseSimulatedQ();
  const Pair p = Board(250, static_cast<int>(state.range(0)));
  const int threads = RIR::GetThreadCount();
  RIR::SetThreadCount(static_cast<int>(state.range(1)));
  std::vector<cv::Point3d> out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(MarkPointUtils::CalcMarkPointsByRectifyImage(p.left, p.right, false, out));
  }
  RIR::SetThreadCount(threads);
  state.counters["markers"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Detect)->Args({20, 1})->Args({20, 2})->Args({6, 1})->Args({6, 2})->Unit(benchmark::kMillisecond);

// The peer: the bare detector on both images, one after the other; with the retry also the
// two sharpening filters and the second pair of detections.
void BM_PeerDetect(benchmark::State& state) {
  const Pair p = Board(250, static_cast<int>(state.range(0)));
  const bool retry = state.range(1) != 0;
  cv::Ptr<cv::SimpleBlobDetector> d = cv::SimpleBlobDetector::create(MarkPointUtils::LiveDetectorParams());
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 7, -1, 0, -1, 0);
  std::vector<cv::KeyPoint> kl, kr;
  cv::Mat sl, sr;
  for (auto _ : state) {
    d->detect(p.left, kl);
    d->detect(p.right, kr);
    if (retry) {
      cv::filter2D(p.left, sl, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      cv::filter2D(p.right, sr, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      d->detect(sl, kl);
      d->detect(sr, kr);
    }
    benchmark::DoNotOptimize(kl.data());
    benchmark::DoNotOptimize(kr.data());
  }
}
BENCHMARK(BM_PeerDetect)->Args({20, 0})->Args({6, 1})->Unit(benchmark::kMillisecond);

// Detection and its peer in alternation, so that a loaded machine slows both alike: counters
// hold both times (ms, median of the rounds) and their ratio. Arguments as BM_Detect; the peer
// takes the retry's extra work when the markers are few enough to need it.
void BM_DetectVsPeer(benchmark::State& state) {
  UseSimulatedQ();
  const int count = static_cast<int>(state.range(0));
  const Pair p = Board(250, count);
  cv::Ptr<cv::SimpleBlobDetector> d = cv::SimpleBlobDetector::create(MarkPointUtils::LiveDetectorParams());
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 7, -1, 0, -1, 0);
  const int threads = RIR::GetThreadCount();
  std::vector<cv::Point3d> out;
  std::vector<cv::KeyPoint> kl, kr;
  cv::Mat sl, sr;
  bool retry = false;
  std::vector<double> ours, peer;
  for (auto _ : state) {
    RIR::SetThreadCount(static_cast<int>(state.range(1)));
    double t0 = RIR::Profiler::GetTime();
    out.clear();
    MarkPointUtils::CalcMarkPointsByRectifyImage(p.left, p.right, false, out);
    double t1 = RIR::Profiler::GetTime();
    RIR::SetThreadCount(threads);
    d->detect(p.left, kl);
    d->detect(p.right, kr);
    if (retry || kl.size() < 9 || kr.size() < 9) {
      retry = true;
      cv::filter2D(p.left, sl, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      cv::filter2D(p.right, sr, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
      d->detect(sl, kl);
      d->detect(sr, kr);
    }
    const double t2 = RIR::Profiler::GetTime();
    ours.push_back(t1 - t0);
    peer.push_back(t2 - t1);
    state.SetIterationTime(t1 - t0);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const double a = median(ours), b = median(peer);
  state.counters["ms"] = 1e3 * a;
  state.counters["peer_ms"] = 1e3 * b;
  state.counters["ratio"] = a / b;
  state.counters["retry"] = retry;
}
BENCHMARK(BM_DetectVsPeer)->Args({20, 1})->Args({20, 2})->Args({6, 1})->Args({6, 2})->UseManualTime()->Unit(benchmark::kMillisecond);

// Key points of random markers 150 to 400 mm in front of the rig, seen by both cameras.
void StereoKeyPoints(int count, std::vector<cv::KeyPoint>& left, std::vector<cv::KeyPoint>& right) {
  std::mt19937 rng(static_cast<unsigned>(count));
  std::uniform_real_distribution<double> uu(10, 630), uv(10, 390), uz(150, 400);
  left.clear();
  right.clear();
  while (static_cast<int>(left.size()) < count) {
    const double u = uu(rng), v = uv(rng), z = uz(rng);
    const double ur = u - 480 * 50 / z;
    if (ur < 0) continue;
    left.emplace_back(static_cast<float>(u), static_cast<float>(v), 8.f);
    right.emplace_back(static_cast<float>(ur), static_cast<float>(v), 8.f);
  }
}

void BM_ReconstructMarkers(benchmark::State& state) {
  UseSimulatedQ();
  std::vector<cv::KeyPoint> left, right, l, r;
  StereoKeyPoints(static_cast<int>(state.range(0)), left, right);
  const cv::Mat image(400, 640, CV_8UC1);
  std::vector<cv::Point3d> out;
  for (auto _ : state) {
    l = left;
    r = right;
    MarkPointUtils::ReconstructMarkers(image, image, l, r, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["markers"] = static_cast<double>(out.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReconstructMarkers)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond)->Complexity();

// Accuracy at a distance (mm); noise 0: none, 1: the scanner model's, 2: that and 2 grey
// levels of sensor noise on the infrared images. Counters: markers found, found within 1 mm of
// a true one over all true markers (recall), share of found ones within 0.3 mm, found ones
// beyond 1 mm (false), largest error (mm).
void BM_Accuracy(benchmark::State& state) {
  UseSimulatedQ();
  const Pair p = Board(static_cast<double>(state.range(0)), 20, static_cast<int>(state.range(1)));
  std::vector<cv::Point3d> out;
  for (auto _ : state) {
    out.clear();
    MarkPointUtils::CalcMarkPointsByRectifyImage(p.left, p.right, false, out);
  }
  int within03 = 0, beyond1 = 0;
  double worst = 0;
  std::vector<bool> hit(p.truth.size(), false);
  for (const cv::Point3d& f : out) {
    double best = std::numeric_limits<double>::max();
    size_t at = 0;
    for (size_t k = 0; k < p.truth.size(); ++k) {
      const double e = cv::norm(f - p.truth[k]);
      if (e < best) {
        best = e;
        at = k;
      }
    }
    within03 += best <= 0.3;
    beyond1 += best > 1.0;
    if (best <= 1.0) hit[at] = true;
    worst = std::max(worst, best);
  }
  state.counters["true"] = static_cast<double>(p.truth.size());
  state.counters["found"] = static_cast<double>(out.size());
  state.counters["recall"] = static_cast<double>(std::count(hit.begin(), hit.end(), true)) / p.truth.size();
  state.counters["within0.3"] = out.empty() ? 0.0 : static_cast<double>(within03) / out.size();
  state.counters["false"] = beyond1;
  state.counters["worst_mm"] = worst;
}
BENCHMARK(BM_Accuracy)
    ->ArgsProduct({{150, 250, 400}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
