#pragma once

#include <iosfwd>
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
  // or null (after a log line) when the file cannot be read. Malformed lines are skipped as
  // each format's reader describes; beyond that, one log line each:
  //  - refused (null): a folder; a binary PLY; a PLY vertex element without x, y and z (PLY
  //    columns are found by their property names, colours red, green, blue as 0..255); a file
  //    that ends before the vertices, faces or facets it announces (the counts in the line);
  //    a file that yields no vertex (empty, random bytes, another kind of file).
  //  - read with a note: faces of 4 or more corners become a fan of triangles (counted);
  //    triangles naming a missing vertex are dropped (counted); vertices with a NaN or
  //    infinite coordinate are dropped with the triangles that use them (counted).
  static TriMesh* ImportTriMesh(std::string fileName);

  // Every writer saves through SaveFile: the old file stays as it was unless the new one was
  // written completely.
  // obj, ply, asc, gpc, gbp, gcloud. 0 when written; -2 on failure; -3 for gpc when the cloud
  // is not a PointCloud.
  static int ExportPointCloud(std::string fileName, const IPointCloud* pointCloud);

  // obj, stl, ply, off, gpt, gmesh. 0 when written; -2 on failure.
  static int ExportTriMesh(std::string fileName, const ITriMesh* triMesh);

  // gbg (binary) and gtg (text). 0 when written; -2 on failure.
  static int ExportGridPointCloud(std::string fileName, const IGridPointCloud* pointCloud);
};

// The binary "gbg" layout of a grid cloud written to an open binary stream, for writers that
// save and report on their own: width, height, valid count, scale, quantised coordinates of
// the valid cells (column by column), colour flag and colours, validity bits.
void WriteGridPointCloudGBG(std::ostream& out, const IGridPointCloud& cloud);

}  // namespace RIR
