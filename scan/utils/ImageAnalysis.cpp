// Analysis and enhancement functions of ImageUtils: thinning, labelling, component masks,
// circle sampling, histograms and contrast.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "scan/utils/Constants.h"
#include "scan/utils/ImageUtils.h"

namespace QN {

namespace {

bool HasData(const cv::Mat& m) { return m.data != nullptr && m.total() > 0; }
// Signed and unsigned 8-bit one-channel images are both accepted. The thinning code reads them
// through ptr<uchar> and only tests for non-zero, so the sign never matters.
bool IsBinaryInput(const cv::Mat& m) {
  return HasData(m) && (m.type() == CV_8UC1 || m.type() == CV_8SC1);
}
bool IsLabelInput(const cv::Mat& m) { return HasData(m) && m.type() == CV_32SC1; }

// Seed-fill neighbourhood: the 4-neighbours (up, down, right, left), then the diagonals.
const int sCursorOffsetX[8] = {0, 0, 1, -1, -1, -1, 1, 1};
// With eightNeighbours false only the first four entries are read, so the 4-neighbours must stay
// at the front of both tables.
const int sCursorOffsetY[8] = {-1, 1, 0, 0, -1, 1, -1, 1};

// One Zhang-Suen sub-step on img (8-bit, changed in place): marks first, then clears them
// together. Calls mark(row, column) for every removed pixel. True when something was removed.
template <typename Mark>
bool ThinningSubStep(cv::Mat& img, bool first, Mark mark) {
  // Pixels are collected first and cleared together afterwards, so every test in a sub-step sees
  // the image as it was at the start. Clearing during the scan would let earlier removals change
  // later neighbour counts.
  std::vector<cv::Point> marked;
  // The outer row and column are skipped, so border pixels are never tested or removed and every
  // 3x3 read stays inside the image.
  for (int r = 1; r < img.rows - 1; ++r) {
    const uchar* up = img.ptr<uchar>(r - 1);
    const uchar* mid = img.ptr<uchar>(r);
    const uchar* down = img.ptr<uchar>(r + 1);
    for (int c = 1; c < img.cols - 1; ++c) {
      if (mid[c] == 0) continue;
      // P2 (above), then clockwise to P9 (above left).
      const int p[8] = {up[c] != 0,       up[c + 1] != 0, mid[c + 1] != 0, down[c + 1] != 0,
                        down[c] != 0,     down[c - 1] != 0, mid[c - 1] != 0, up[c - 1] != 0};
      // b counts set neighbours; a counts 0-to-1 transitions going round P2..P9 and back to P2,
      // since % 8 wraps. Example: only P2 and P3 set gives p = {1,1,0,0,0,0,0,0}, so b = 2, and
      // the single transition at i = 7 gives a = 1, making the pixel a candidate.
      int b = 0, a = 0;
      for (int i = 0; i < 8; ++i) {
        b += p[i];
        a += (p[i] == 0 && p[(i + 1) % 8] == 1);
      }
      // Pixels with 0 or 1 set neighbours, with 7 or 8, or where more than one run of set
      // neighbours meets (a != 1) are kept.
      if (b < 2 || b > 6 || a != 1) continue;
      const int p2 = p[0], p4 = p[2], p6 = p[4], p8 = p[6];
      // A product is zero when any of its three neighbours (P2 above, P4 right, P6 below, P8 left)
      // is clear, so the two sub-steps test opposite sides of the pixel.
      const bool ok = first ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0)
                            : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0);
      if (ok) marked.emplace_back(c, r);
    }
  }
  for (const cv::Point& q : marked) {
    img.at<uchar>(q.y, q.x) = 0;
    mark(q.y, q.x);
  }
  return !marked.empty();
}

}  // namespace

bool ImageUtils::ThinImageZhangSuen(const cv::Mat& src, cv::Mat& dst, unsigned int maxIterations) {
  if (!IsBinaryInput(src)) return false;
  cv::Mat img = src.clone();
  auto none = [](int, int) {};
  unsigned int iterations = 0;
  bool removed;
  do {
    // ThinningSubStep is written first in the OR so the second sub-step always runs. Swapping the
    // operands would skip it whenever the first sub-step removed something.
    removed = ThinningSubStep(img, true, none);
    removed = ThinningSubStep(img, false, none) || removed;
    ++iterations;
  } while (removed && iterations < maxIterations);
  dst = img;
  return true;
}

bool ImageUtils::DetectBoundary(const cv::Mat& src, cv::Mat& boundary,
                                std::vector<std::pair<int, int>>&) {
  if (!IsBinaryInput(src)) return false;
  // The second sub-step must see the pixels the first one cleared, so both work on one clone and
  // src stays unchanged.
  cv::Mat img = src.clone();
  cv::Mat out = cv::Mat::zeros(src.size(), CV_8UC1);
  auto mark = [&out](int r, int c) { out.at<uchar>(r, c) = 255; };
  // One iteration only. mark is called for each pixel as it is cleared, so out collects the
  // removals of both sub-steps.
  ThinningSubStep(img, true, mark);
  ThinningSubStep(img, false, mark);
  boundary = out;
  return true;
}

bool ImageUtils::ConnectedComponentAnalysisByTwoPass(const cv::Mat& src, int limit,
                                                     cv::Mat& labels,
                                                     std::vector<int>& labelList) {
  if (!IsLabelInput(src)) return false;
  // Everything starts at 0, so the skipped border and the background read as "no label" when left
  // and above neighbours are checked.
  cv::Mat lab = cv::Mat::zeros(src.size(), CV_32SC1);
  // Union-find table: entry 0 is the background, and each new label n is pushed as entry n
  // pointing at itself.
  std::vector<int> parent{0};
  // The difference is taken in 64 bits, so values of opposite sign near the int limits cannot
  // overflow. With limit 5, values 10 and 14 join but 10 and 15 do not.
  auto similar = [limit](int a, int b) { return std::abs(int64_t(a) - int64_t(b)) < limit; };
  for (int r = 1; r < src.rows - 1; ++r) {
    const int* value = src.ptr<int>(r);
    const int* above = src.ptr<int>(r - 1);
    int* label = lab.ptr<int>(r);
    const int* labelAbove = lab.ptr<int>(r - 1);
    for (int c = 1; c < src.cols - 1; ++c) {
      const int v = value[c];
      if (v == 0) continue;
      int candidates[2];
      int n = 0;
      // In raster order only the left and above neighbours are already labelled, hence at most two
      // candidates.
      if (label[c - 1] > 0 && similar(value[c - 1], v)) candidates[n++] = label[c - 1];
      if (labelAbove[c] > 0 && similar(above[c], v)) candidates[n++] = labelAbove[c];
      if (n == 0) {
        // The fresh label equals the table size: with parent {0, 1, 2} the next label is 3.
        const int fresh = static_cast<int>(parent.size());
        parent.push_back(fresh);
        label[c] = fresh;
        continue;
      }
      // The smaller candidate labels the pixel. If the larger label's parent is above s, both that
      // parent and the label are pointed at s; if it is below s, s is pointed at it. Links
      // therefore always run from a larger index to a smaller one.
      std::sort(candidates, candidates + n);
      const int s = candidates[0];
      label[c] = s;
      for (int i = 1; i < n; ++i) {
        const int k = candidates[i];
        const int p = parent[k];
        if (s < p) {
          parent[p] = s;
          parent[k] = s;
        } else if (p < s) {
          parent[s] = p;
        }
      }
    }
  }
  // Every entry points to itself or a smaller one, so the walk ends.
  for (size_t i = 0; i < parent.size(); ++i) {
    // Entries are resolved in ascending order, and each becomes its root, so the relabelling below
    // costs one lookup per pixel.
    int root = parent[i];
    while (parent[root] != root) root = parent[root];
    parent[i] = root;
  }
  // Second pass: every provisional label is replaced by its root; 0 stays 0.
  for (int r = 0; r < lab.rows; ++r) {
    int* label = lab.ptr<int>(r);
    for (int c = 0; c < lab.cols; ++c)
      if (label[c] > 0) label[c] = parent[label[c]];
  }
  // Entry 0 is never relinked and no other entry is pointed at 0, so after sorting and
  // deduplication the list starts with 0.
  std::vector<int> list = parent;
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  labels = lab;
  labelList = list;
  return true;
}

bool ImageUtils::ConnectedComponentAnalysisBySeedFill(const cv::Mat& src, int limit,
                                                      cv::Mat& labels,
                                                      std::vector<int>& labelList,
                                                      bool eightNeighbours) {
  if (!IsLabelInput(src)) return false;
  // Outputs are reset before the size check, so an image of three rows or fewer returns only the
  // background label.
  labels = cv::Mat::zeros(src.size(), CV_32SC1);
  labelList.assign(1, 0);
  if (src.rows <= 3) return true;
  const int neighbours = eightNeighbours ? 8 : 4;
  // Labels count up from 1, one per seed in scan order, so labelList reads 0, 1, 2, ...
  int next = 0;
  std::vector<cv::Point> stack;
  for (int r = 1; r < src.rows - 2; ++r) {
    for (int c = 1; c < src.cols - 2; ++c) {
      // A seed must be positive and still unlabelled. Pixels already reached by an earlier fill
      // are skipped.
      if (src.at<int>(r, c) <= 0 || labels.at<int>(r, c) != 0) continue;
      const int n = ++next;
      labelList.push_back(n);
      labels.at<int>(r, c) = n;
      // An explicit stack holds the pending pixels, so the size of a region does not add depth to
      // the call stack.
      stack.assign(1, cv::Point(c, r));
      while (!stack.empty()) {
        const cv::Point q = stack.back();
        stack.pop_back();
        // Neighbours are compared with the popped pixel's own value, not the seed's, so values can
        // drift across a region. With limit 5, the values 10, 14 and 18 all end up under one
        // label.
        const int v = src.at<int>(q.y, q.x);
        for (int i = 0; i < neighbours; ++i) {
          const int x = q.x + sCursorOffsetX[i], y = q.y + sCursorOffsetY[i];
          // Neighbours may lie on rows and columns that are never used as seeds; only the image
          // edge stops the fill.
          if (x < 0 || y < 0 || x >= src.cols || y >= src.rows) continue;
          if (labels.at<int>(y, x) != 0) continue;
          if (std::abs(int64_t(src.at<int>(y, x)) - v) >= limit) continue;
          // A pixel is labelled when pushed rather than when popped, so it enters the stack at
          // most once.
          labels.at<int>(y, x) = n;
          stack.emplace_back(x, y);
        }
      }
    }
  }
  return true;
}

bool ImageUtils::ExtractComponentMask(
    const cv::Mat& labels, int minSize,
    std::map<int, std::vector<std::pair<int, int>>>& components) {
  if (!IsLabelInput(labels)) return false;
  components.clear();
  for (int r = 0; r < labels.rows; ++r) {
    const int* label = labels.ptr<int>(r);
    // Every pixel, background 0 included, goes into the list of its label in row-major order; the
    // map keeps the labels sorted.
    for (int c = 0; c < labels.cols; ++c) components[label[c]].emplace_back(r, c);
  }
  // With minSize 0 or 1 nothing is removed, since every label present has at least one pixel.
  for (auto it = components.begin(); it != components.end();) {
    // A negative minimum removes every entry.
    if (minSize < 0 || it->second.size() < size_t(minSize))
      it = components.erase(it);
    else
      ++it;
  }
  return true;
}

bool ImageUtils::ExtractComponentMask(const cv::Mat& labels, const std::vector<int>&,
                                      int minSize, std::map<int, cv::Mat>& masks) {
  std::map<int, std::vector<std::pair<int, int>>> components;
  // Filtering is done by the list overload, and labelList is not read here.
  if (!ExtractComponentMask(labels, minSize, components)) return false;
  for (const auto& [label, pixels] : components) {
    // Each kept label gets a full-size mask, so memory grows with the number of labels times the
    // image size.
    cv::Mat mask = cv::Mat::zeros(labels.size(), CV_8UC1);
    for (const auto& [r, c] : pixels) mask.at<uchar>(r, c) = 255;
    // masks is not cleared first, so a label already present is overwritten.
    masks[label] = mask;
  }
  return true;
}

void ImageUtils::DebugDrawLabelImagge(const cv::Mat& labels, const std::vector<int>& labelList,
                                      cv::Mat& colorImage) {
  // Colours are drawn before the type check, so an invalid label image still consumes rand()
  // values and gives a black image of its size.
  std::map<int, cv::Vec3b> colours;
  for (int label : labelList) {
    const int b0 = std::rand() % 255;
    const int b1 = std::rand() % 255;
    const int b2 = std::rand() % 255;
    colours[label] = cv::Vec3b(uchar(b0), uchar(b1), uchar(b2));
  }
  colorImage = cv::Mat::zeros(labels.size(), CV_8UC3);
  if (!IsLabelInput(labels)) return;
  for (int r = 0; r < labels.rows; ++r)
    for (int c = 0; c < labels.cols; ++c) {
      // Labels missing from labelList have no colour entry and stay black.
      const auto it = colours.find(labels.at<int>(r, c));
      if (it != colours.end()) colorImage.at<cv::Vec3b>(r, c) = it->second;
    }
}

void ImageUtils::DrawAxis(cv::Mat& image, cv::Point start, cv::Point end, cv::Scalar colour,
                          float headLength) {
  // The angle points from end back towards start, so strokes at plus and minus 45 degrees lean
  // back along the shaft. Example: start (0, 0) and end (10, 0) give angle PI, so the stroke tips
  // land near (10 - 0.71 * headLength, plus or minus 0.71 * headLength).
  const double angle = std::atan2(double(start.y - end.y), double(start.x - end.x));
  // 16 is OpenCV's value for anti-aliased lines (cv::LINE_AA).
  constexpr int kAntiAliased = 16;
  cv::line(image, start, end, colour, 1, kAntiAliased, 0);
  for (double side : {PI / 4, -PI / 4}) {
    const cv::Point p(static_cast<int>(end.x + headLength * std::cos(angle + side)),
                      static_cast<int>(end.y + headLength * std::sin(angle + side)));
    cv::line(image, p, end, colour, 1, kAntiAliased, 0);
  }
}

void ImageUtils::GetCircleOffset(int radius, int stepDegrees,
                                 std::vector<std::pair<int, int>>& offsets) {
  offsets.clear();
  if (stepDegrees <= 0) return;  // the walk round the circle would never end
  offsets.reserve(size_t(360 / stepDegrees));
  const float step = static_cast<float>(stepDegrees * ONE_RADIAN);
  // Theta builds up in float from -PI, so the offset count can differ by one from 360 /
  // stepDegrees. The casts truncate toward zero, so a coordinate of 2.99 becomes 2.
  for (float theta = static_cast<float>(-PI); theta < PI; theta += step)
    offsets.emplace_back(static_cast<int>(std::cos(theta) * float(radius)),
                         static_cast<int>(std::sin(theta) * float(radius)));
}

bool ImageUtils::IsConcaveCorner(const cv::Point& point, const cv::Mat& mask,
                                 const std::vector<std::pair<int, int>>& offsets) {
  const size_t n = offsets.size();
  if (n == 0 || !HasData(mask) || mask.depth() != CV_8U) return false;
  // half = ceil(n / 2). With 8 offsets it is 4, so 5 set positions are needed; with 7 offsets it
  // is also 4.
  const size_t half = (n + 1) / 2;
  size_t count = 0;
  for (const auto& [dx, dy] : offsets) {
    const int x = point.x + dx, y = point.y + dy;
    // Positions outside the mask count as unset.
    if (x < 0 || y < 0 || x >= mask.cols || y >= mask.rows) continue;
    // The loop returns as soon as the count passes half, without reading the remaining offsets.
    if (mask.ptr<uchar>(y)[x] != 0 && ++count > half) return true;
  }
  return false;
}

cv::Mat ImageUtils::CalGrayHist(const cv::Mat& image) {
  cv::Mat hist = cv::Mat::zeros(1, 256, CV_32SC1);
  // Invalid input gives all-zero counts rather than an error.
  if (!HasData(image) || image.depth() != CV_8U) return hist;
  int* bins = hist.ptr<int>(0);
  for (int r = 0; r < image.rows; ++r) {
    const uchar* row = image.ptr<uchar>(r);
    for (int c = 0; c < image.cols; ++c) ++bins[row[c]];
  }
  return hist;
}

int ImageUtils::ImageEnhanceByHistogram(cv::Mat& src, cv::Mat& dst) {
  // cv::equalizeHist accepts only 8-bit one-channel input and raises cv::Exception otherwise. The
  // fixed return of 0 carries no status.
  cv::equalizeHist(src, dst);
  return 0;
}

int ImageUtils::ImageEnhanceByLaplace(cv::Mat& src, cv::Mat& dst) {
  // The weights sum to 6: a flat area of value 20 comes out as 120, and flat values above 42
  // saturate at 255 in the 8-bit result.
  static const cv::Mat kernelLaplace = (cv::Mat_<float>(3, 3) << 0, -1, 0, 1, 6, 1, 0, -1, 0);
  // Depth argument 16 and border type 4 as the sharpening was tuned with: OpenCV takes the
  // depth of 16 (8-bit unsigned) and reflects the border without repeating the edge pixel.
  cv::filter2D(src, dst, 16, kernelLaplace, cv::Point(-1, -1), 0, 4);
  return 0;
}

namespace {
// The gamma table and the gamma it was made for (NaN: none yet). Process-wide and unlocked.
uchar sGammaBin[256];
float sGamma = std::numeric_limits<float>::quiet_NaN();
}  // namespace

int ImageUtils::ImageEnhanceByGamma(cv::Mat& src, cv::Mat& dst, float gamma) {
  // gamma != sGamma is already true whenever either value is NaN, so the first call (sGamma NaN)
  // and any NaN gamma always rebuild the table.
  if (gamma != sGamma || std::isnan(gamma) || std::isnan(sGamma)) {
    for (int i = 0; i < 256; ++i) {
      // Example with gamma 2: i = 128 gives (128 / 255)^2 * 255 = 64.25, which rounds to 64.
      const float v = std::round(std::pow(float(i) / 255.0f, gamma) * 255.0f);
      // NaN results map to 0. The clamp handles values outside 0..255, such as the infinity a
      // negative gamma gives at i = 0.
      sGammaBin[i] = static_cast<uchar>(std::isnan(v) ? 0 : std::clamp(v, 0.0f, 255.0f));
    }
    sGamma = gamma;
  }
  // The clone comes first, so unsupported images are returned as plain copies.
  dst = src.clone();
  if (dst.depth() != CV_8U || (dst.channels() != 1 && dst.channels() != 3)) return 0;
  for (int r = 0; r < dst.rows; ++r) {
    uchar* row = dst.ptr<uchar>(r);
    // Each row holds cols * channels bytes, so one- and three-channel images share the same loop.
    const size_t bytes = size_t(dst.cols) * dst.channels();
    for (size_t i = 0; i < bytes; ++i) row[i] = sGammaBin[row[i]];
  }
  return 0;
}

int ImageUtils::ImageEnhance2(cv::Mat& src, cv::Mat& dst) {
  double low = 0, high = 0;
  // reshape(1) views the channels as columns, so minMaxLoc, which needs one channel, sees the
  // values of every channel.
  cv::minMaxLoc(src.reshape(1), &low, &high);
  if (high == low) {
    // A flat image has no range to stretch.
    dst = cv::Mat::zeros(src.size(), src.type());
    return 0;
  }
  // Example: min 50 and max 150 give scale 2.55 and offset -127.5, so 50 maps to 0, 125 to 191.25
  // (stored as 191) and 150 to 255.
  const double scale = 255.0 / (high - low);
  cv::convertScaleAbs(src, dst, scale, -low * scale);
  return 0;
}

void ImageUtils::FillWhite2Black(cv::Mat& image) {
  if (!HasData(image) || image.type() != CV_8UC1) return;
  // The bounds truncate and the comparisons are strict: with 10 rows, r0 = 2 and r1 = 8, so only
  // rows 3 to 7 count as inner.
  const int r0 = static_cast<int>(0.2 * image.rows), r1 = static_cast<int>(0.8 * image.rows);
  const int c0 = static_cast<int>(0.2 * image.cols), c1 = static_cast<int>(0.8 * image.cols);
  for (int r = 0; r < image.rows; ++r) {
    uchar* row = image.ptr<uchar>(r);
    const bool innerRow = r > r0 && r < r1;
    for (int c = 0; c < image.cols; ++c)
      if (row[c] == 255 && !(innerRow && c > c0 && c < c1)) row[c] = 100;
  }
}

}  // namespace QN
