#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"

namespace QN {
namespace detail {

// printf-style console lines of the texture pipeline ("QN  INFO" / "QN  ERROR").
inline std::string FormatText(const char* format, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  return buffer;
}

inline void PrintInfo(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RIR::PrintConsoleLine("INFO", line, FormatText(format, args));
  va_end(args);
}

inline void PrintError(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  RIR::PrintConsoleLine("ERROR", line, FormatText(format, args));
  va_end(args);
}

// Times consecutive steps: each Mark reports the seconds since the previous one on the
// console and in the geometry log, and keeps the step as a stage (label without its "|-" marks).
class StepTimer {
 public:
  void Mark(int line, const char* label) {
    std::string name(label);
    const size_t first = name.find_first_not_of("|- ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    const double seconds = mStages.Lap(name).wallSeconds;
    PrintInfo(line, "%s time = %f", label, seconds);
    if (RIR::gLogStat) RIR::LogSystem::WriteLine(std::string(label) + " time = " + std::to_string(seconds));
  }

 private:
  RIR::StageTimer mStages;
};

// Per face f and corner k, the (u, v) pair that entry 3f + k of faceTextureIds names, stored at
// 6f + 2k; faceTextureIds then becomes 0 .. 3F - 1. False (nothing written) for ids that do not
// fit the pair list.
inline bool ExpandCornerCoords(const std::vector<double>& uvPairs, int faceCount,
                               std::vector<double>& texCoordinates,
                               std::vector<int>& faceTextureIds) {
  if (faceCount < 0 || static_cast<int>(faceTextureIds.size()) < 3 * faceCount) return false;
  for (int c = 0; c < 3 * faceCount; ++c) {
    int id = faceTextureIds[c];
    if (id < 0 || 2 * static_cast<size_t>(id) + 1 >= uvPairs.size()) return false;
  }
  texCoordinates.assign(6 * static_cast<size_t>(faceCount), 0.0);
  for (int c = 0; c < 3 * faceCount; ++c) {
    texCoordinates[2 * c] = uvPairs[2 * faceTextureIds[c]];
    texCoordinates[2 * c + 1] = uvPairs[2 * faceTextureIds[c] + 1];
  }
  faceTextureIds.resize(3 * static_cast<size_t>(faceCount));
  for (int c = 0; c < 3 * faceCount; ++c) faceTextureIds[c] = c;
  return true;
}

// Corner colours and images for seam levelling: corner c takes the pixel its colour id names;
// an id without image, or a column or row outside its image, gives image -1.
inline void CornerColors(const std::vector<RIR::ImageColorId>& colorIds,
                  const std::vector<std::vector<RIR::Color4>>& refImageList,
                  const std::vector<int>& refImageInfos, std::vector<RIR::Color4>& colors,
                  std::vector<int>& imageIds) {
  colors.assign(colorIds.size(), RIR::Color4(0, 0, 0, 0));
  imageIds.assign(colorIds.size(), 0);
  for (size_t c = 0; c < colorIds.size(); ++c) {
    const int i = colorIds[c].GetImageIndex();
    if (i < 0 || i >= static_cast<int>(refImageList.size())) {
      imageIds[c] = -1;
      continue;
    }
    const int w = refImageInfos[2 * i];
    const int h = refImageInfos[2 * i + 1];
    const int x = colorIds[c].GetLocalX();
    const int y = colorIds[c].GetLocalY();
    const long long p = static_cast<long long>(y) * w + x;
    if (x < 0 || x >= w || y < 0 || y >= h || p >= static_cast<long long>(refImageList[i].size())) {
      imageIds[c] = -1;
      continue;
    }
    imageIds[c] = i;
    colors[c] = refImageList[i][p];
  }
}

}  // namespace detail
}  // namespace QN
