// Point-cloud and mesh export. Every writer reports a file it cannot create and a file that
// could not be completely written (checked after closing, e.g. a full disk), with the system's
// reason, so that a truncated export never reads as a success.

#include <fstream>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/detail/ParserUtil.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {
namespace detail {

// Sets the classic locale on the stream so numbers are written with a '.' decimal point and no
// digit grouping, whatever the global locale is. Returns false when SaveFile could not open the
// target, and the caller then logs ErrorText.
bool OpenTextFile(SaveFile& file) {
  if (!file.IsOpen()) return false;
  file.Stream().imbue(std::locale::classic());
  return true;
}

// Binary writers skip the locale step because they emit raw bytes through the Put helpers rather
// than formatted numbers.
bool OpenBinaryFile(SaveFile& file) { return file.IsOpen(); }

// A writer's result is decided here, after all its output. Commit reports whether everything
// reached the file, so a full disk or a write error becomes -2, logged with the writer's name and
// the system's reason, instead of a silent 0.
int CloseWrittenFile(SaveFile& file, const char* writer) {
  if (!file.Commit()) {
    RIR_LOG(1) << writer << ": file could not be written (" << file.ErrorText() << ")";
    return -2;
  }
  return 0;
}

}  // namespace detail

namespace {

using namespace detail;

// Writes the three components separated by spaces, with no trailing space or newline; callers add
// their own separators and line ends.
void WriteVec(std::ostream& out, const Vector3& v) { out << v.x << " " << v.y << " " << v.z; }

// Writes the colour as three integers through ColorInt, the form the PLY header declares as uchar
// red, green and blue.
void WriteColorInts(std::ostream& out, const Vector3& c) {
  out << ColorInt(c.x) << " " << ColorInt(c.y) << " " << ColorInt(c.z);
}

// Unit normal of a triangle from its corners, for meshes without triangle normals.
Vector3 CornerNormal(const ITriMesh* mesh, const int* ids) {
  // The cross product of the two edges leaving corner 0 makes the normal follow the corner order
  // by the right-hand rule, so swapping two ids flips it.
  Vector3 p0 = mesh->GetVertexCoord(ids[0]);
  Vector3 n = (mesh->GetVertexCoord(ids[1]) - p0).CrossProduct(mesh->GetVertexCoord(ids[2]) - p0);
  n.Normalise();
  return n;
}

// The ASCII PLY header is shared by clouds and meshes. The colour columns are declared only when
// withColor is set, so every vertex line must match that choice. Point clouds pass a face count of
// 0, which keeps the face element present but empty.
void WritePlyHeader(std::ostream& out, int vertexCount, int faceCount, bool withColor) {
  out << "ply\n"
      << "format ascii 1.0 \n"
      << "element vertex " << vertexCount << "\n"
      << "property float x\n"
      << "property float y\n"
      << "property float z\n";
  if (withColor) {
    out << "property uchar red\n"
        << "property uchar green\n"
        << "property uchar blue\n";
  }
  out << "element face " << faceCount << "\n"
      << "property list uchar int vertex_indices\n"
      << "end_header\n";
}

int ExportPointCloudByOBJ(const std::string& fileName, const IPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportPointCloudByOBJ: pointCloud is NULL";
    return -2;
  }
  // SaveFile holds the new content until Commit in CloseWrittenFile, so an early return leaves any
  // existing file as it was.
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportPointCloudByOBJ: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const bool hasColor = cloud->HasColor();
  const bool hasNormal = cloud->HasNormal();
  const int n = cloud->GetPointCount();
  // Each point gives a "v x y z" line, with the raw colour triple appended when the cloud has
  // colour. A separate "vn" line follows it when normals exist, so vertex and normal lines
  // alternate.
  for (int i = 0; i < n; ++i) {
    out << "v ";
    WriteVec(out, cloud->GetPointCoord(i));
    if (hasColor) {
      out << " ";
      WriteVec(out, cloud->GetPointColor(i));
    }
    out << "\n";
    if (hasNormal) {
      out << "vn ";
      WriteVec(out, cloud->GetPointNormal(i));
      out << "\n";
    }
  }
  return CloseWrittenFile(file, "ExportPointCloudByOBJ");
}

int ExportPointCloudByPLY(const std::string& fileName, const IPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportPointCloudByPLY: pointCloud is NULL";
    return -2;
  }
  const bool hasColor = cloud->HasColor();
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportPointCloudByPLY: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int n = cloud->GetPointCount();
  // A cloud has no faces, but the header still declares the face element, with a count of 0.
  WritePlyHeader(out, n, 0, hasColor);
  for (int i = 0; i < n; ++i) {
    WriteVec(out, cloud->GetPointCoord(i));
    if (hasColor) {
      out << " ";
      WriteColorInts(out, cloud->GetPointColor(i));
    }
    out << "\n";
  }
  return CloseWrittenFile(file, "ExportPointCloudByPLY");
}

int ExportPointCloudByASC(const std::string& fileName, const IPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportPointCloudByASC: pointCloud is NULL";
    return -2;
  }
  const bool hasColor = cloud->HasColor();
  // An ASC line carries only one triple after the coordinates, so colour takes precedence. Normals
  // are written only for clouds without colour; a cloud with both gets "x y z r g b" lines.
  const bool hasNormal = !hasColor && cloud->HasNormal();
  // The name chosen here is used only in log lines, so a coloured export is reported under its own
  // writer name.
  const char* writer = hasColor ? "ExportPointCloudByColorASC" : "ExportPointCloudByASC";
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << writer << ": file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int n = cloud->GetPointCount();
  for (int i = 0; i < n; ++i) {
    WriteVec(out, cloud->GetPointCoord(i));
    if (hasColor) {
      out << " ";
      WriteColorInts(out, cloud->GetPointColor(i));
    } else if (hasNormal) {
      out << " ";
      WriteVec(out, cloud->GetPointNormal(i));
    }
    out << "\n";
  }
  return CloseWrittenFile(file, writer);
}

int ExportPointCloudByGPC(const std::string& fileName, const IPointCloud* cloud) {
  // The gpc layout is written only for PointCloud itself. Any other IPointCloud, and a null
  // pointer (the cast of null yields null), gets -3 before any file is created.
  const PointCloud* pc = dynamic_cast<const PointCloud*>(cloud);
  if (!pc) {
    RIR_LOG(1) << "Parser::ExportPointCloud: dynamic cast to PointCloud failed";
    return -3;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportPointCloudByGPC: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const bool hasNormal = pc->HasNormal();
  const bool hasColor = pc->HasColor();
  const int n = pc->GetPointCount();
  // The header line holds the point count, then the normal and colour flags as 0 or 1; "2 1 0"
  // means two points with normals and no colour. Each point line then carries 3, 6 or 9 numbers,
  // each followed by a space.
  out << n << " " << (hasNormal ? 1 : 0) << " " << (hasColor ? 1 : 0) << "\n";
  for (int i = 0; i < n; ++i) {
    Vector3 p = pc->GetPointCoord(i);
    out << p.x << " " << p.y << " " << p.z << " ";
    if (hasNormal) {
      Vector3 nv = pc->GetPointNormal(i);
      out << nv.x << " " << nv.y << " " << nv.z << " ";
    }
    if (hasColor) {
      Vector3 c = pc->GetPointColor(i);
      out << c.x << " " << c.y << " " << c.z << " ";
    }
    out << "\n";
  }
  return CloseWrittenFile(file, "ExportPointCloudByGPC");
}

int ExportPointCloudByGBP(const std::string& fileName, const IPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportPointCloudByGBP: pointCloud is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenBinaryFile(file)) {
    RIR_LOG(1) << "ExportPointCloudByGBP: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int n = cloud->GetPointCount();
  // maxAbs is the largest absolute coordinate over all points, taken through MaxAbs of each point,
  // and it fixes one scale for the whole file.
  double maxAbs = 0;
  for (int i = 0; i < n; ++i) {
    double m = cloud->GetPointCoord(i).MaxAbs();
    if (m > maxAbs) maxAbs = m;
  }
  // The scale maps maxAbs onto 32768; a maxAbs of 2.0 gives 16384. The REAL_TOL floor keeps the
  // division finite for an empty cloud or one whose points all sit at the origin.
  const double scale = 32768.0 / (maxAbs > REAL_TOL ? maxAbs : REAL_TOL);
  // Layout: an int32 count, the float64 scale, then three int16 values per point. A reader divides
  // by the scale to recover the coordinates.
  PutInt32(out, n);
  PutFloat64(out, scale);
  for (int i = 0; i < n; ++i) {
    Vector3 p = cloud->GetPointCoord(i);
    PutInt16(out, QuantiseInt16(p.x, scale));
    PutInt16(out, QuantiseInt16(p.y, scale));
    PutInt16(out, QuantiseInt16(p.z, scale));
  }
  return CloseWrittenFile(file, "ExportPointCloudByGBP");
}

int ExportPointCloudByGCLOUD(const std::string& fileName, const IPointCloud* cloud) {
  if (!cloud) {
    RIR_LOG(1) << "ExportPointCloudByGCLOUD: pointCloud is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportPointCloudByGCLOUD: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int n = cloud->GetPointCount();
  // Layout: a count line, one coordinate line per point, then a flag line. The flag is "1"
  // followed by one normal line per point, or "0" alone. Colours are not written in this format.
  out << n << "\n";
  for (int i = 0; i < n; ++i) {
    WriteVec(out, cloud->GetPointCoord(i));
    out << "\n";
  }
  if (cloud->HasNormal()) {
    out << "1\n";
    for (int i = 0; i < n; ++i) {
      WriteVec(out, cloud->GetPointNormal(i));
      out << "\n";
    }
  } else {
    out << "0\n";
  }
  return CloseWrittenFile(file, "ExportPointCloudByGCLOUD");
}

// Whether the mesh is a TriMesh with vertex colours on.
const TriMesh* ColoredTriMesh(const ITriMesh* mesh) {
  // For other ITriMesh types and for null the cast gives null, so those meshes are written without
  // colour.
  const TriMesh* tm = dynamic_cast<const TriMesh*>(mesh);
  return (tm && tm->HasVertexColor()) ? tm : nullptr;
}

// offset is long long, so ids plus the OBJ base of 1 are summed in 64 bits. The prefix is "f " for
// OBJ, "3 " for PLY and OFF face lists, and empty for gpt and gmesh.
void WriteTriangleIds(std::ostream& out, const ITriMesh* mesh, long long offset,
                      const char* prefix) {
  const int t = mesh->GetTriangleCount();
  int ids[3];
  for (int i = 0; i < t; ++i) {
    mesh->GetTriangleVertexIds(i, ids);
    out << prefix << (ids[0] + offset) << " " << (ids[1] + offset) << " " << (ids[2] + offset)
        << "\n";
  }
}

int ExportMeshByOBJ(const std::string& fileName, const ITriMesh* mesh) {
  if (!mesh) {
    RIR_LOG(1) << "ExportMeshByOBJ: triMesh is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportMeshByOBJ: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const TriMesh* colored = ColoredTriMesh(mesh);
  const int v = mesh->GetVertexCount();
  for (int i = 0; i < v; ++i) {
    out << "v ";
    WriteVec(out, mesh->GetVertexCoord(i));
    if (colored) {
      out << " ";
      WriteVec(out, colored->GetVertexColor(i));
    }
    out << "\n";
  }
  // OBJ vertex numbers start at 1, hence the offset of 1: the mesh's vertex 0 is written as 1.
  WriteTriangleIds(out, mesh, 1, "f ");
  return CloseWrittenFile(file, "ExportMeshByOBJ");
}

int ExportMeshBySTL2Binary(const std::string& fileName, const ITriMesh* mesh) {
  if (!mesh) {
    RIR_LOG(1) << "ExportMeshBySTL2Binary: triMesh is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenBinaryFile(file)) {
    RIR_LOG(1) << "ExportMeshBySTL2Binary: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  // Binary STL layout: an 80-byte header, zero-padded after the title, a 32-bit triangle count,
  // then 50 bytes per triangle. Each triangle holds its normal and three corners as 32-bit floats,
  // then a 16-bit attribute word of 0. Two triangles make 80 + 4 + 100 = 184 bytes.
  char header[80] = {0};
  static const char kTitle[] = "zazuvezozerurori mesh";
  std::memcpy(header, kTitle, sizeof(kTitle) - 1);
  out.write(header, sizeof(header));
  const int t = mesh->GetTriangleCount();
  PutInt32(out, t);
  // Meshes without triangle normals get the unit normal of the corners.
  const bool hasNormal = mesh->HasTriangleNormal();
  int ids[3];
  for (int i = 0; i < t; ++i) {
    mesh->GetTriangleVertexIds(i, ids);
    Vector3 n = hasNormal ? mesh->GetTriangleNormal(i) : CornerNormal(mesh, ids);
    // Normals and coordinates are narrowed to float because the format stores only single
    // precision.
    PutFloat32(out, static_cast<float>(n.x));
    PutFloat32(out, static_cast<float>(n.y));
    PutFloat32(out, static_cast<float>(n.z));
    for (int k = 0; k < 3; ++k) {
      Vector3 p = mesh->GetVertexCoord(ids[k]);
      PutFloat32(out, static_cast<float>(p.x));
      PutFloat32(out, static_cast<float>(p.y));
      PutFloat32(out, static_cast<float>(p.z));
    }
    PutLE16(out, 0);
  }
  return CloseWrittenFile(file, "ExportMeshBySTL2Binary");
}

int ExportMeshByPLY(const std::string& fileName, const ITriMesh* mesh) {
  if (!mesh) {
    RIR_LOG(1) << "ExportMeshByPLYWithoutColor: triMesh is NULL";
    return -2;
  }
  const TriMesh* colored = ColoredTriMesh(mesh);
  const char* writer = colored ? "ExportMeshByPLYWithColor" : "ExportMeshByPLYWithoutColor";
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << writer << ": file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int v = mesh->GetVertexCount();
  // The header declares colour columns exactly when vertex lines will carry them, so the two stay
  // consistent.
  WritePlyHeader(out, v, mesh->GetTriangleCount(), colored != nullptr);
  for (int i = 0; i < v; ++i) {
    WriteVec(out, mesh->GetVertexCoord(i));
    if (colored) {
      out << " ";
      WriteColorInts(out, colored->GetVertexColor(i));
    }
    out << "\n";
  }
  // Face lines are "3 a b c" with 0-based ids; the leading 3 is the count of the PLY
  // vertex_indices list.
  WriteTriangleIds(out, mesh, 0, "3 ");
  return CloseWrittenFile(file, writer);
}

int ExportMeshByOFF(const std::string& fileName, const ITriMesh* mesh) {
  if (!mesh) {
    RIR_LOG(1) << "ExportMeshByOFF: triMesh is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportMeshByOFF: file could not open " << fileName << " ("
               << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int v = mesh->GetVertexCount();
  // The OFF header line holds the vertex count, the face count and an edge count of 0. Faces then
  // follow as "3 a b c" with 0-based ids.
  out << "OFF\n" << v << " " << mesh->GetTriangleCount() << " 0\n";
  for (int i = 0; i < v; ++i) {
    WriteVec(out, mesh->GetVertexCoord(i));
    out << "\n";
  }
  WriteTriangleIds(out, mesh, 0, "3 ");
  return CloseWrittenFile(file, "ExportMeshByOFF");
}

int ExportMeshByGPT(const std::string& fileName, const ITriMesh* mesh) {
  // gpt needs TriMesh for vertex colours, normals and texture coordinates. A null mesh or any
  // other mesh type gets -2 with no file created.
  const TriMesh* tm = dynamic_cast<const TriMesh*>(mesh);
  if (!tm) {
    RIR_LOG(1) << "Parser::ExportTriMesh: not support format";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportMeshByGPT: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int v = tm->GetVertexCount();
  const int t = tm->GetTriangleCount();
  const bool hasTexCoord = tm->HasTriangleTexCoord();
  // Without vertex normals the normal columns hold zeros; the format keeps its nine columns.
  const bool hasNormal = tm->HasVertexNormal();
  // The header holds a leading 1, the vertex count, the triangle count and the number of texture
  // coordinates. That number is three per triangle when present, computed in 64 bits; 1000
  // triangles give 3000.
  out << 1 << " " << v << " " << t << " " << (hasTexCoord ? 3LL * t : 0LL) << "\n";
  for (int i = 0; i < v; ++i) {
    WriteVec(out, tm->GetVertexCoord(i));
    out << " ";
    WriteVec(out, hasNormal ? tm->GetVertexNormal(i) : Vector3());
    out << " ";
    // Colour is written for every vertex, so each vertex line holds nine numbers: coordinates,
    // normal and colour.
    WriteVec(out, tm->GetVertexColor(i));
    out << "\n";
  }
  WriteTriangleIds(out, tm, 0, "");
  // Texture coordinates follow as one line per triangle corner. A second triangle list then
  // indexes them: corner k of triangle j is entry 3j+k, so triangle 2 reads "6 7 8".
  if (hasTexCoord) {
    for (int j = 0; j < t; ++j) {
      for (int k = 0; k < 3; ++k) {
        WriteVec(out, tm->GetTriangleTexcoord(j, k));
        out << "\n";
      }
    }
    // j is long long so that 3 * j and its neighbours are computed in 64 bits.
    for (long long j = 0; j < t; ++j) out << 3 * j << " " << 3 * j + 1 << " " << 3 * j + 2 << "\n";
  }
  return CloseWrittenFile(file, "ExportMeshByGPT");
}

int ExportMeshByGMESH(const std::string& fileName, const ITriMesh* mesh) {
  if (!mesh) {
    RIR_LOG(1) << "ExportMeshByGMESH: triMesh is NULL";
    return -2;
  }
  SaveFile file(fileName);
  if (!OpenTextFile(file)) {
    RIR_LOG(1) << "ExportMeshByGMESH: file could not open (" << file.ErrorText() << ")";
    return -2;
  }
  std::ostream& out = file.Stream();
  const int v = mesh->GetVertexCount();
  // Layout: the vertex count, the vertex lines, the triangle count, then triangle lines with
  // 0-based ids and no prefix.
  out << v << "\n";
  for (int i = 0; i < v; ++i) {
    WriteVec(out, mesh->GetVertexCoord(i));
    out << "\n";
  }
  out << mesh->GetTriangleCount() << "\n";
  WriteTriangleIds(out, mesh, 0, "");
  return CloseWrittenFile(file, "ExportMeshByGMESH");
}

}  // namespace

int Parser::ExportPointCloud(std::string fileName, const IPointCloud* pointCloud) {
  // CLocaleScope is held for the whole export, around whichever writer is dispatched below.
  CLocaleScope cLocale;
  std::string ext;
  // When no extension can be taken from the name, the call returns -2 and nothing is written.
  if (!GetExtension(fileName, ext)) {
    RIR_LOG(1) << "Parser::ExportPointCloud: invalid fileName: " << fileName;
    return -2;
  }
  // Extensions are compared in lower case, matching the header's case-insensitive choice of
  // format. An unlisted extension ends at -2 without any file being opened.
  if (ext == "obj") return ExportPointCloudByOBJ(fileName, pointCloud);
  if (ext == "ply") return ExportPointCloudByPLY(fileName, pointCloud);
  if (ext == "asc") return ExportPointCloudByASC(fileName, pointCloud);
  if (ext == "gpc") return ExportPointCloudByGPC(fileName, pointCloud);
  if (ext == "gbp") return ExportPointCloudByGBP(fileName, pointCloud);
  if (ext == "gcloud") return ExportPointCloudByGCLOUD(fileName, pointCloud);
  RIR_LOG(1) << "Parser::ExportPointCloud: not support format";
  return -2;
}

int Parser::ExportTriMesh(std::string fileName, const ITriMesh* triMesh) {
  // Mesh formats are dispatched the same way; "stl" always produces binary STL.
  CLocaleScope cLocale;
  std::string ext;
  if (!GetExtension(fileName, ext)) {
    RIR_LOG(1) << "Parser::ExportTriMesh: invalid fileName: " << fileName;
    return -2;
  }
  if (ext == "obj") return ExportMeshByOBJ(fileName, triMesh);
  if (ext == "stl") return ExportMeshBySTL2Binary(fileName, triMesh);
  if (ext == "ply") return ExportMeshByPLY(fileName, triMesh);
  if (ext == "off") return ExportMeshByOFF(fileName, triMesh);
  if (ext == "gpt") return ExportMeshByGPT(fileName, triMesh);
  if (ext == "gmesh") return ExportMeshByGMESH(fileName, triMesh);
  RIR_LOG(1) << "Parser::ExportTriMesh: not support format";
  return -2;
}

}  // namespace RIR
