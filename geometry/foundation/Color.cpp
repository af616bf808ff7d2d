/*
 * Converts colours between packed 32-bit integers, byte channels, unit-range vectors, HSV and
 * gray. Byte and vector forms meet through Vector3ToColor4 and Color4ToVector3, and the HSV pair
 * works with hue in degrees and with saturation and value in the input's own scale.
 */
#include "geometry/foundation/Color.h"

#include "geometry/foundation/LogSystem.h"

namespace RIR {

int Color4::Color4ToInt(const Color4& c) {
  // Packed as unsigned: alpha reaches bit 31, where a signed shift would overflow.
  uint32_t v = static_cast<uint32_t>(c.r) | (static_cast<uint32_t>(c.g) << 8) |
               (static_cast<uint32_t>(c.b) << 16) | (static_cast<uint32_t>(c.a) << 24);
  return static_cast<int>(v);
}

Color4 Color4::IntToColor4(int v) {
  // Reads the same layout that Color4ToInt writes, so the two round-trip any value.
  uint32_t u = static_cast<uint32_t>(v);
  return Color4(static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>((u >> 8) & 0xFF),
                static_cast<unsigned char>((u >> 16) & 0xFF),
                static_cast<unsigned char>((u >> 24) & 0xFF));
}

static unsigned char UnitToByte(double c) {
  if (c > 1) c = 1;
  if (c < 0) c = 0;
  // Truncates: 0.5 gives 127, and only exactly 1 gives 255.
  return static_cast<unsigned char>(c * 255);
}

Color4 Color4::Vector3ToColor4(const Vector3& rgb) {
  return Color4(UnitToByte(rgb.x), UnitToByte(rgb.y), UnitToByte(rgb.z), 255);
}

Vector3 Color4::Color4ToVector3(const Color4& c) {
  return Vector3(c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

Vector3 ConvertRGB2HSV(const Vector3& rgb) {
  double r = rgb.x, g = rgb.y, b = rgb.z;
  double maxV = r, minV = r;
  int maxIndex = 0;
  if (g > maxV) {
    maxV = g;
    maxIndex = 1;
  } else if (g < minV) {
    minV = g;
  }
  if (b > maxV) {
    maxV = b;
    maxIndex = 2;
  } else if (b < minV) {
    minV = b;
  }
  double value = maxV;
  // A black input gets saturation 0 instead of a division by zero, and with delta 0 (gray) the hue
  // stays 0.
  double saturation = maxV < REAL_TOL ? 0.0 : 1.0 - minV / maxV;
  double delta = maxV - minV;
  double hue = 0;
  if (!(delta < REAL_TOL)) {
    if (maxIndex == 0) {
      hue = 60 * (g - b) / delta;
      // When red is largest and blue is above green, the angle comes out negative: (1, 0, 0.5)
      // gives -30, shifted to 330.
      if (b > g) hue += 360;
    } else if (maxIndex == 1) {
      hue = 60 * (b - r) / delta + 120;
    } else {
      hue = 60 * (r - g) / delta + 240;
    }
  }
  return Vector3(hue, saturation, value);
}

Vector3 ConvertHSV2RGB(const Vector3& hsv) {
  double h = hsv.x, s = hsv.y, v = hsv.z;
  int i = static_cast<int>(h / 60);
  int sector = i % 6;
  // A negative hue makes the C++ remainder negative, so the case is logged and black is returned.
  if (sector < 0 || sector > 5) {
    RIR_LOG(0) << "ConvertHSV2RGB: error h=" << sector << " hsv=" << h << " " << s << " " << v;
    return Vector3(0, 0, 0);
  }
  // f is the position inside the 60-degree sector: h 30 gives sector 0 and f 0.5, and with s = v =
  // 1 the result is (1, 0.5, 0).
  double f = h / 60 - sector;
  double p = v * (1 - s);
  double q = v * (1 - s * f);
  double t = v * (1 - (1 - f) * s);
  switch (sector) {
    case 0: return Vector3(v, t, p);
    case 1: return Vector3(q, v, p);
    case 2: return Vector3(p, v, t);
    case 3: return Vector3(p, q, v);
    case 4: return Vector3(t, p, v);
    default: return Vector3(v, p, q);
  }
}

double ConvertColor2Gray(const Vector3& rgb) {
  // These are the ITU-R BT.601 luma weights, which sum to 1.
  return 0.299 * rgb.x + 0.587 * rgb.y + 0.114 * rgb.z;
}

}  // namespace RIR
