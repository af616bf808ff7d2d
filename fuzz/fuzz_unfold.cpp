// libFuzzer target for the unfolding: a small mesh file through UnfoldMesh::IsometricMap,
// UnfoldMesh::Map2Disc and UnfoldMesh::GenerateUVAtlas. The first input byte holds the
// options, the rest is the file:
//   bits 0-1  its format: 0 and 3 PLY, 1 OFF, 2 OBJ
//   bits 2-3  Map2Disc's ring bound: 0 (rim on the circle), 1, 3 or 100
//   bits 4-6  the atlas's chart count minus 1
//   bit 7     the atlas's initial split
// A mesh of more than kMaxVertices vertices or kMaxTriangles triangles is skipped, so that one
// input costs well under a second. Every call must return a code or a result it promises.
//   FUZZ_WRITE_SEEDS=DIR fuzz_unfold   writes the seeds: cut-outs of the scanned chart in
//   testdata/unfold-chart and the hand-made charts of the unfolding tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/UnfoldMesh.h"
#include "geometry/unfold/tests/unfold_fixtures.h"

namespace {

// Through the three calls sanitized, on a busy machine, a disc of 578 triangles took 0.3 to
// 0.8 s by its options and one of 968 triangles 0.6 to 1.3 s: the solves grow faster than
// the mesh.
constexpr int kMaxVertices = 400;
constexpr int kMaxTriangles = 600;

const char* const kExtensions[] = {"ply", "off", "obj", "ply"};

std::string gFolder;

std::string ObjText(const RIR::ITriMesh& mesh) {
  std::ostringstream out;
  out.precision(9);
  for (int v = 0; v < mesh.GetVertexCount(); ++v) {
    const RIR::Vector3 p = mesh.GetVertexCoord(v);
    out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
  }
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    out << "f " << ids[0] + 1 << ' ' << ids[1] + 1 << ' ' << ids[2] + 1 << '\n';
  }
  return out.str();
}

// The faces of mesh within `rings` vertex rings of face `centre`, as an ASCII PLY.
std::string CutOutPly(const RIR::ITriMesh& mesh, int centre, int rings) {
  std::set<int> vertices, faces;
  int ids[3];
  mesh.GetTriangleVertexIds(centre, ids);
  vertices.insert(ids, ids + 3);
  for (int r = 0; r < rings; ++r) {
    std::set<int> grown = vertices;
    for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
      mesh.GetTriangleVertexIds(t, ids);
      if (!vertices.count(ids[0]) && !vertices.count(ids[1]) && !vertices.count(ids[2])) continue;
      faces.insert(t);
      grown.insert(ids, ids + 3);
    }
    vertices.swap(grown);
  }
  std::vector<int> index(mesh.GetVertexCount(), -1);
  std::ostringstream body;
  body.precision(9);
  int count = 0;
  for (int v : vertices) {
    const RIR::Vector3 p = mesh.GetVertexCoord(v);
    body << p.x << ' ' << p.y << ' ' << p.z << '\n';
    index[v] = count++;
  }
  for (int t : faces) {
    mesh.GetTriangleVertexIds(t, ids);
    body << "3 " << index[ids[0]] << ' ' << index[ids[1]] << ' ' << index[ids[2]] << '\n';
  }
  std::ostringstream out;
  out << "ply\nformat ascii 1.0\nelement vertex " << count
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces.size()
      << "\nproperty list uchar int vertex_indices\nend_header\n"
      << body.str();
  return out.str();
}

int Options(int format, int rings, int charts, bool initSplit) {
  return format | rings << 2 | (charts - 1) << 4 | (initSplit ? 0x80 : 0);
}

void WriteUnfoldSeeds(const std::string& dir) {
  using namespace unfold_test;
  // Around the scanned chart's triangle turned against its neighbour (face 5086, beside a
  // hole of four vertices), and around a rim vertex with a coincident twin (vertex 2802).
  std::unique_ptr<RIR::TriMesh> chart = LoadScannedChart();
  if (chart) {
    FuzzWriteSeed(dir, "chart_turned_r4", Options(0, 3, 1, false), CutOutPly(*chart, 5086, 4));
    FuzzWriteSeed(dir, "chart_turned_r8", Options(0, 3, 4, false), CutOutPly(*chart, 5086, 8));
    int twinFace = -1;
    for (int t = 0; t < chart->GetTriangleCount() && twinFace < 0; ++t) {
      int ids[3];
      chart->GetTriangleVertexIds(t, ids);
      if (ids[0] == 2802 || ids[1] == 2802 || ids[2] == 2802) twinFace = t;
    }
    if (twinFace >= 0)
      FuzzWriteSeed(dir, "chart_twin_r6", Options(0, 2, 2, false), CutOutPly(*chart, twinFace, 6));
  }
  struct Seed {
    const char* name;
    void (*make)(RIR::TriMesh&);
    int options;
  };
  const Seed seeds[] = {
      {"holes", MakeGridWithHoles, Options(2, 3, 1, false)},
      {"holes_split", MakeGridWithHoles, Options(2, 0, 3, true)},
      {"pinched_rim", MakePinchedRim, Options(2, 3, 1, false)},
      {"slit", MakeSlitGrid, Options(2, 1, 2, false)},
      {"crossing_strip", MakeSelfCrossingStrip, Options(2, 3, 1, false)},
      {"turned_inside", [](RIR::TriMesh& m) { MakeTurnedTriangle(m, 1, 2, false); },
       Options(2, 3, 1, false)},
      {"turned_flap", [](RIR::TriMesh& m) { MakeTurnedTriangle(m, 2, 1, true); },
       Options(2, 2, 1, false)},
      {"corner_twice", MakeRepeatedCorner, Options(2, 3, 1, false)},
      {"tube", [](RIR::TriMesh& m) { MakeTube(m, 12, 4, 1.0, 1.5); }, Options(2, 3, 2, false)},
      {"octahedron", MakeOctahedron, Options(2, 3, 1, false)},
  };
  for (const Seed& s : seeds) {
    RIR::TriMesh mesh;
    s.make(mesh);
    FuzzWriteSeed(dir, s.name, s.options, ObjText(mesh));
  }
  FuzzWriteSeed(dir, "square_off", Options(1, 0, 1, false),
                "OFF\n5 4 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 0.2\n"
                "3 0 1 4\n3 1 2 4\n3 2 3 4\n3 3 0 4\n");
}

bool Finite(const std::vector<double>& values) {
  for (double x : values)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteUnfoldSeeds(dir); });
  gFolder = FuzzScratchPath("unfold");
  // Two workers: the atlas unfolds its charts on a pool as the texture step does.
  RIR::SetThreadCount(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int options = data[0];
  const std::string path = gFolder + "." + kExtensions[options & 3];
  if (!FuzzWriteFile(path, data + 1, size - 1)) return 0;
  std::unique_ptr<RIR::TriMesh> mesh(RIR::Parser::ImportTriMesh(path));
  std::remove(path.c_str());
  if (!mesh) return 0;
  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  if (vertexCount > kMaxVertices || faceCount > kMaxTriangles) return 0;

  std::vector<double> uv;
  if (RIR::UnfoldMesh::IsometricMap(mesh.get(), &uv, 10) == 0) {
    FuzzCheck(uv.size() == 2u * vertexCount, "IsometricMap: layout of the wrong size");
    for (double x : uv) FuzzCheck(x >= -1e-9 && x <= 1 + 1e-9, "IsometricMap: outside the square");
  }

  const int ringBounds[] = {0, 1, 3, 100};
  uv.clear();
  if (RIR::UnfoldMesh::Map2Disc(mesh.get(), ringBounds[(options >> 2) & 3], &uv) == 0) {
    FuzzCheck(uv.size() == 2u * vertexCount, "Map2Disc: layout of the wrong size");
    FuzzCheck(Finite(uv), "Map2Disc: layout not finite");
  }

  uv.clear();
  std::vector<int> ids;
  const int charts = ((options >> 4) & 7) + 1;
  if (RIR::UnfoldMesh::GenerateUVAtlas(mesh.get(), charts, &uv, &ids, (options & 0x80) != 0, false,
                                       false, nullptr) == 0) {
    FuzzCheck(ids.size() == 3u * faceCount, "GenerateUVAtlas: not 3 pair ids per face");
    const size_t pairs = uv.size() / 2;
    for (int id : ids) FuzzCheck(id >= 0 && static_cast<size_t>(id) < pairs, "GenerateUVAtlas: id");
    for (size_t k = 0; k < pairs; ++k) {
      FuzzCheck(uv[2 * k] >= 0 && uv[2 * k] < 1, "GenerateUVAtlas: u outside [0, 1)");
      FuzzCheck(uv[2 * k + 1] >= 0 && uv[2 * k + 1] <= 1, "GenerateUVAtlas: v outside [0, 1]");
    }
  }
  return 0;
}
