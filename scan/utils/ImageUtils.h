#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace RIR {
class ImageInfo;
}

namespace QN {

// Image conversions of the scan layer. Depth buffers are row-major width x height arrays
// (pixel (x, y) at x + y * width); a 16-bit 0 or a float of 0.1 or less is a pixel without
// depth. Every operation that makes a cv::Mat first replaces it with a zero image of the
// needed size and type (height rows, width columns).
class ImageUtils {
 public:
  // Copies every non-zero mask byte into the image; both must be CV_8UC1 (else nothing
  // happens). Only the overlapping top-left block is touched.
  static void DrawMask(cv::Mat& image, const cv::Mat& mask);
  // Grey CV_8UC1 preview: valid depths mapped linearly so the farthest is 255 and the nearest
  // 255 * ratio / (1 + ratio). When all valid depths are equal they are 255.
  static void Depth2CVImage8UC1(const float* depth, int width, int height, cv::Mat& output,
                                float ratio);
  // The same for raw 16-bit depths in integer arithmetic, values clamped to 255. When the
  // integer divisor is 0 (range + extra below 255) the float preview's mapping is used.
  static void Depth2CVImage8UC1(const unsigned short* depth, int width, int height,
                                cv::Mat& output, float ratio);
  // CV_32SC1 copy of the raw values.
  static void Depth2CVMat32SC1(const unsigned short* depth, int width, int height,
                               cv::Mat& output);
  // CV_8UC1 mask: 255 where the depth is non-zero, else 0.
  static void Depth2CVMatMask(const unsigned short* depth, int width, int height,
                              cv::Mat& output);
  // Grey CV_8UC3 preview on the window [near, near + span] of v * unitScale: 0..255, clamped
  // at both ends; pixels without depth stay black. A span of 0 gives 0.
  static void Depth2CVMat8UC3(const unsigned short* depth, int width, int height, int span,
                              int near, float unitScale, cv::Mat& output);
  // Copies a three-byte-per-pixel image into the record (alpha 255). keepOrder: bytes
  // b0 b1 b2 become red green blue; otherwise blue green red (OpenCV's order) become RGB.
  // flipRows: record row i takes image row rows - 1 - i.
  static void CVImage2RIRImage(const cv::Mat& image, RIR::ImageInfo& result, bool keepOrder,
                               bool flipRows);
  // CV_8UC3 blue-green-red copy of the record (alpha dropped).
  static void RIRImage2CVImage(const RIR::ImageInfo& image, cv::Mat& output, bool flipRows);
  // Write the record with its last row on top; the format follows the path's extension. The
  // file is saved through a temporary one (RIR::SaveFile): false, after an error line with the
  // reason, when OpenCV cannot encode the image (or raises an error) or the file cannot be
  // saved; an old file stays as it was.
  static bool ImageInfo2JPEG(const RIR::ImageInfo& image, std::string path);
  static bool ImageInfo2PNG(const RIR::ImageInfo& image, std::string path);
  // Writes a cv::Mat as cv::imwrite would (the format by the path's extension), saved as
  // ImageInfo2JPEG saves: false, after an error line, when it cannot be encoded or saved.
  static bool SaveImage(const cv::Mat& image, const std::string& path);
  // The file's bytes as ImageInfo2JPEG would write them for the extension (".jpg", ".png").
  // False, after an error line, when OpenCV cannot encode the image.
  static bool EncodeImage(const RIR::ImageInfo& image, const std::string& extension,
                          std::vector<unsigned char>& bytes);
  // Logarithmic brightening of red, green and blue:
  //   c' = trunc(log10(c / 255 * (s - 1) + 1) * 255 / log10(s)).
  // The record form acts only for s > 1 (alpha kept).
  static void WhiteningImage(RIR::ImageInfo& image, double strength);
  // The cv::Mat form acts on CV_8UC3 and CV_8UC4 images (the fourth channel kept); a strength
  // of exactly 1, or of 0 or below, has no curve and leaves the image unchanged.
  static void WhiteningImage(cv::Mat& image, double strength);

  // ---- Analysis and enhancement. Binary images are 8-bit one-channel, non-zero = set;
  // label images CV_32SC1, 0 = background. Invalid input (no data, wrong type) gives false
  // and leaves the outputs untouched. Pixel lists hold (row, column) pairs. ----

  // Zhang-Suen thinning of a copy of the source; the image border is never changed. Runs
  // while an iteration removes something and fewer than maxIterations have run (at least one).
  static bool ThinImageZhangSuen(const cv::Mat& src, cv::Mat& dst, unsigned int maxIterations);
  // 255 at every pixel that one thinning iteration removes, else 0. points is not touched.
  static bool DetectBoundary(const cv::Mat& src, cv::Mat& boundary,
                             std::vector<std::pair<int, int>>& points);
  // Labels 4-connected regions of non-zero values whose neighbours differ by less than
  // limit; interior pixels only (the one-pixel border stays 0). labelList: the distinct
  // labels in ascending order, starting with 0.
  static bool ConnectedComponentAnalysisByTwoPass(const cv::Mat& src, int limit, cv::Mat& labels,
                                                  std::vector<int>& labelList);
  // Flood fill from seeds (value > 0) over rows and columns 1 .. size - 3; neighbours (4 or 8)
  // join when they differ from the current pixel by less than limit, whatever their value.
  static bool ConnectedComponentAnalysisBySeedFill(const cv::Mat& src, int limit,
                                                   cv::Mat& labels, std::vector<int>& labelList,
                                                   bool eightNeighbours);
  // Pixels of every label (background included), labels with fewer than minSize removed.
  static bool ExtractComponentMask(const cv::Mat& labels, int minSize,
                                   std::map<int, std::vector<std::pair<int, int>>>& components);
  // The same as 8-bit masks (255 on the component); entries of other labels stay.
  static bool ExtractComponentMask(const cv::Mat& labels, const std::vector<int>& labelList,
                                   int minSize, std::map<int, cv::Mat>& masks);
  // Random colours (rand()) per listed label into a CV_8UC3 image; others black.
  static void DebugDrawLabelImagge(const cv::Mat& labels, const std::vector<int>& labelList,
                                   cv::Mat& colorImage);
  // The line start-end and two head strokes of the given length at end.
  static void DrawAxis(cv::Mat& image, cv::Point start, cv::Point end, cv::Scalar colour,
                       float headLength);
  // (dx, dy) offsets on a circle from -180 degrees in steps of stepDegrees; empty for a step
  // of 0 or less.
  static void GetCircleOffset(int radius, int stepDegrees,
                              std::vector<std::pair<int, int>>& offsets);
  // True when more than ceil(n / 2) of the n offset positions are set in the 8-bit mask.
  static bool IsConcaveCorner(const cv::Point& point, const cv::Mat& mask,
                              const std::vector<std::pair<int, int>>& offsets);
  // 1 x 256 CV_32SC1 counts of the bytes of an 8-bit image.
  static cv::Mat CalGrayHist(const cv::Mat& image);
  // Histogram equalisation. Returns 0.
  static int ImageEnhanceByHistogram(cv::Mat& src, cv::Mat& dst);
  // Sharpening with the kernel (0 -1 0; 1 6 1; 0 -1 0), 8-bit result. Returns 0.
  static int ImageEnhanceByLaplace(cv::Mat& src, cv::Mat& dst);
  // Gamma curve through a 256-entry table on 8-bit one- and three-channel images; other data
  // are copied unchanged. The table lives in process-wide statics: NOT thread-safe, calls
  // with different gammas must not overlap. Returns 0.
  static int ImageEnhanceByGamma(cv::Mat& src, cv::Mat& dst, float gamma);
  // Linear stretch of [min, max] onto 0..255; a flat image gives all zeros. Returns 0.
  static int ImageEnhance2(cv::Mat& src, cv::Mat& dst);
  // 8-bit one-channel: 255 outside the central 60 % window becomes 100.
  static void FillWhite2Black(cv::Mat& image);
};

}  // namespace QN
