/*
 * Reads image sizes from PNG and JPEG headers without decoding, so that DecodeImage refuses a file
 * whose header announces a size other than the expected one before OpenCV decodes it.
 * ReadFileBytes loads a whole file only when it is below a size cap. SaveImage encodes to memory
 * in the format the file name says and writes the bytes in one call.
 */
#include "platform/scanner_sim/detail/ImageCodec.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "geometry/foundation/SaveFile.h"

namespace SIM {
namespace detail {

namespace {

uint32_t BE32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
uint32_t BE16(const uint8_t* b) { return (static_cast<uint32_t>(b[0]) << 8) | b[1]; }

// Needs 29 bytes: the 8-byte signature, the chunk length and type, and the 13 IHDR bytes.
bool PngSize(const uint8_t* d, size_t n, int& w, int& h) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, then the IHDR chunk: length 13, "IHDR", width, height (big-endian).
  if (n < 8 + 8 + 13) return false;
  for (int i = 0; i < 8; ++i)
    if (d[i] != kSig[i]) return false;
  if (BE32(d + 8) != 13 || d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') return false;
  const uint32_t pw = BE32(d + 16), ph = BE32(d + 20);
  // Zero sides and sides above INT32_MAX are refused, so the casts to int keep the value.
  if (pw == 0 || ph == 0 || pw > 0x7FFFFFFFu || ph > 0x7FFFFFFFu) return false;
  w = static_cast<int>(pw);
  h = static_cast<int>(ph);
  return true;
}

// Walks the markers as the JPEG library does (bytes between segments skipped, 0xFF fill
// bytes skipped, FF 00 not a marker) up to the first start-of-frame segment.
bool JpegSize(const uint8_t* d, size_t n, int& w, int& h) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t p = 2;
  for (;;) {
    while (p < n && d[p] != 0xFF) ++p;
    while (p < n && d[p] == 0xFF) ++p;
    if (p >= n) return false;
    const uint8_t m = d[p++];
    // Marker bytes 00 and 01 and the restart markers D0..D7 carry no length, so the walk goes on
    // to the next FF.
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no segment body
    if (m == 0xD8 || m == 0xD9 || m == 0xDA) return false;  // second start, end, or scan before a frame
    if (p + 2 > n) return false;
    // The length counts its own two bytes: a length below 2 means a damaged segment, and the
    // segment must end inside the data.
    const size_t len = BE16(d + p);
    if (len < 2 || p + len > n) return false;
    // C4, C8 and CC share the C0..CF range but are not frame headers.
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      if (len < 8) return false;
      // Frame body: length (2 bytes), precision (1), height (2), width (2), so height sits 3 and
      // width 5 bytes past p; len >= 8 with p + len <= n keeps both reads inside.
      h = static_cast<int>(BE16(d + p + 3));
      w = static_cast<int>(BE16(d + p + 5));
      return w > 0 && h > 0;
    }
    p += len;
  }
}

}  // namespace

bool ImageKindOfName(const std::string& fileName, ImageKind& kind) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  // ASCII lower-casing only, so "photo.JPG" counts as JPEG.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".png") kind = ImageKind::kPng;
  else if (ext == ".jpg" || ext == ".jpeg") kind = ImageKind::kJpeg;
  else return false;
  return true;
}

bool ReadImageSize(const uint8_t* data, size_t size, ImageKind kind, int& width, int& height) {
  if (!data) return false;
  return kind == ImageKind::kPng ? PngSize(data, size, width, height) : JpegSize(data, size, width, height);
}

cv::Mat DecodeImage(const uint8_t* data, size_t size, ImageKind kind, int flags, int width, int height,
                    std::string& why) {
  int w = 0, h = 0;
  const char* name = kind == ImageKind::kPng ? "PNG" : "JPEG";
  if (!ReadImageSize(data, size, kind, w, h)) {
    why = std::string("not a ") + name + " file, or its header is damaged";
    return cv::Mat();
  }
  if (w != width || h != height) {
    why = std::string(name) + " header says " + std::to_string(w) + " x " + std::to_string(h) + ", expected " +
          std::to_string(width) + " x " + std::to_string(height);
    return cv::Mat();
  }
  // cv::Mat takes its column count as int.
  if (size > static_cast<size_t>(INT32_MAX)) {
    why = "file too large";
    return cv::Mat();
  }
  cv::Mat buf(1, static_cast<int>(size), CV_8UC1, const_cast<uint8_t*>(data));
  cv::Mat m;
  try {
    // Orientation tags are ignored, so the decoded size stays the one checked in the header.
    m = cv::imdecode(buf, flags | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    m = cv::Mat();
  }
  if (m.empty()) why = std::string("the ") + name + " data cannot be decoded";
  return m;
}

bool ReadFileBytes(const std::string& path, size_t maxSize, std::vector<uint8_t>& out, std::string& why) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!std::filesystem::is_regular_file(p, ec)) {
    why = "not a regular file";
    return false;
  }
  const uintmax_t size = std::filesystem::file_size(p, ec);
  // The size is checked before the resize, so maxSize bounds the allocation.
  if (ec || size > maxSize) {
    why = ec ? "size unknown" : "file of " + std::to_string(size) + " bytes, more than " + std::to_string(maxSize);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  out.resize(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) {
    why = "cannot be read";
    return false;
  }
  return true;
}

bool SaveImage(const std::string& path, const cv::Mat& image, const std::vector<int>& params) {
  ImageKind kind;
  if (!ImageKindOfName(path, kind)) return false;
  std::vector<uint8_t> bytes;
  try {
    if (!cv::imencode(kind == ImageKind::kPng ? ".png" : ".jpg", image, bytes, params)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  // The file is written only once encoding has succeeded.
  return RIR::SaveFileContent(path, bytes.data(), bytes.size());
}

}  // namespace detail
}  // namespace SIM
