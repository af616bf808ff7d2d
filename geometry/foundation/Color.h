/*
 * Declares an RGBA byte colour with its packing and conversion helpers, the HSV and gray functions
 * defined alongside it, a record that names one pixel of one source image, and a plain RGBA image
 * buffer.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class Color4 {
 public:
  Color4() : r(0), g(0), b(0), a(255) {}
  Color4(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha)
      : r(red), g(green), b(blue), a(alpha) {}

  // Index 0..3 reaches r, g, b and a through their declaration order, so the four members must
  // stay adjacent and in this order.
  unsigned char operator[](int i) const { return (&r)[i]; }
  unsigned char& operator[](int i) { return (&r)[i]; }
  bool operator==(const Color4& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color4& o) const { return !(*this == o); }

  // Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
  static int Color4ToInt(const Color4& c);
  // This is the inverse of Color4ToInt: the int 255 gives r 255 with g, b and a all 0.
  static Color4 IntToColor4(int v);
  // Channels clamped to [0, 1], times 255, truncated; alpha 255.
  static Color4 Vector3ToColor4(const Vector3& rgb);
  // Divides each byte by 255 and drops alpha; it does not exactly invert Vector3ToColor4, which
  // truncates, so 0.5 goes to 127 and comes back as about 0.498.
  static Vector3 Color4ToVector3(const Color4& c);

  unsigned char r, g, b, a;
};

Vector3 ConvertRGB2HSV(const Vector3& rgb);
Vector3 ConvertHSV2RGB(const Vector3& hsv);
double ConvertColor2Gray(const Vector3& rgb);

// One pixel of one source image; image index -1 means none.
class ImageColorId {
 public:
  // Image index -1 marks that there is no source pixel; the local coordinates are then 0.
  ImageColorId() : mImageIndex(-1), mLocalX(0), mLocalY(0) {}
  ImageColorId(int imageIndex, int localX, int localY)
      : mImageIndex(imageIndex), mLocalX(localX), mLocalY(localY) {}
  void Set(int imageIndex, int localX, int localY) {
    mImageIndex = imageIndex;
    mLocalX = localX;
    mLocalY = localY;
  }
  void Set(const ImageColorId& o) { *this = o; }
  int GetImageIndex() const { return mImageIndex; }
  int GetLocalX() const { return mLocalX; }
  int GetLocalY() const { return mLocalY; }
  void SetImageIndex(int v) { mImageIndex = v; }
  void SetLocalX(int v) { mLocalX = v; }
  void SetLocalY(int v) { mLocalY = v; }

 private:
  int mImageIndex;
  int mLocalX;
  int mLocalY;
};

// RGBA image, row-major: pixel (x, y) is element y * width + x.
class ImageInfo {
 public:
  int width = 0;
  int height = 0;
  std::vector<Color4> pixels;
};

}  // namespace RIR
