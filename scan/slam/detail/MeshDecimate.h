#pragma once

namespace RIR {
class TriMesh;
}

namespace QN::detail {

// Quadric-error decimation (Garland and Heckbert) of the mesh in place, towards
// targetTriangles triangles. Vertex colours are carried along (merged vertices take the mean);
// vertex and triangle normals are recomputed; texture coordinates are not kept. The result is
// manifold: every edge joins at most two triangles and every vertex one fan. False (mesh
// unchanged) when the decimation yields no triangle.
bool DecimateMesh(RIR::TriMesh* mesh, int targetTriangles);

}  // namespace QN::detail
