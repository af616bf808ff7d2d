/*
 * Writes a marker set to disk: either one "x y z" line per marker, or a debug table of coordinates
 * and pairwise distances plus an OBJ point cloud of the same markers. Both write through
 * RIR::SaveFile and Commit it when done.
 */
#include <iomanip>
#include <ostream>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/SaveFile.h"
#include "scan/markers/MarkPoint.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/modelio/ModelParser.h"
#include "scan/utils/FileUtils.h"

namespace QN {

void MarkPointUtils::ExportMarkPoints(const std::string& path,
                                      const std::vector<cv::Point3d>& markers) {
  // Through a new file renamed over the old one: a link at the name is never written through.
  RIR::SaveFile file(path);
  // An unopened file is skipped without any signal to the caller.
  if (!file.IsOpen()) return;
  std::ostream& out = file.Stream();
  for (const cv::Point3d& m : markers) out << m.x << " " << m.y << " " << m.z << "\n";
  file.Commit();
}

int MarkPointUtils::ExportMarkPointsDebug(const std::string& path,
                                          const std::vector<cv::Point3d>& markers) {
  RIR::SaveFile file(path);
  if (!file.IsOpen()) return 0;
  std::ostream& out = file.Stream();
  cv::Mat distances;
  MarkPoint::CalPointDistance(markers, distances);
  const int n = static_cast<int>(markers.size());

  // 41 is one index digit plus the parenthesis pair, two commas and three 12-wide coordinates, so
  // the column headers sit over the distances.
  out << std::string(41, ' ');
  for (int j = 0; j < n; ++j) out << std::setw(12) << j;
  out << "\n";
  for (int i = 0; i < n; ++i) {
    const cv::Point3d& m = markers[i];
    out << i << "(" << std::setw(12) << m.x << "," << std::setw(12) << m.y << "," << std::setw(12)
        << m.z << ")";
    const float* row = distances.ptr<float>(i);
    for (int j = 0; j < n; ++j) out << std::setw(12) << row[j];
    out << "\n";
  }
  file.Commit();

  RIR::PointCloud cloud;
  cloud.ReservePoint(n);
  for (const cv::Point3d& m : markers) cloud.InsertPoint(RIR::Vector3(m.x, m.y, m.z));
  // The OBJ goes next to the table, with the path's extension replaced by .obj, and is written
  // only if the table file opened.
  ModelParser::ExportPointCloud2Obj(&cloud, (FileUtils::GetNameLessExtension(path) + ".obj").c_str(),
                                    false, false, "created by brennic 3D");
  return 0;
}

}  // namespace QN
