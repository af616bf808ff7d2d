// Grid point-cloud files: the binary "gbg" (quantised coordinates, colours and one validity
// bit per cell, cells column by column) and the text "gtg".

#include <fstream>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/detail/ParserUtil.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"

namespace RIR {

// Writes the header (width, height, valid-cell count, scale), then an int16 x, y, z triple for
// each valid cell, a colour flag with one int32 colour per valid cell, and finally one validity
// bit for every cell. Each loop walks x outer and y inner, so the k-th triple and the k-th colour
// both belong to the k-th valid cell in that order.
void WriteGridPointCloudGBG(std::ostream& out, const IGridPointCloud& cloud) {
  using namespace detail;
  const int width = cloud.GetWidth();
  const int height = cloud.GetHeight();
  PutInt32(out, width);
  PutInt32(out, height);

  int validCount = 0;
  double maxAbs = 0;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      if (!cloud.IsGridValid(x, y)) continue;
      ++validCount;
      double m = cloud.GetGridCoord(x, y).MaxAbs();
      if (m > maxAbs) maxAbs = m;
    }
  }
  // When maxAbs is below REAL_TOL (points at the origin, or no valid cell), the divisor is
  // REAL_TOL alone, which avoids dividing by zero. Otherwise REAL_TOL is added so that maxAbs
  // times scale stays just under 32768. For example, maxAbs 2 gives a scale slightly below 16384.
  const double scale = maxAbs < REAL_TOL ? 32768.0 / REAL_TOL : 32768.0 / (maxAbs + REAL_TOL);
  PutInt32(out, validCount);
  PutFloat64(out, scale);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      if (!cloud.IsGridValid(x, y)) continue;
      Vector3 p = cloud.GetGridCoord(x, y);
      PutInt16(out, QuantiseInt16(p.x, scale));
      PutInt16(out, QuantiseInt16(p.y, scale));
      PutInt16(out, QuantiseInt16(p.z, scale));
    }
  }
  const bool hasColor = cloud.HasColor();
  PutInt32(out, hasColor ? 1 : 0);
  if (hasColor) {
    for (int x = 0; x < width; ++x) {
      for (int y = 0; y < height; ++y) {
        if (!cloud.IsGridValid(x, y)) continue;
        PutInt32(out, Color4::Color4ToInt(Color4::Vector3ToColor4(cloud.GetGridColor(x, y))));
      }
    }
  }
  // Validity bits cover every cell, valid or not, and are packed 32 to a little-endian word with
  // the first cell in bit 0. For example, a 3x11 grid has 33 cells, which gives one full word and
  // then a word holding a single bit.
  uint32_t word = 0;
  int bit = 0;
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      if (cloud.IsGridValid(x, y)) word |= (1u << bit);
      if (++bit == 32) {
        PutLE32(out, word);
        word = 0;
        bit = 0;
      }
    }
  }
  // Flushes the partial last word. When the cell count is a multiple of 32, nothing more is
  // written.
  if (bit > 0) PutLE32(out, word);
}

namespace {

using namespace detail;

int ExportGridPointCloudByGBG(const std::string& fileName, const IGridPointCloud* cloud) {
  // The clock is read only when gLogStat is set, and the time is logged only if it reaches
  // gMinStatTime.
  double startTime = gLogStat ? Profiler::GetTime() : 0;
  if (!cloud) {
    RIR_LOG(1) << "ExportGridPointCloudByGBG: pointCloud is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenBinaryFile(file)) {
    RIR_LOG(1) << "ExportGridPointCloudByGBG: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  WriteGridPointCloudGBG(file.Stream(), *cloud);

  int result = CloseWrittenFile(file, "ExportGridPointCloudByGBG");
  // A nonzero code from closing is passed on as is and skips the timing log.
  if (result != 0) return result;
  if (gLogStat) {
    double now = Profiler::GetTime();
    if (now - startTime >= gMinStatTime) {
      RIR_LOG(1) << "ExportGridPointCloudByGBG time: " << Profiler::GetTime() - startTime;
    }
  }
  return 0;
}

int ExportGridPointCloudByGTG(const std::string& fileName, const IGridPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportGridPointCloudByGTG: pointCloud is NULL";
    return -2;
  }
  // Every point line names its cell; a cloud without a grid has none to name.
  if (!cloud->HasGridTopology()) {
    RIR_LOG(1) << "ExportGridPointCloudByGTG: pointCloud has no grid topology";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportGridPointCloudByGTG: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const bool hasColor = cloud->HasColor();
  // Lines follow point index order rather than cell order, and each line carries its own cell x
  // and y. The header is width, height, point count and colour flag.
  const int n = cloud->GetPointCount();
  out << cloud->GetWidth() << " " << cloud->GetHeight() << " " << n << " " << (hasColor ? 1 : 0)
      << "\n";
  for (int i = 0; i < n; ++i) {
    int gx = 0, gy = 0;
    cloud->GetPointGridId(i, gx, gy);
    Vector3 p = cloud->GetPointCoord(i);
    out << gx << " " << gy << " " << p.x << " " << p.y << " " << p.z;
    if (hasColor) {
      Vector3 c = cloud->GetPointColor(i);
      out << " " << c.x << " " << c.y << " " << c.z;
    }
    out << "\n";
  }
  return CloseWrittenFile(file, "ExportGridPointCloudByGTG");
}

}  // namespace

int Parser::ExportGridPointCloud(std::string fileName, const IGridPointCloud* pointCloud) {
  CLocaleScope cLocale;
  std::string ext;
  if (!GetExtension(fileName, ext)) {
    RIR_LOG(1) << "Parser::ExportGridPointCloud: invalid fileName: " << fileName;
    return -2;
  }
  // Only "gbg" and "gtg" are written. A bad name or an unknown extension returns -2, the same code
  // the writers use for a null cloud or a failed open.
  if (ext == "gbg") return ExportGridPointCloudByGBG(fileName, pointCloud);
  if (ext == "gtg") return ExportGridPointCloudByGTG(fileName, pointCloud);
  RIR_LOG(1) << "Parser::ExportGridPointCloud: not support format";
  return -2;
}

}  // namespace RIR
