#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/ThreadPool.h"
#include "scan/markers/CameraUtils.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

// Row or column offsets of the centre refinement, nearest first.
constexpr int sSearchOffset[7] = {0, -1, 1, -2, 2, -3, 3};

// "<label> time = <s>" on the console and in the geometry log.
void TimingLine(const char* label, double seconds) {
  QN_LOG_INFO("%s time = %f", label, seconds);
  RIR_LOG(1) << label << " time = " << seconds;
}

// Seven times the centre minus its four direct neighbours.
const cv::Mat& SharpenKernel() {
  static const cv::Mat kernelLaplace = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 7, -1, 0, -1, 0);
  return kernelLaplace;
}

}  // namespace

cv::SimpleBlobDetector::Params MarkPointUtils::LiveDetectorParams() {
  cv::SimpleBlobDetector::Params p;
  p.minThreshold = 0;
  p.maxThreshold = 220;
  p.filterByColor = true;
  p.blobColor = 255;
  p.filterByArea = true;
  p.minArea = 10;
  p.maxArea = 500;
  p.filterByCircularity = true;
  p.minCircularity = 0.7f;
  p.maxCircularity = std::numeric_limits<float>::max();
  p.filterByInertia = true;
  p.minInertiaRatio = 0.1f;
  p.filterByConvexity = true;
  p.minConvexity = 0.95f;
  return p;
}

int MarkPointUtils::CalcMarkPointsByRectifyImage(const cv::Mat& left, const cv::Mat& right,
                                                 bool rectify, std::vector<cv::Point3d>& markers,
                                                 const std::string& /*debugFolder*/) {
  const double start = RIR::Profiler::GetTime();
  // One detector a side: the two sides may be detected on two threads.
  cv::Ptr<cv::SimpleBlobDetector> detector[2] = {cv::SimpleBlobDetector::create(LiveDetectorParams()),
                                                  cv::SimpleBlobDetector::create(LiveDetectorParams())};
  // Resizing an empty image would throw: a frame without infrared images has no markers.
  if (left.empty() || right.empty()) {
    QN_LOG_ERROR("CalcMarkPointsByRectifyImage: empty infrared image");
    return -1;
  }

  cv::Mat image[2];
  if (left.cols == sCamWidth && left.rows == sCamHeight && right.size() == left.size()) {
    image[0] = left.clone();
    image[1] = right.clone();
  } else {
    const cv::Size size(sCamWidth, sCamHeight);
    cv::resize(left, image[0], size, 0, 0, cv::INTER_LINEAR);
    cv::resize(right, image[1], size, 0, 0, cv::INTER_LINEAR);
  }
  const double now = RIR::Profiler::GetTime();
  TimingLine("SimpleBlobDetector create", now - start);

  // The two sides share nothing until matching: with two threads allowed they are worked on
  // at the same time (left first when alone), with the same results.
  RIR::TaskCrew crew(std::min(2, RIR::GetThreadCount()));
  auto bothSides = [&](const std::function<void(int)>& side) {
    if (!crew.Run(2, side)) QN_LOG_ERROR("CalcMarkPointsByRectifyImage: detection failed");
  };
  std::vector<cv::KeyPoint> keyPoints[2];
  bothSides([&](int s) { detector[s]->detect(image[s], keyPoints[s]); });
  TimingLine("SimpleBlobDetector detect", RIR::Profiler::GetTime() - now);

  if (keyPoints[0].size() < 9 || keyPoints[1].size() < 9) {
    // Faint markers: sharpened, a marker spans more threshold levels.
    const cv::Mat& kernel = SharpenKernel();
    bothSides([&](int s) {
      cv::filter2D(image[s], image[s], -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    });
    std::vector<cv::KeyPoint> second[2];
    const double t = RIR::Profiler::GetTime();
    bothSides([&](int s) { detector[s]->detect(image[s], second[s]); });
    TimingLine("SimpleBlobDetector detect2", RIR::Profiler::GetTime() - t);
    for (int s = 0; s < 2; ++s)
      if (second[s].size() > keyPoints[s].size()) keyPoints[s].swap(second[s]);
  }

  if (keyPoints[0].size() < 3 || keyPoints[1].size() < 3) {
    QN_LOG_INFO("Point Detect too few, left:%d, right:%d", static_cast<int>(keyPoints[0].size()),
                static_cast<int>(keyPoints[1].size()));
    return -1;
  }
  QN_LOG_INFO("left key point num:%u", static_cast<unsigned>(keyPoints[0].size()));
  QN_LOG_INFO("right key point num:%u", static_cast<unsigned>(keyPoints[1].size()));

  if (rectify) {
    RectifyKeyPoints(keyPoints[0], sMapParamL);
    RectifyKeyPoints(keyPoints[1], sMapParamR);
  }
  ReconstructMarkers(image[0], image[1], keyPoints[0], keyPoints[1], markers);
  return 0;
}

void MarkPointUtils::RectifyKeyPoints(std::vector<cv::KeyPoint>& keyPoints,
                                      const st_map_param& map) {
  size_t kept = 0;
  for (cv::KeyPoint& k : keyPoints) {
    double x, y;
    // A point the rectification cannot place would land on an invented position and be
    // matched there.
    if (CameraUtils::RectifyXY(k.pt.x, k.pt.y, map, x, y, 10) == 0) continue;
    k.pt = cv::Point2f(static_cast<float>(x), static_cast<float>(y));
    keyPoints[kept++] = k;
  }
  if (kept < keyPoints.size()) {
    QN_LOG_WARN("RectifyKeyPoints: %d key points cannot be rectified, dropped",
                static_cast<int>(keyPoints.size() - kept));
    keyPoints.resize(kept);
  }
}

bool MarkPointUtils::GetHessian(const cv::Mat& image, float& centre, int x, int y, bool vertical) {
  if (x < 0 || y < 0 || x >= image.cols || y >= image.rows) return false;
  const int c = image.at<uchar>(y, x);
  if (c < sMarkPointColorMinValue) return false;
  const float maxLength = static_cast<float>(image.rows) * sMarkSizeMaxPercent;
  const float minLength = static_cast<float>(image.rows) * sMarkSizeMinPercent;
  const int index = vertical ? y : x;
  const int size = vertical ? image.rows : image.cols;
  auto grey = [&](int i) -> int { return vertical ? image.at<uchar>(i, x) : image.at<uchar>(y, i); };

  // The edge: the first pixel far enough below the centre where the profile stops rising
  // by 20 grey levels or more on either side.
  auto isEdge = [&](int p, int inner, int outer) {
    return inner - p >= -19 && p - outer >= -19 && c - p >= sMarkPointGradientMin;
  };
  int lower = -1, upper = -1;
  for (int i = index - 1, t = 0; i >= 4; --i, ++t) {
    if (isEdge(grey(i), grey(i + 1), grey(i - 1))) {
      lower = i;
      break;
    }
    if (t > maxLength) break;
  }
  for (int i = index + 1, t = 0; i < size - 3; ++i, ++t) {
    if (isEdge(grey(i), grey(i - 1), grey(i + 1))) {
      upper = i;
      break;
    }
    if (t > maxLength) break;
  }
  if (lower < 0 || upper < 0) return false;
  const int length = upper - lower;
  if (!(length < maxLength && length > minLength)) return false;
  double sum = 0, weighted = 0;
  for (int i = lower + 1; i < upper; ++i) {
    const int g = grey(i);
    sum += g;
    weighted += static_cast<double>(i) * g;
  }
  if (!(sum > 0)) return false;
  centre = static_cast<float>(weighted / sum);
  return true;
}

void MarkPointUtils::CalcCircleCenter(const cv::Mat& image, std::vector<cv::KeyPoint>& keyPoints) {
  // Mean of GetHessian along the lines at the offsets from `base`; false when the first line
  // fails or no line is inside the image's margin of 2.
  auto pass = [&](int base, int through, bool vertical, float& mean) {
    const int limit = vertical ? image.cols : image.rows;
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 7; ++k) {
      const int line = base + sSearchOffset[k];
      if (line < 2 || line >= limit - 2) break;
      float c;
      const bool ok = vertical ? GetHessian(image, c, line, through, true)
                               : GetHessian(image, c, through, line, false);
      if (!ok) {
        if (k == 0) return false;
        break;
      }
      sum += c;
      ++count;
    }
    if (count == 0) return false;
    mean = static_cast<float>(sum / count);
    return true;
  };
  for (size_t k = keyPoints.size(); k-- > 0;) {
    cv::KeyPoint& kp = keyPoints[k];
    const int x0 = static_cast<int>(kp.pt.x), y0 = static_cast<int>(kp.pt.y);
    float y, x;
    bool ok = pass(x0, y0, true, y) && std::fabs(y - kp.pt.y) < 1.f;
    if (ok) {
      kp.pt.y = y;
      ok = pass(static_cast<int>(y), x0, false, x) && std::fabs(x - kp.pt.x) < 1.f;
      if (ok) kp.pt.x = x;
    }
    if (!ok) keyPoints.erase(keyPoints.begin() + static_cast<long>(k));
  }
}

void MarkPointUtils::FilterKeyPoints(std::vector<cv::KeyPoint>& keyPoints, float minSize,
                                     float maxSize) {
  keyPoints.erase(std::remove_if(keyPoints.begin(), keyPoints.end(),
                                 [&](const cv::KeyPoint& k) { return k.size < minSize || k.size > maxSize; }),
                  keyPoints.end());
}

void MarkPointUtils::CopyKeyPoints(const std::vector<cv::KeyPoint>& src,
                                   std::vector<cv::KeyPoint>& dst) {
  if (src.size() > 1) dst.insert(dst.end(), src.begin(), src.end() - 1);
}

}  // namespace QN
