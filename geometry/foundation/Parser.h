#pragma once

#include <string>

namespace RIR {

class IPointCloud;
class IGridPointCloud;
class ITriMesh;
class TriMesh;

// Reads and writes the geometry library's files. The format follows from the file-name
// extension (case-insensitive). Imported files are user input: every reader stops at the end
// of what the file really holds, whatever counts it announces.
class Parser {
 public:
  Parser() {}
  ~Parser() {}

  // STL (binary or ASCII), OBJ, OFF, ASCII PLY, gpt, gmesh. A new mesh owned by the caller,
  // or null (after a log line) when the file cannot be read.
  static TriMesh* ImportTriMesh(std::string fileName);

  // obj, ply, asc, gpc, gbp, gcloud. 0 when written; -2 on failure; -3 for gpc when the cloud
  // is not a PointCloud.
  static int ExportPointCloud(std::string fileName, const IPointCloud* pointCloud);

  // obj, stl, ply, off, gpt, gmesh. 0 when written; -2 on failure.
  static int ExportTriMesh(std::string fileName, const ITriMesh* triMesh);

  // gbg (binary) and gtg (text). 0 when written; -2 on failure.
  static int ExportGridPointCloud(std::string fileName, const IGridPointCloud* pointCloud);
};

}  // namespace RIR
