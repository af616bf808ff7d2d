#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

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
  // Write the record with its last row on top; the format follows the path's extension.
  // False, after an error line, when OpenCV cannot write the file (or raises an error).
  static bool ImageInfo2JPEG(const RIR::ImageInfo& image, std::string path);
  static bool ImageInfo2PNG(const RIR::ImageInfo& image, std::string path);
  // Logarithmic brightening of red, green and blue:
  //   c' = trunc(log10(c / 255 * (s - 1) + 1) * 255 / log10(s)).
  // The record form acts only for s > 1 (alpha kept).
  static void WhiteningImage(RIR::ImageInfo& image, double strength);
  // The cv::Mat form acts on CV_8UC3 and CV_8UC4 images (the fourth channel kept); a strength
  // of exactly 1, or of 0 or below, has no curve and leaves the image unchanged.
  static void WhiteningImage(cv::Mat& image, double strength);
};

}  // namespace QN
