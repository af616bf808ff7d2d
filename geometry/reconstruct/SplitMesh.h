#pragma once

#include <vector>

namespace RIR {

class ITriMesh;

// Cutting a triangle mesh open along lines of vertex ids.
class SplitMesh {
 public:
  // Opens the mesh in place along the lines: a consecutive pair of line vertices cuts only
  // where an interior edge joins them. Every line vertex is split into one vertex per
  // sector of its triangle ring between cut edges (an interior vertex with k cut edges
  // becomes k vertices, so a line end inside the mesh stays whole; a boundary vertex with
  // k cut edges becomes k + 1). The sector behind the first cut keeps the vertex's id; the
  // copies are appended behind the existing vertices with the vertex's position and a zero
  // normal. Triangles keep their index and order. Line vertices no triangle uses are left
  // alone.
  //   insertedVertexSources (optional): emptied, then on success per appended vertex the
  //     line vertex it copies, in the order of appending.
  //   imprintedLines (optional): emptied, then the border polylines the cuts produced, an
  //     open one from end to end, a closed one ending with its first vertex again, each
  //     running against the corner order of the triangles beside it.
  // Returns 0 (also for empty lines); -2 for a null mesh, fewer than 3 vertices or no
  // triangle, or a line id out of range (mesh unchanged), or a vertex whose triangle ring
  // cannot be walked (non-manifold; the changes made so far stay); -3 when the imprinted
  // lines cannot be traced (the mesh stays cut), for instance because a line cut nothing.
  static int SplitByLines(ITriMesh* triMesh, const std::vector<std::vector<int>>& lines,
                          std::vector<int>* insertedVertexSources,
                          std::vector<std::vector<int>>* imprintedLines);

  // Cuts along every edge between two triangles of different labels (faceIds, one per
  // triangle) with SplitByLines, which also receives the two optional outputs. 0; -2 for a
  // null mesh, fewer than 3 vertices or no triangle, or a label count that differs from
  // the triangle count; otherwise the failing step's code.
  static int SplitByFaceIds(ITriMesh* triMesh, const std::vector<int>& faceIds,
                            std::vector<int>* insertedVertexSources,
                            std::vector<std::vector<int>>* imprintedLines);
};

}  // namespace RIR
