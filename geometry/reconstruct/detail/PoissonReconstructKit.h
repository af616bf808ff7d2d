#pragma once

// Internal to geometry/reconstruct: the Poisson wrapper with its solver passed in, so tests can
// put a failing or throwing solver in its place.

#include <functional>

#include "geometry/reconstruct/PoissonReconstructionWrapper.h"

namespace SPR {
namespace detail {

// Reads the oriented points from the stream and returns the closed iso-surface as a new mesh
// without normals. May throw; it reports progress 0.07 once it has the points and 0.85 when
// the surface is done.
using CloseMeshSolver = std::function<RIR::TriMesh*(PointStream<float>& points, int depth)>;

// Takes a solve's progress: a local value in [0, 1].
using SolveProgress = std::function<void(double local)>;

// The screened Poisson solve of the library behind the wrapper, reporting to the process-wide
// progress (ApiProgress's local value).
RIR::TriMesh* SolveCloseMeshWithLibrary(PointStream<float>& points, int depth);

// The same solve reporting to `progress` on the calling thread: 0.07 once it has the points,
// then rising values as the library logs the end of each stage before the surface extraction
// (the iso-value at about 0.40, by the measured share of the time), and 0.85 when the surface is
// done; nothing once a step cancel is raised. The library's log lines go to the geometry log
// while it solves, none to standard output.
RIR::TriMesh* SolveCloseMeshWithProgress(PointStream<float>& points, int depth,
                                         const SolveProgress& progress);

// The library's solve has a Neumann boundary: a surface that reaches its cube (the points' box
// centred, the largest extent times 1.1) is cut open on the cube's faces, where the closed-mesh
// contract wants it closed as a solve with a zero boundary would. Every border loop whose
// vertices lie on the cube's faces gets a lid: a fan around the loop's centroid, wound like
// the mesh. Borders that branch or leave the faces stay open.
void CloseLoopsOnCube(RIR::TriMesh* mesh, const RIR::Vector3& cubeMin, double cubeEdge);

// The worker threads that solve uses.
int PoissonThreadCount();

// ReconstructCloseMesh with the given solver: exceptions are caught and logged, and a solver
// that returns null gives an empty mesh.
RIR::TriMesh* ReconstructCloseMesh(const RIR::IPointCloud* pointCloud, int depth,
                                   const CloseMeshSolver& solver);

}  // namespace detail
}  // namespace SPR
