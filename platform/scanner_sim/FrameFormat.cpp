/*
 * Converts frame sets to and from the byte layouts of the scanner's streams. Depth is a
 * little-endian 16-bit plane, in format 3 followed by the left and right infrared planes. Colour
 * is either raw RGB rows or a JPEG encoded and decoded through OpenCV with an RGB/BGR swap,
 * followed by the time stamp. The Unpack functions check the byte count against width, height and
 * format before they write anything into out.
 */
#include "platform/scanner_sim/FrameFormat.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/scanner_sim/detail/ImageCodec.h"

namespace SIM {

std::vector<uint8_t> PackDepthFrame(const FrameSet& f, int format) {
  if (format != kDepthFormatDepth && format != kDepthFormatDepthIr) return {};
  const size_t n = static_cast<size_t>(f.depthWidth) * f.depthHeight;
  if (f.depth.size() != n) return {};
  // Format 3 takes 4 bytes per pixel, 2 of depth and 1 from each infrared plane. The buffer starts
  // zeroed, so a missing infrared image leaves its plane at 0.
  std::vector<uint8_t> b(format == kDepthFormatDepth ? 2 * n : 4 * n, 0);
  for (size_t i = 0; i < n; ++i) {
    // Low byte first, matching the little-endian stream.
    b[2 * i] = static_cast<uint8_t>(f.depth[i] & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>(f.depth[i] >> 8);
  }
  if (format == kDepthFormatDepthIr) {
    if (f.irLeft.size() == n) std::copy(f.irLeft.begin(), f.irLeft.end(), b.begin() + 2 * n);
    if (f.irRight.size() == n) std::copy(f.irRight.begin(), f.irRight.end(), b.begin() + 3 * n);
  }
  return b;
}

bool UnpackDepthFrame(const uint8_t* data, size_t size, int width, int height, int format, FrameSet& out) {
  // Example: a 640 x 480 frame must be exactly 614400 bytes in format 2 and 1228800 bytes in
  // format 3.
  if (width <= 0 || height <= 0) return false;
  const size_t n = static_cast<size_t>(width) * height;
  if (format == kDepthFormatDepth) {
    if (size != 2 * n) return false;
  } else if (format == kDepthFormatDepthIr) {
    if (size != 4 * n) return false;
  } else {
    return false;
  }
  out.depthWidth = width;
  out.depthHeight = height;
  out.depth.resize(n);
  // The bytes are promoted to int before the shift, so the high byte lands in bits 8-15.
  for (size_t i = 0; i < n; ++i) out.depth[i] = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  if (format == kDepthFormatDepthIr) {
    out.irLeft.assign(data + 2 * n, data + 3 * n);
    out.irRight.assign(data + 3 * n, data + 4 * n);
  } else {
    // Format 2 clears infrared planes that an earlier frame may have left in out.
    out.irLeft.clear();
    out.irRight.clear();
  }
  return true;
}

std::vector<uint8_t> PackColorFrame(const FrameSet& f, int format, int jpegQuality) {
  const size_t n = static_cast<size_t>(f.colorWidth) * f.colorHeight * 3;
  if (n == 0 || f.color.size() != n) return {};
  if (format == kColorFormatRaw) return f.color;
  if (format != kColorFormatJpeg) return {};
  // The Mat wraps the vector's memory without copying; the const_cast only satisfies the
  // constructor, since cvtColor reads this source.
  cv::Mat rgb(f.colorHeight, f.colorWidth, CV_8UC3, const_cast<uint8_t*>(f.color.data()));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  std::vector<uint8_t> b;
  if (!cv::imencode(".jpg", bgr, b, {cv::IMWRITE_JPEG_QUALITY, jpegQuality})) return {};
  // The time stamp is appended as 32 bits, low byte first, and a negative value keeps its bit
  // pattern.
  uint32_t t = static_cast<uint32_t>(f.timestamp);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((t >> (8 * i)) & 0xFF));
  return b;
}

// Any failure returns before out is written, so a refused frame leaves out as it was.
bool UnpackColorFrame(const uint8_t* data, size_t size, int format, int width, int height, FrameSet& out) {
  if (width <= 0 || height <= 0) return false;
  const size_t n = static_cast<size_t>(width) * height * 3;
  if (format == kColorFormatRaw) {
    if (size != n) return false;
    out.color.assign(data, data + size);
  } else if (format == kColorFormatJpeg) {
    // At least one byte must precede the 4-byte time stamp.
    if (size <= 4) return false;
    // The size in the JPEG header is checked before anything is decoded.
    std::string why;
    // Only the bytes before the trailing time stamp go to the decoder.
    cv::Mat bgr = detail::DecodeImage(data, size - 4, detail::ImageKind::kJpeg, cv::IMREAD_COLOR, width, height, why);
    if (bgr.empty() || bgr.type() != CV_8UC3 || bgr.cols != width || bgr.rows != height) return false;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The type and size checks above make the converted image exactly n bytes.
    out.color.assign(rgb.data, rgb.data + n);
    const uint8_t* t = data + size - 4;
    // Reassembles the bytes as a uint32 and then casts to int32, the inverse of the packing.
    out.timestamp = static_cast<int32_t>(static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) |
                                         (static_cast<uint32_t>(t[2]) << 16) | (static_cast<uint32_t>(t[3]) << 24));
  } else {
    return false;
  }
  out.colorWidth = width;
  out.colorHeight = height;
  return true;
}

}  // namespace SIM
