#pragma once

#include <map>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class ITriMesh;
class TriMesh;
class TriMeshInfo;

// How FillHoles treats every hole. Methods 0 to 2 refine the flat patch to about half the
// mesh's vertex density (sampling, tessellation, relaxation, field interpolation); 1 and 2
// then smooth the filled region with weight 0.9 and 1.0 when the hole's perimeter is more
// than a hundredth of all holes' perimeters. A hole too small for more than 2 samples, or any
// hole of a mesh without area, gets the flat patch of method 3. A refined patch that folds
// (two neighbouring triangles, or a patch and a mesh triangle across the loop, bent by more
// than a right angle) is replaced under method 0 by the relaxation kept on the flat patch's
// surface when that folds less and, if it still folds, by the unrelaxed tessellation when
// that does not; one that still folds after the method's own steps is faired inside its loop
// (its new vertices only), which is kept when it bends the patch less. A patch that then still
// folds or has a corner below a degree gets its triangles over loop vertices alone split, its
// slivers flipped and is faired again, kept when that is no worse on folds and slivers and
// better on one (a split vertex takes the mean of its side's two values in outFields).
enum FillMeshHoleType : int {
  FILL_HOLE_REFINE = 0,
  FILL_HOLE_REFINE_SMOOTH = 1,
  FILL_HOLE_REFINE_SMOOTH_STRONG = 2,
  FILL_HOLE_FLAT = 3,
};

// What is known of the triangle on the far side of an undirected edge, for the fold test of
// the hole triangulation.
struct CrossEdgeInfo {
  int oppositeVertex = 0;  // mesh id of that triangle's third corner
  // Its unit normal. x < -10: not computed yet (-100, -100, -100); x >= 10: degenerate, no
  // fold test (100, 100, 100).
  Vector3 normal = Vector3(-100, -100, -100);
};

// The cross-edge entries of one filling, shared by its holes.
struct CrossEdgeTable {
  // Per mesh vertex a: the entries of the edges (a, b) with b > a, keyed by b.
  std::vector<std::map<int, CrossEdgeInfo>> entries;
  // Per mesh vertex: lies on more than one hole (empty: none does). The diagonals a hole
  // draws between two such vertices are kept for the holes after it; the others are never
  // looked up again and live only while their hole is triangulated.
  std::vector<char> sharedVertex;
};

// Closing of boundary loops with triangles over the loops' own vertices.
class FillMeshHoleInternal {
 public:
  // Closes the holes of the mesh in place (every hole, or those through a vertex of
  // `boundarySeeds`), each by the minimum-weight triangulation of its loop, and recomputes
  // the normals. Only triangles are added; vertex ids never change.
  //   vertexFields / outFields: both or neither. vertexFields holds dim values per vertex
  //     (dim = its size / vertex count). outFields is emptied once a hole is found and
  //     receives dim harmonically interpolated values per vertex the call adds, in the order
  //     of the new ids (none with the flat patch or dim 0).
  // Returns 0 (also without holes: the mesh is then untouched); -2 for a null mesh, one
  // field list without the other, a method outside 0..3 or a seed outside the mesh, each
  // before any hole search; the hole search's code; -3 when a hole cannot be closed without
  // an edge with three triangles or has non-finite positions; the code of a failed
  // refinement step (smoothing fails only when the retry over the new vertices fails too).
  // Holes closed before a failure stay closed (a failed smoothing leaves its patch merged),
  // and the normals are then not recomputed; outFields keeps the values written so far.
  static int FillHoles(ITriMesh* triMesh, const std::vector<int>* boundarySeeds,
                       FillMeshHoleType method, const std::vector<double>* vertexFields,
                       std::vector<double>* outFields);

  // Gives the new vertices of a refined patch (patch ids loopSize and above; ids below stand
  // for the mesh ids in `loop`) the mean of their neighbours' values, the loop vertices
  // fixed to vertexFields (dim values per mesh vertex), one sparse LU for all dim components.
  // Appends dim values per new vertex to outFields. 0 (nothing written without new
  // vertices); -3 (after a log line) when the patch has fewer vertices than the loop, a new
  // vertex has no neighbour or a sparse step fails; outFields then keeps its grown length.
  static int InterpolateVertexField(const ITriMesh& patch, int loopSize,
                                    const std::vector<int>& loop,
                                    const std::vector<double>& vertexFields, int dim,
                                    std::vector<double>& outFields);

  // Seeds the cross-edge table (sized to the vertex count) from the mesh and its holes: for
  // every triangle (a, b, c) in order, each side whose two ends are hole vertices gets the
  // third corner.
  static void SeedCrossEdges(const ITriMesh* triMesh, const std::vector<std::vector<int>>& holes,
                             CrossEdgeTable& table);

  // Closes one loop (ids of `coords`, in FindTriMeshHoles' direction) into `patch`: its n
  // loop vertices (vertex p at coords[loop[p]]) and n - 2 triangles of least total weight
  // (doubled area, plus penalties scaled by meshArea for degenerate triangles, triangles
  // that fold onto their neighbour across a loop edge or an earlier diagonal, smaller ones
  // for triangles bent by more than a right angle against the mesh across a loop edge, and
  // edges of `info`'s mesh that would get a third triangle). `info` holds that mesh's edges with the
  // two-way vertex-edge maps; `table` is shared by the holes of one filling. 0; -3 (patch
  // left empty) when every closing needs a third triangle at an edge or no candidate can be
  // weighed (non-finite positions).
  static int TrianglateOneHole(const std::vector<int>& loop, const std::vector<Vector3>& coords,
                               double meshArea, const TriMeshInfo& info, CrossEdgeTable& table,
                               TriMesh& patch);
};

// Area of a triangle mesh: half the sum of the triangles' edge cross-product lengths.
double ComputeMeshArea(const ITriMesh* triMesh);

}  // namespace RIR
