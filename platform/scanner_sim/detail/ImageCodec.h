#pragma once

// Image files of the replay folders and the colour stream, read without trusting their headers
// (internal to scanner_sim).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace SIM {
namespace detail {

enum class ImageKind { kPng, kJpeg };

// The format a file name says: ".png" or ".jpg"/".jpeg" (any case); false for anything else.
bool ImageKindOfName(const std::string& fileName, ImageKind& kind);

// Width and height from the header alone (PNG: the IHDR chunk; JPEG: the first start-of-frame
// segment, found the way the decoder finds it). False when the bytes do not start with the
// kind's signature or the header is cut off or malformed.
bool ReadImageSize(const uint8_t* data, size_t size, ImageKind kind, int& width, int& height);

// Decodes an image that must be width x height: the header is checked first, so a file that
// announces another size (a 30000 x 30000 JPEG of 600 bytes) is refused before the decoder
// allocates anything. cv::imdecode flags as usual; EXIF orientation is ignored (a sensor's
// pixel grid is wanted). Empty on refusal, with the reason in why.
cv::Mat DecodeImage(const uint8_t* data, size_t size, ImageKind kind, int flags, int width, int height,
                    std::string& why);

// The whole file when it is a regular file of at most maxSize bytes.
bool ReadFileBytes(const std::string& path, size_t maxSize, std::vector<uint8_t>& out, std::string& why);

// Encodes the image by the format of the name and saves it through RIR::SaveFile.
bool SaveImage(const std::string& path, const cv::Mat& image, const std::vector<int>& params = {});

}  // namespace detail
}  // namespace SIM
