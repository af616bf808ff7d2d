#pragma once

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class HalfMesh;
class IQuadMesh;
class ITriMesh;
class TriMesh;

// Half-edge mesh of all triangles (caller owns); vertex and face ids equal the mesh's.
HalfMesh* CreateHalfMeshFromITriMesh(const ITriMesh* triMesh);
// Half-edge mesh of the listed triangles (caller owns). vertexMap, when given, receives one
// entry per source vertex: its new id, or -1 when no listed triangle uses it.
HalfMesh* CreateHalfMeshFromSubTriMesh(const ITriMesh* triMesh, const std::vector<int>& faceIds,
                                       std::vector<int>* vertexMap);
int ConvertTriMeshToITriMesh(const TriMesh* inputMesh, ITriMesh* convertedMesh);
// Faces of more than three vertices become fans around their first vertex.
int ConvertHalfMeshToITriMesh(const HalfMesh* halfMesh, ITriMesh* triMesh);
TriMesh* CopyTriMesh(const TriMesh* triMesh);
int CopyTriMesh(const ITriMesh* triMesh, ITriMesh* copyMesh);
int CopyQuadMesh(const IQuadMesh* quadMesh, IQuadMesh* copyMesh);
// Deletes the listed vertices and every triangle that uses one; survivors from the end move
// into the holes, so ids change.
int DeleteTriMeshVertices(ITriMesh* triMesh, const std::vector<int>& deleteIndex);
int CalculateTriMeshBoundingBox(const ITriMesh* triMesh, Vector3& bboxMin, Vector3& bboxMax);
int ComputeTriangleNormal(const ITriMesh* triMesh, std::vector<Vector3>& normals);
double ComputeTriMeshArea(const ITriMesh* triMesh);
double ComputeQuadMeshArea(const IQuadMesh* quadMesh);
int ComputeTriangleAreas(const ITriMesh* triMesh, std::vector<double>& areas);
double TriangleArea(const Vector3& a, const Vector3& b, const Vector3& c);
Vector3 TriangleAreaVector(const Vector3& a, const Vector3& b, const Vector3& c);
// New mesh of the listed triangles with normals of its own (caller owns). vertexIds, when
// given, receives the source id of every new vertex.
TriMesh* ConstructSubTriMesh(const ITriMesh* triMesh, const std::vector<int>& faceIds,
                             std::vector<int>* vertexIds);

}  // namespace RIR
