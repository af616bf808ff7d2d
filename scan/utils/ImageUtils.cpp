/*
 * Converts depth buffers and RIR::ImageInfo records to and from OpenCV images, and encodes, saves
 * and brightens them. The depth converters and RIRImage2CVImage first replace the output with a
 * ZeroImage sized from the clamped width and height, then leave it zero when the input is missing
 * or too small. Writes go one way: the record becomes a BGR cv::Mat with its rows flipped,
 * cv::imencode encodes it by the path's extension, and SaveEncoded stores the bytes through
 * RIR::SaveFile, logging any failure. Both whitening forms share WhiteningTable, a 256-entry
 * lookup of the logarithmic curve.
 */
#include "scan/utils/ImageUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/SaveFile.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

bool HasPixels(int width, int height) { return width > 0 && height > 0; }

// A new zero image. (Not cv::Mat::zeros: its expression object is a lazily made singleton in
// OpenCV, which ThreadSanitizer cannot see initialised when frames convert on several threads.)
cv::Mat ZeroImage(int rows, int cols, int type) { return cv::Mat(rows, cols, type, cv::Scalar::all(0)); }

// The whitening curve as a table of the 256 byte values.
void WhiteningTable(double s, uint8_t table[256]) {
  // The scale makes c = 255 map back to 255. Example with s = 10 and c = 51: log10(0.2 * 9 + 1) =
  // log10(2.8), about 0.447, and times 255 that gives 114.
  const double scale = 255.0 / std::log10(s);
  for (int c = 0; c < 256; ++c) {
    const double v = std::trunc(std::log10(c / 255.0 * (s - 1) + 1) * scale);
    // The clamp covers rounding just past either end of 0..255.
    table[c] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
  }
}

// Returns the text from the last dot, dot included, so "a/b.png" gives ".png". It returns an empty
// string when there is no dot, or when the last dot is in a directory name such as "a.d/b".
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string()
                                                                                 : path.substr(dot);
}

// Saves encoded bytes through a new file renamed over the old one: a link at the name is
// replaced, never written through, and a failed save keeps the old image.
bool SaveEncoded(const std::vector<unsigned char>& bytes, const std::string& path) {
  RIR::SaveFile file(path);
  file.Stream().write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
  if (file.Commit()) return true;
  QN_LOG_ERROR("write image %s failed: %s", path.c_str(), file.ErrorText().c_str());
  return false;
}

bool WriteImage(const RIR::ImageInfo& image, const std::string& path) {
  std::vector<unsigned char> bytes;
  // EncodeImage logs its own reason; this line adds the path.
  if (!ImageUtils::EncodeImage(image, ExtensionOf(path), bytes)) {
    QN_LOG_ERROR("write image %s failed", path.c_str());
    return false;
  }
  return SaveEncoded(bytes, path);
}

}  // namespace

void ImageUtils::DrawMask(cv::Mat& image, const cv::Mat& mask) {
  if (image.type() != CV_8UC1 || mask.type() != CV_8UC1) return;
  const int rows = std::min(image.rows, mask.rows);
  const int cols = std::min(image.cols, mask.cols);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint8_t* p = image.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      // Zero mask bytes leave the image pixel as it is, so the mask overlays the image rather than
      // replacing it.
      if (m[x]) p[x] = m[x];
    }
  }
}

void ImageUtils::Depth2CVImage8UC1(const float* depth, int width, int height, cv::Mat& output,
                                   float ratio) {
  // Clamping at 0 keeps a negative size out of the cv::Mat constructor.
  output = ZeroImage(std::max(height, 0), std::max(width, 0), CV_8UC1);
  if (!depth || !HasPixels(width, height)) return;
  const size_t n = static_cast<size_t>(width) * height;
  // minimum starts above any expected depth and maximum at the validity threshold; with no valid
  // depth the second loop writes nothing.
  float minimum = 1e8f, maximum = 0.1f;
  for (size_t i = 0; i < n; ++i) {
    const float d = depth[i];
    if (d > 0.1f) {
      minimum = std::min(minimum, d);
      maximum = std::max(maximum, d);
    }
  }
  const float range = maximum - minimum;
  const float extra = ratio * range;
  // extra lifts the nearest depth off 0. With depths 1..3 and ratio 0.5, range is 2, extra 1 and
  // the denominator 3, so depth 1 maps to 85 and depth 3 to 255.
  const float denominator = range + extra;
  // ptr(0) walks the whole buffer as one array, which works because ZeroImage allocates a
  // continuous matrix.
  uint8_t* out = output.ptr<uint8_t>(0);
  for (size_t i = 0; i < n; ++i) {
    const float d = depth[i];
    // The negated test also skips NaN depths.
    if (!(d > 0.1f)) continue;
    // All valid depths equal: nothing to spread, show them as the farthest.
    if (!(denominator > 0.0f)) {
      out[i] = 255;
      continue;
    }
    const float v = (d - minimum + extra) / denominator * 255.0f;
    out[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::trunc(v))));
  }
}

void ImageUtils::Depth2CVImage8UC1(const unsigned short* depth, int width, int height,
                                   cv::Mat& output, float ratio) {
  output = ZeroImage(std::max(height, 0), std::max(width, 0), CV_8UC1);
  if (!depth || !HasPixels(width, height)) return;
  const size_t n = static_cast<size_t>(width) * height;
  unsigned maximum = 0, minimum = 32767;
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = depth[i];
    if (v == 0) continue;
    maximum = std::max(maximum, v);
    minimum = std::min(minimum, v);
  }
  const uint16_t range = static_cast<uint16_t>(maximum - minimum);
  const uint16_t extra = static_cast<uint16_t>(static_cast<int>(std::trunc(range * ratio)));
  // Example with range 1000 and ratio 0.5: extra is 500 and the divisor 1500 / 255 = 5, so the
  // nearest depth maps to 500 / 5 = 100 and the farthest to 300, clamped to 255.
  const unsigned divisor = (static_cast<unsigned>(range) + extra) / 255;
  uint8_t* out = output.ptr<uint8_t>(0);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = depth[i];
    if (v == 0) continue;
    if (divisor == 0) {
      // Too narrow a range for the integer division: the float preview's mapping.
      const float r = static_cast<float>(range), e = static_cast<float>(extra);
      const float denominator = r + e;
      if (!(denominator > 0.0f)) {
        out[i] = 255;
        continue;
      }
      const float f = (static_cast<float>(v) - static_cast<float>(minimum) + e) / denominator * 255.0f;
      out[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, std::trunc(f))));
      continue;
    }
    // The sum is computed in long, so v + extra - minimum does not wrap.
    const long q = (static_cast<long>(v) + extra - static_cast<long>(minimum)) / divisor;
    out[i] = static_cast<uint8_t>(std::min(255L, std::max(0L, q)));
  }
}

void ImageUtils::Depth2CVMat32SC1(const unsigned short* depth, int width, int height,
                                  cv::Mat& output) {
  output = ZeroImage(std::max(height, 0), std::max(width, 0), CV_32SC1);
  if (!depth || !HasPixels(width, height)) return;
  const size_t n = static_cast<size_t>(width) * height;
  int32_t* out = output.ptr<int32_t>(0);
  for (size_t i = 0; i < n; ++i) out[i] = depth[i];
}

void ImageUtils::Depth2CVMatMask(const unsigned short* depth, int width, int height,
                                 cv::Mat& output) {
  output = ZeroImage(std::max(height, 0), std::max(width, 0), CV_8UC1);
  if (!depth || !HasPixels(width, height)) return;
  const size_t n = static_cast<size_t>(width) * height;
  uint8_t* out = output.ptr<uint8_t>(0);
  for (size_t i = 0; i < n; ++i) out[i] = depth[i] != 0 ? 255 : 0;
}

void ImageUtils::Depth2CVMat8UC3(const unsigned short* depth, int width, int height, int span,
                                 int near, float unitScale, cv::Mat& output) {
  output = ZeroImage(std::max(height, 0), std::max(width, 0), CV_8UC3);
  if (!depth || !HasPixels(width, height)) return;
  const size_t n = static_cast<size_t>(width) * height;
  uint8_t* out = output.ptr<uint8_t>(0);
  for (size_t i = 0; i < n; ++i) {
    const float d = static_cast<float>(depth[i]) * unitScale;
    if (!(d > 0.0f)) continue;
    // Example: depth 1500 with unitScale 1, near 1000 and span 1000 gives f = 0.5, so grey is
    // trunc(127.5) = 127.
    const double f = span != 0 ? static_cast<double>(d - static_cast<float>(near)) / span : 0.0;
    uint8_t grey;
    if (f > 1) {
      grey = 255;
    } else if (f < 0) {
      grey = 0;  // nearer than the window
    } else {
      grey = static_cast<uint8_t>(std::trunc(f * 255));
    }
    out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = grey;
  }
}

void ImageUtils::CVImage2RIRImage(const cv::Mat& image, RIR::ImageInfo& result, bool keepOrder,
                                  bool flipRows) {
  result.width = image.cols;
  result.height = image.rows;
  // The pixel count is kept equal to width * height, which RIRImage2CVImage checks before reading.
  result.pixels.resize(static_cast<size_t>(image.cols) * image.rows);
  for (int i = 0; i < image.rows; ++i) {
    // Three bytes are read per pixel whatever the Mat's type, so the image must be 8-bit with
    // three channels.
    const uint8_t* src = image.ptr<uint8_t>(flipRows ? image.rows - 1 - i : i);
    RIR::Color4* dst = result.pixels.data() + static_cast<size_t>(i) * image.cols;
    for (int x = 0; x < image.cols; ++x, src += 3) {
      dst[x] = keepOrder ? RIR::Color4(src[0], src[1], src[2], 255)
                         : RIR::Color4(src[2], src[1], src[0], 255);
    }
  }
}

void ImageUtils::RIRImage2CVImage(const RIR::ImageInfo& image, cv::Mat& output, bool flipRows) {
  const int w = std::max(image.width, 0), h = std::max(image.height, 0);
  output = ZeroImage(h, w, CV_8UC3);
  // A record with fewer pixels than width * height gives the black image rather than a read past
  // the end of the vector.
  if (image.pixels.size() < static_cast<size_t>(w) * h) return;
  for (int i = 0; i < h; ++i) {
    uint8_t* dst = output.ptr<uint8_t>(i);
    const RIR::Color4* src = image.pixels.data() + static_cast<size_t>(flipRows ? h - 1 - i : i) * w;
    for (int x = 0; x < w; ++x, dst += 3) {
      dst[0] = src[x][2];
      dst[1] = src[x][1];
      dst[2] = src[x][0];
    }
  }
}

bool ImageUtils::EncodeImage(const RIR::ImageInfo& image, const std::string& extension,
                             std::vector<unsigned char>& bytes) {
  cv::Mat bgr;
  // flipRows true: the record's last row becomes the first row of the encoded file.
  RIRImage2CVImage(image, bgr, true);
  // cv::imencode can raise cv::Exception instead of returning false; both cases are logged and
  // give false.
  try {
    if (cv::imencode(extension, bgr, bytes)) return true;
    QN_LOG_ERROR("encode image as %s failed", extension.c_str());
  } catch (const cv::Exception& e) {
    QN_LOG_ERROR("encode image as %s failed: %s", extension.c_str(), e.what());
  }
  return false;
}

bool ImageUtils::SaveImage(const cv::Mat& image, const std::string& path) {
  const std::string extension = ExtensionOf(path);
  std::vector<unsigned char> bytes;
  try {
    if (!cv::imencode(extension, image, bytes)) {
      QN_LOG_ERROR("write image %s failed: cannot encode as %s", path.c_str(), extension.c_str());
      return false;
    }
  } catch (const cv::Exception& e) {
    QN_LOG_ERROR("write image %s failed: %s", path.c_str(), e.what());
    return false;
  }
  return SaveEncoded(bytes, path);
}

bool ImageUtils::ImageInfo2JPEG(const RIR::ImageInfo& image, std::string path) {
  // Both forms share WriteImage, so the format comes from the path's extension, not from the
  // function name.
  return WriteImage(image, path);
}

bool ImageUtils::ImageInfo2PNG(const RIR::ImageInfo& image, std::string path) {
  return WriteImage(image, path);
}

void ImageUtils::WhiteningImage(RIR::ImageInfo& image, double strength) {
  // The negated test also rejects a NaN strength.
  if (!(strength > 1) || image.pixels.empty()) return;
  uint8_t table[256];
  WhiteningTable(strength, table);
  for (RIR::Color4& p : image.pixels) {
    // k stops at 3, so alpha (channel 3) is kept.
    for (int k = 0; k < 3; ++k) p[k] = table[p[k]];
  }
}

void ImageUtils::WhiteningImage(cv::Mat& image, double strength) {
  if (image.type() != CV_8UC3 && image.type() != CV_8UC4) return;
  if (!(strength > 0) || strength == 1) return;
  uint8_t table[256];
  WhiteningTable(strength, table);
  const int channels = image.channels();
  for (int y = 0; y < image.rows; ++y) {
    uint8_t* p = image.ptr<uint8_t>(y);
    // p advances by the channel count, so in CV_8UC4 rows the fourth byte of each pixel is stepped
    // over.
    for (int x = 0; x < image.cols; ++x, p += channels) {
      for (int k = 0; k < 3; ++k) p[k] = table[p[k]];
    }
  }
}

}  // namespace QN
