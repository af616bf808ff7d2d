// Marker sets, rectification maps, the map detection path and chessboard calibration, each
// beside the plain OpenCV / Eigen calls it is built from. Images are rendered before the
// clock; run on one core (taskset -c 0).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scan/markers/CameraUtils.h"
#include "scan/markers/MarkPoint.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/markers/tests/ChessboardSim.h"
#include "scan/markers/tests/MarkerTestUtil.h"
#include "scan/markers/tests/StereoFile.h"

namespace {

using QN::MarkPoint;

// Deterministic per seed: x and y are uniform in -300..300 and z is scaled by 0.3 into -90..90, so
// a draw of 200 gives z = 60.
std::vector<cv::Point3d> RandomMarkers(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-300, 300);
  std::vector<cv::Point3d> p;
  for (int i = 0; i < n; ++i) p.emplace_back(u(rng), u(rng), u(rng) * 0.3);
  return p;
}

// Writes the same points into a 4 x n cv::Mat in homogeneous form (row 3 stays at the 1 from
// cv::Mat::ones) and a 3 x n Eigen matrix, so getRT and umeyama see identical data; for example,
// point (1, 2, 3) becomes column (1, 2, 3, 1) in m.
void Columns(const std::vector<cv::Point3d>& p, cv::Mat& m, Eigen::Matrix3Xd& e) {
  m = cv::Mat::ones(4, static_cast<int>(p.size()), CV_64F);
  e.resize(3, static_cast<int>(p.size()));
  for (int i = 0; i < static_cast<int>(p.size()); ++i) {
    m.at<double>(0, i) = e(0, i) = p[i].x;
    m.at<double>(1, i) = e(1, i) = p[i].y;
    m.at<double>(2, i) = e(2, i) = p[i].z;
  }
}

// Arg 0: exact data, 1: 0.5 unit of noise on the target. Counters: the largest difference
// from Eigen's transform, and both residuals.
void BM_GetRT(benchmark::State& state) {
  const std::vector<cv::Point3d> src = RandomMarkers(30, 1);
  cv::Mat r;
  // The target is the source rotated by this Rodrigues vector and then shifted by (10, -4, 7), so
  // the true rigid transform is known exactly.
  cv::Rodrigues(cv::Vec3d(0.4, -0.2, 1.1), r);
  std::vector<cv::Point3d> dst;
  std::mt19937 rng(2);
  std::normal_distribution<double> gauss(0, 0.5);
  // The lambda reads state.range(0) on each call; with argument 0 it returns 0, so the target is
  // the exact transform and both residuals should be near zero.
  auto noise = [&] { return state.range(0) ? gauss(rng) : 0.0; };
  for (const cv::Point3d& p : src) {
    cv::Mat q = r * cv::Mat(cv::Vec3d(p.x, p.y, p.z));
    dst.emplace_back(q.at<double>(0) + 10 + noise(), q.at<double>(1) - 4 + noise(),
                     q.at<double>(2) + 7 + noise());
  }
  cv::Mat s, t, out;
  Eigen::Matrix3Xd es, et;
  Columns(src, s, es);
  Columns(dst, t, et);
  double residual = 0;
  // Only the last call's residual survives the loop, and that value is the one reported.
  for (auto _ : state) benchmark::DoNotOptimize(residual = MarkPoint::getRT(s, t, out));
  // With false, umeyama fits a rigid transform without scale and returns it as a 4 x 4 homogeneous
  // matrix, which is why out is read below as 4 x 4 doubles.
  const Eigen::Matrix4d u = Eigen::umeyama(es, et, false);
  double diff = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) diff = std::max(diff, std::fabs(u(i, j) - out.at<double>(i, j)));
  // Applies Eigen's rotation and translation to every source column; the RMS below is the square
  // root of the summed squared distances divided by the point count.
  const Eigen::Matrix3Xd fit = (u.topLeftCorner<3, 3>() * es).colwise() + u.topRightCorner<3, 1>();
  state.counters["diff_umeyama"] = diff;
  state.counters["rms_getRT"] = residual;
  state.counters["rms_umeyama"] = std::sqrt((fit - et).squaredNorm() / es.cols());
}
BENCHMARK(BM_GetRT)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The two sets come from unrelated seeds (1 and 3), so only the time is measured here, not the
// quality of the fit.
void BM_UmeyamaPeer(benchmark::State& state) {
  cv::Mat m;
  Eigen::Matrix3Xd s, t;
  Columns(RandomMarkers(30, 1), m, s);
  Columns(RandomMarkers(30, 3), m, t);
  for (auto _ : state) benchmark::DoNotOptimize(Eigen::umeyama(s, t, false));
}
BENCHMARK(BM_UmeyamaPeer)->Unit(benchmark::kMicrosecond);

void BM_MatchMarks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<cv::Point3d> a = RandomMarkers(n, 4);
  // b holds the same points as a in reverse order, so every point has an exact partner at a
  // different index; the pairs counter shows how many the last call matched.
  std::vector<cv::Point3d> b(a.rbegin(), a.rend()), pa, pb;
  int pairs = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pairs = MarkPoint::MatchMarks(a, b, pa, pb));
  state.counters["pairs"] = pairs;
}
BENCHMARK(BM_MatchMarks)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// RectifyXY against cv::undistortPoints with R1 and P1 (distortion removed, then the
// rectifying homography), on 1000 points of the left camera of a distorted pair. Counter: the
// largest difference in pixels.
void BM_RectifyXY(benchmark::State& state) {
  const bool peer = state.range(0) != 0;
  markers_test::StereoRig rig(1.5);
  rig.dist = (cv::Mat_<double>(5, 1) << -0.12, 0.05, 0.0008, -0.0005, 0);
  cv::Mat r1, r2, p1, p2, q;
  cv::stereoRectify(rig.k, rig.dist, rig.k, rig.dist, cv::Size(640, 400), rig.r, rig.t, r1, r2, p1, p2, q, 1280, -1);
  // P1's left 3 x 3 block times R1 takes a normalised raw point to a rectified pixel; its inverse,
  // stored in the map record, goes the other way.
  const cv::Mat m = (p1.colRange(0, 3) * r1).inv();
  QN::st_map_param map{};
  map.fx = static_cast<float>(rig.k.at<double>(0, 0));
  map.fy = static_cast<float>(rig.k.at<double>(1, 1));
  map.cx = static_cast<float>(rig.k.at<double>(0, 2));
  map.cy = static_cast<float>(rig.k.at<double>(1, 2));
  // The distortion values repeat rig.dist as floats, with k3 left at zero.
  map.k1 = -0.12f;
  map.k2 = 0.05f;
  map.p1 = 0.0008f;
  map.p2 = -0.0005f;
  // Row-major copy: for example, i = 5 lands at row 1, column 2.
  for (int i = 0; i < 9; ++i) map.R[i] = static_cast<float>(m.at<double>(i / 3, i % 3));
  // The record holds floats: the peer gets the same rounded values.
  const cv::Mat kf = (cv::Mat_<double>(3, 3) << map.fx, 0, map.cx, 0, map.fy, map.cy, 0, 0, 1);
  const cv::Mat df = (cv::Mat_<double>(5, 1) << map.k1, map.k2, map.p1, map.p2, 0);
  cv::Mat mf(3, 3, CV_64F);
  for (int i = 0; i < 9; ++i) mf.at<double>(i / 3, i % 3) = map.R[i];
  // Because map.R holds the inverse, inverting it again gives the homography the peer applies
  // after undistortion.
  const cv::Mat hf = mf.inv();  // rectified pixel from normalised raw point
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> ux(20, 620), uy(20, 380);
  std::vector<cv::Point2d> pts(1000), ours(1000), theirs;
  for (cv::Point2d& p : pts) p = {ux(rng), uy(rng)};
  for (auto _ : state) {
    if (peer) {
      std::vector<cv::Point2d> und;
      // Without R and P, undistortPoints returns normalised coordinates and iterates up to 20
      // times or until the step falls below 1e-12.
      cv::undistortPoints(pts, und, kf, df, cv::noArray(), cv::noArray(),
                          cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 1e-12));
      cv::perspectiveTransform(und, theirs, hf);
    } else {
      for (size_t i = 0; i < pts.size(); ++i)
        QN::CameraUtils::RectifyXY(pts[i].x, pts[i].y, map, ours[i].x, ours[i].y, 10);
    }
  }
  // The comparison runs after the timed loop and only in the non-peer run, where the peer's points
  // are computed once as the reference.
  if (!peer) {
    std::vector<cv::Point2d> und;
    cv::undistortPoints(pts, und, kf, df, cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 1e-12));
    cv::perspectiveTransform(und, theirs, hf);
    double worst = 0;
    for (size_t i = 0; i < pts.size(); ++i) worst = std::max(worst, cv::norm(ours[i] - theirs[i]));
    state.counters["max_diff_px"] = worst;
  }
  // Counts 1000 points per iteration, so the report gives a per-point throughput.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}
BENCHMARK(BM_RectifyXY)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Writes the rig to a fixed file name in the temp folder on every call, overwriting any earlier
// copy, and returns its path.
std::string StereoFile() {
  const std::string path = std::filesystem::temp_directory_path() / "bench_markers_stereo.yml";
  markers_test::WriteStereoFile(path, markers_test::StereoRig(1.5), 640, 400);
  return path;
}

void BM_InitCameraParam(benchmark::State& state) {
  const std::string path = StereoFile();
  for (auto _ : state) benchmark::DoNotOptimize(QN::MarkPointUtils::InitCameraParam(path.c_str()));
}
BENCHMARK(BM_InitCameraParam)->Unit(benchmark::kMillisecond);

// The same without the file read: the rectification and the maps alone.
void BM_RectifyMap(benchmark::State& state) {
  // InitCameraParam must run first: RectifyMap works from the parameters it loaded into
  // MarkPointUtils, so only the rectification and maps are timed.
  QN::MarkPointUtils::InitCameraParam(StereoFile().c_str());
  for (auto _ : state) QN::MarkPointUtils::RectifyMap();
}
BENCHMARK(BM_RectifyMap)->Unit(benchmark::kMillisecond);

void BM_RectifyPeer(benchmark::State& state) {
  const markers_test::StereoRig rig(1.5);
  const cv::Size size(640, 400);
  for (auto _ : state) {
    cv::Mat r1, r2, p1, p2, q, lx, ly, rx, ry;
    cv::stereoRectify(rig.k, rig.dist, rig.k, rig.dist, size, rig.r, rig.t, r1, r2, p1, p2, q, 1280, -1, size);
    // CV_32FC1 gives separate x and y maps for each camera, two per side.
    cv::initUndistortRectifyMap(rig.k, rig.dist, r1, p1, size, CV_32FC1, lx, ly);
    cv::initUndistortRectifyMap(rig.k, rig.dist, r2, p2, size, CV_32FC1, rx, ry);
    benchmark::DoNotOptimize(rx.data);
  }
}
BENCHMARK(BM_RectifyPeer)->Unit(benchmark::kMillisecond);

void BM_CalcMarkPointsByImage(benchmark::State& state) {
  const markers_test::StereoRig rig(1.5);
  QN::MarkPointUtils::InitCameraParam(StereoFile().c_str());
  std::mt19937 rng(5);
  // Markers are drawn in a box 110 x 100 mm wide and 230 to 300 mm in front of the left camera.
  std::uniform_real_distribution<double> ux(-60, 50), uy(-50, 50), uz(230, 300);
  std::vector<cv::Point3d> pts;
  for (int i = 0; i < 20; ++i) pts.emplace_back(ux(rng), uy(rng), uz(rng));
  markers_test::StereoRig twice(1.5);
  // Scaling the first two rows of K doubles fx, fy, cx and cy (cx 320 becomes 640), so the discs
  // are drawn at 1280 x 800, twice the size of the loaded 640 x 400 parameters.
  twice.k.rowRange(0, 2) *= 2.0;
  cv::Vec3d rv;
  cv::Rodrigues(twice.r, rv);
  std::vector<cv::Point2d> l, r;
  // The left camera sits at the origin with no rotation; the right one takes the rig's rotation,
  // converted to a vector above, and its translation.
  cv::projectPoints(pts, cv::Vec3d(), cv::Vec3d(), twice.k, twice.dist, l);
  cv::projectPoints(pts, rv, cv::Vec3d(twice.t), twice.k, twice.dist, r);
  const cv::Mat left = markers_test::DrawDiscs(1280, 800, std::vector<cv::Point2f>(l.begin(), l.end()), 8.f);
  const cv::Mat right = markers_test::DrawDiscs(1280, 800, std::vector<cv::Point2f>(r.begin(), r.end()), 8.f);
  std::vector<cv::Point3d> found;
  for (auto _ : state) {
    // Each iteration gets fresh copies of the images, and the copying is kept out of the measured
    // time.
    state.PauseTiming();
    cv::Mat a = left.clone(), b = right.clone();
    state.ResumeTiming();
    QN::MarkPointUtils::CalcMarkPointsByImage(a, b, found);
  }
  state.counters["markers"] = static_cast<double>(found.size());
}
BENCHMARK(BM_CalcMarkPointsByImage)->Unit(benchmark::kMillisecond);

// Single camera, 20 boards: ours (findCorner + calibration) against bare findChessboardCorners
// + cornerSubPix + calibrateCamera. Counters: RMS error and the intrinsics' errors.
void BM_SingleCamera(benchmark::State& state) {
  const markers_test::BoardRig rig(1, 20);
  std::vector<cv::Mat> images;
  for (int i = 0; i < 20; ++i) images.push_back(rig.Render(0, i));
  QN::SigCamera cam;
  cam.set(1, rig.width, rig.height, 560.f, 0);
  cam.loadRGBImages(images);
  // The same flag value, 137, is passed to cv::calibrateCamera in the peer, so both calibrate
  // under identical options.
  for (auto _ : state) cam.calibration(rig.board, 137);
  state.counters["rms_px"] = cam.m_CaliError;
  // A relative error: for example, fx found at 565 against a true 560 gives 0.89 %.
  state.counters["fx_err_pct"] = 100 * std::fabs(cam.m_CameraMatrix.at<double>(0, 0) / rig.k(0, 0) - 1);
  state.counters["fy_err_pct"] = 100 * std::fabs(cam.m_CameraMatrix.at<double>(1, 1) / rig.k(1, 1) - 1);
  state.counters["cx_err_px"] = std::fabs(cam.m_CameraMatrix.at<double>(0, 2) - rig.k(0, 2));
  state.counters["cy_err_px"] = std::fabs(cam.m_CameraMatrix.at<double>(1, 2) - rig.k(1, 2));
}
BENCHMARK(BM_SingleCamera)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SingleCameraPeer(benchmark::State& state) {
  const markers_test::BoardRig rig(1, 20);
  std::vector<cv::Mat> images;
  for (int i = 0; i < 20; ++i) images.push_back(rig.Render(0, i));
  std::vector<std::vector<cv::Point3f>> obj;
  QN::CameraUtils::CalcObjPoint(20, rig.board, obj);
  for (auto _ : state) {
    std::vector<std::vector<cv::Point2f>> corners;
    for (const cv::Mat& im : images) {
      std::vector<cv::Point2f> c;
      if (cv::findChessboardCorners(im, cv::Size(9, 6), c, 3)) {
        cv::cornerSubPix(im, c, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.1));
        corners.push_back(c);
      }
    }
    // Keeps one object-point set per board whose corners were found, so the two lists passed to
    // calibrateCamera stay the same length.
    obj.resize(corners.size());
    // The starting guess assumes a 560 px focal length with the centre at (320, 240) and no
    // distortion.
    cv::Mat k = (cv::Mat_<double>(3, 3) << 560, 0, 320, 0, 560, 240, 0, 0, 1), d = cv::Mat::zeros(5, 1, CV_64F);
    std::vector<cv::Mat> rv, tv;
    benchmark::DoNotOptimize(cv::calibrateCamera(obj, corners, cv::Size(640, 480), k, d, rv, tv, 137,
                                                 cv::TermCriteria(3, 30, DBL_EPSILON)));
  }
}
BENCHMARK(BM_SingleCameraPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

// A rig of 3 cameras in layout 0, 20 boards each, from jpg series. Counters: the worst
// translation error as a share of the baseline, and the worst rotation error in degrees.
void BM_Rig3(benchmark::State& state) {
  const markers_test::BoardRig sim(3, 20);
  const std::string dir = std::filesystem::temp_directory_path() / "bench_markers_rig";
  // Clears the folder first so that files from an earlier run cannot mix into the three series
  // written as 1/RGB1.jpg through 3/RGB20.jpg.
  std::filesystem::remove_all(dir);
  for (int n = 0; n < 3; ++n) {
    std::filesystem::create_directories(dir + "/" + std::to_string(n + 1));
    for (int i = 0; i < 20; ++i)
      cv::imwrite(dir + "/" + std::to_string(n + 1) + "/RGB" + std::to_string(i + 1) + ".jpg", sim.Render(n, i),
                  {cv::IMWRITE_JPEG_QUALITY, 98});
  }
  // The working folder is global state; it is saved here and restored at the end so that later
  // code sees the folder it had before.
  const std::string before = QN::CameraUtils::WorkingFolder();
  QN::CameraUtils::SetWorkingFolder(dir);
  QN::CameraUtils rig;
  rig.initCamera(3, sim.width, sim.height, 580.f, 9, 6, 20.f, 0, 0, QN::CameraUtils::kOneSeriesPerCamera, 20, 0);
  // The camera relations are recomputed on each iteration; the error figures come from the last
  // run's m_BioCameras.
  for (auto _ : state) rig.calcAndSaveCamerasRelationship(sim.board, nullptr);
  double worstT = 0, worstR = 0;
  for (const QN::BioCamera& pair : rig.m_BioCameras) {
    cv::Matx33d r;
    cv::Vec3d t;
    sim.Truth(pair.m_Id, r, t);
    const QN::st_rt_matrix rt = pair.getRT();
    // The translation error is given as a percentage of the true baseline length: an error of 0.5
    // against a baseline of 50 gives 1 %.
    worstT = std::max(worstT, cv::norm(cv::Vec3d(rt.T[0], rt.T[1], rt.T[2]) - t) / cv::norm(t) * 100);
    cv::Matx33d got;
    for (int i = 0; i < 9; ++i) got(i / 3, i % 3) = rt.R[i];
    // d is the identity when the rotation is exact, and its angle is acos((trace - 1) / 2), so a
    // trace of 3 gives 0 degrees; min clamps rounding just above 1, which would otherwise make
    // acos return NaN.
    const cv::Matx33d d = got * r.t();
    worstR = std::max(worstR, std::acos(std::min(1.0, (cv::trace(d) - 1) / 2)) * 180 / CV_PI);
  }
  state.counters["t_err_pct"] = worstT;
  state.counters["r_err_deg"] = worstR;
  QN::CameraUtils::SetWorkingFolder(before);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Rig3)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// One core: OpenCV's own worker threads would make the figures depend on the machine's load.
int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  // Exits with 1 on any command-line flag the library does not recognise, before any benchmark
  // runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
