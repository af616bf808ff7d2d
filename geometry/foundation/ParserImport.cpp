// Mesh import. Model files come from users: every reader stops at the end of what the file
// really holds (never trusting a count it announces) and refuses a file that ends before its
// counts; polygons are split into triangles; triangles naming a vertex that does not exist,
// and vertices that are not finite with their triangles, are dropped before the mesh is handed
// out; a file that yields no vertex at all is refused.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/detail/ParserUtil.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {
namespace detail {

bool TextLineReader::Next() {
  if (mIn.getline(mBuf, sizeof(mBuf))) return true;
  if (!mIn.eof() && mIn.gcount() == static_cast<std::streamsize>(sizeof(mBuf) - 1)) {
    RIR_LOG(1) << "Parser::ImportTriMesh: line longer than 511 characters, rest of file ignored: "
               << mFileName;
  }
  mBuf[0] = '\0';
  return false;
}

}  // namespace detail

namespace {

using namespace detail;

constexpr std::streamsize kMaxSkip = std::numeric_limits<std::streamsize>::max();

// A vertex id from a file value; values outside the int range become -1 (dropped later).
int ToId(long long v) {
  if (v < INT_MIN || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

// A count from a file: negative counts are read as 0.
long long ToCount(long long v) { return v < 0 ? 0 : v; }

// Collects up to n tokens of the rest of a line; returns how many were found.
int TakeTokens(LineTokens& tok, const char** out, int n) {
  int got = 0;
  while (got < n && (out[got] = tok.Next()) != nullptr) ++got;
  return got;
}

// What the readers did beyond plain reading, reported in one line each after the read.
struct ImportNotes {
  long long polygons = 0;          // faces of 4 or more corners
  long long polygonTriangles = 0;  // the triangles they became
};

// A face of n corners becomes the fan (0, k, k + 1); faces of fewer than three are skipped.
// Returns the id of the first new triangle, or -1.
int InsertPolygon(TriMesh& mesh, const int* ids, int n, ImportNotes& notes) {
  if (n < 3) return -1;
  int first = mesh.InsertTriangle(ids[0], ids[1], ids[2]);
  for (int k = 2; k + 1 < n; ++k) mesh.InsertTriangle(ids[0], ids[k], ids[k + 1]);
  if (n > 3) {
    ++notes.polygons;
    notes.polygonTriangles += n - 2;
  }
  return first;
}

// The file ended before the elements it announced: what was read would be a different mesh
// (face lines taken as vertices, faces missing), so the file is refused.
TriMesh* RefuseShortFile(const std::string& fileName, long long got, long long announced, const char* what) {
  RIR_LOG(1) << "Parser::ImportTriMesh: file ends after " << got << " of " << announced << " " << what << ": "
             << fileName;
  return nullptr;
}

// Keeps the triangles for which keep(ids) holds, in their order and with their corner
// texture coordinates; returns how many were dropped.
template <typename Keep>
int KeepTriangles(TriMesh& mesh, Keep keep) {
  const int triangleCount = mesh.GetTriangleCount();
  const bool hasTexCoord = mesh.HasTriangleTexCoord();
  int kept = 0;
  for (int t = 0; t < triangleCount; ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    if (!keep(ids)) continue;
    if (kept != t) {
      mesh.SetTriangleVertexIds(kept, ids[0], ids[1], ids[2]);
      if (hasTexCoord) {
        for (int k = 0; k < 3; ++k)
          mesh.SetTriangleTexcoord(kept, k, mesh.GetTriangleTexcoord(t, k));
      }
    }
    ++kept;
  }
  if (kept < triangleCount) mesh.PopbackTriangles(triangleCount - kept);
  return triangleCount - kept;
}

// Triangles with a vertex id outside [0, V) would make every later mesh operation fail.
void DropInvalidTriangles(TriMesh& mesh) {
  const int vertexCount = mesh.GetVertexCount();
  int dropped = KeepTriangles(mesh, [vertexCount](const int* ids) {
    for (int k = 0; k < 3; ++k) {
      if (ids[k] < 0 || ids[k] >= vertexCount) return false;
    }
    return true;
  });
  if (dropped > 0) {
    RIR_LOG(1) << "Parser::ImportTriMesh: dropped triangles with invalid vertex ids: " << dropped;
  }
}

// A vertex with a NaN or infinite coordinate ("nan", "inf", "1e999" in a file) has no place
// in space: it is dropped with the triangles that use it; the other vertices keep their order.
void DropNonFiniteVertices(TriMesh& mesh) {
  const int vertexCount = mesh.GetVertexCount();
  std::vector<int> newId(vertexCount);
  int kept = 0;
  for (int v = 0; v < vertexCount; ++v) {
    Vector3 p = mesh.GetVertexCoord(v);
    newId[v] = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? kept++ : -1;
  }
  if (kept == vertexCount) return;
  int droppedTriangles = KeepTriangles(mesh, [&newId](const int* ids) {
    return newId[ids[0]] >= 0 && newId[ids[1]] >= 0 && newId[ids[2]] >= 0;
  });
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    mesh.SetTriangleVertexIds(t, newId[ids[0]], newId[ids[1]], newId[ids[2]]);
  }
  for (int v = 0; v < vertexCount; ++v) {
    const int to = newId[v];
    if (to < 0 || to == v) continue;
    mesh.SetVertexCoord(to, mesh.GetVertexCoord(v));
    if (mesh.HasVertexNormal()) mesh.SetVertexNormal(to, mesh.GetVertexNormal(v));
    if (mesh.HasVertexColor()) mesh.SetVertexColor(to, mesh.GetVertexColor(v));
    if (mesh.HasVertexTexCoord()) mesh.SetVertexTexcoord(to, mesh.GetVertexTexcoord(v));
  }
  mesh.PopbackVertices(vertexCount - kept);
  RIR_LOG(1) << "Parser::ImportTriMesh: dropped vertices with non-finite coordinates: " << (vertexCount - kept)
             << ", and triangles using them: " << droppedTriangles;
}

// Size of a regular file, or -1.
long long RegularFileSize(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

int32_t GetLE32(const unsigned char* b) {
  uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return static_cast<int32_t>(u);
}

float GetFloat32(const unsigned char* b) {
  uint32_t u = static_cast<uint32_t>(GetLE32(b));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Reads the facet count at offset 80; false when the file is too short to hold it.
bool ReadStlCount(FILE* f, int32_t& count) {
  unsigned char b[4];
  if (std::fseek(f, 80, SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) return false;
  count = GetLE32(b);
  return true;
}

// Binary when the size matches the announced count exactly, or when any of the 128 bytes after
// the count is not ASCII. A file that cannot hold a count (or cannot be opened) goes to the
// ASCII reader, which reports an open failure or parses it to an empty mesh.
bool IsBinaryStl(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return false;
  bool binary = false;
  long long size = RegularFileSize(f);
  int32_t count = 0;
  if (size >= 84 && ReadStlCount(f, count)) {
    if (84 + 50LL * count == size) {
      binary = true;
    } else {
      unsigned char b[128];
      size_t n = std::fread(b, 1, sizeof(b), f);
      for (size_t i = 0; i < n; ++i) {
        if (b[i] >= 0x80) binary = true;
      }
    }
  }
  std::fclose(f);
  return binary;
}

TriMesh* ImportBinaryStl(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) {
    RIR_LOG(1) << "ImportMeshBySTL:: open failed in binary";
    return nullptr;
  }
  int32_t count = 0;
  ReadStlCount(f, count);
  if (count <= 0) {
    RIR_LOG(1) << "ImportMeshBySTL:: invalid faceCount: " << count;
    std::fclose(f);
    return nullptr;
  }
  RIR_LOG(0) << "Import STL: face count=" << count;
  // The count is only a claim: never read more facets than the file holds.
  long long size = RegularFileSize(f);
  long long facets = count;
  long long present = size >= 84 ? (size - 84) / 50 : 0;
  if (present < facets) {
    std::fclose(f);
    return RefuseShortFile(fileName, present, count, "facets");
  }

  std::unique_ptr<TriMesh> mesh(new TriMesh());
  mesh->SetMeshType(static_cast<MeshType>(1));
  unsigned char rec[50];
  for (long long k = 0; k < facets; ++k) {
    if (std::fread(rec, 1, sizeof(rec), f) != sizeof(rec)) {
      std::fclose(f);
      return RefuseShortFile(fileName, k, count, "facets");
    }
    for (int v = 0; v < 3; ++v) {
      const unsigned char* p = rec + 12 + 12 * v;
      mesh->InsertVertex(Vector3(GetFloat32(p), GetFloat32(p + 4), GetFloat32(p + 8)));
    }
    int n = mesh->GetVertexCount();
    mesh->InsertTriangle(n - 3, n - 2, n - 1);
  }
  std::fclose(f);
  RIR_LOG(0) << "Import Vertex Count: " << mesh->GetVertexCount()
             << " Face Count: " << mesh->GetTriangleCount();
  return mesh.release();
}

TriMesh* ImportAsciiStl(const std::string& fileName) {
  FILE* f = std::fopen(fileName.c_str(), "r");
  if (!f) {
    RIR_LOG(1) << "ImportMeshBySTL:: open failed in asic";
    return nullptr;
  }
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  mesh->SetMeshType(static_cast<MeshType>(1));
  // Missing numbers of a vertex keep the previous vertex's values, starting from 0.
  float x = 0, y = 0, z = 0;
  float nx = 0, ny = 0, nz = 0;
  while (!std::feof(f)) {
    // Facet normal: retry word by word until three numbers parse; give up at the end of the
    // file or when a scan no longer moves forward.
    bool gotNormal = false;
    for (;;) {
      long before = std::ftell(f);
      int r = std::fscanf(f, "%*s %*s %f %f %f\n", &nx, &ny, &nz);
      if (r == 3) {
        gotNormal = true;
        break;
      }
      if (r == EOF || std::feof(f) || std::ferror(f) || std::ftell(f) == before) break;
    }
    if (!gotNormal) break;
    int loopWords = std::fscanf(f, "%*s %*s");  // "outer loop"
    (void)loopWords;
    for (int v = 0; v < 3; ++v) {
      if (std::fscanf(f, "%*s %f %f %f\n", &x, &y, &z) < 3) {
        RIR_LOG(0) << "error: parse position error";
      }
      mesh->InsertVertex(Vector3(x, y, z));
    }
    int n = mesh->GetVertexCount();
    mesh->InsertTriangle(n - 3, n - 2, n - 1);
    if (std::fscanf(f, "%*s") == EOF) break;
    if (std::fscanf(f, "%*s") == EOF) break;
  }
  std::fclose(f);
  RIR_LOG(0) << "Import Vertex Count: " << mesh->GetVertexCount()
             << " Face Count: " << mesh->GetTriangleCount();
  return mesh.release();
}

TriMesh* ImportStl(const std::string& fileName) {
  return IsBinaryStl(fileName) ? ImportBinaryStl(fileName) : ImportAsciiStl(fileName);
}

// One OBJ face corner "v", "v/t", "v/t/n" or "v//n": fields are the non-empty parts between
// slashes. Returns the 0-based vertex id and texture index (texIndex unchanged without one).
void ParseObjCorner(const char* token, int& vertexId, int& texIndex) {
  char buf[512];
  std::strncpy(buf, token, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';
  char* save = nullptr;
  const char* first = strtok_r(buf, "/", &save);
  const char* second = first ? strtok_r(nullptr, "/", &save) : nullptr;
  vertexId = ToId(static_cast<long long>(first ? ParseInt(first) : 0) - 1);
  if (second) texIndex = ToId(static_cast<long long>(ParseInt(second)) - 1);
}

// A line of at most 511 characters holds at most 256 tokens.
constexpr int kMaxCorners = 256;

TriMesh* ImportObj(const std::string& fileName, ImportNotes& notes) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "Failed to open file: " << fileName;
    return nullptr;
  }
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  std::vector<Vector3> colors;
  std::vector<Vector3> texCoords;
  TextLineReader reader(in, fileName);
  while (reader.Next()) {
    char* line = reader.Line();
    if (line[0] == 'v' && line[1] == ' ') {
      LineTokens tok(line);
      tok.Next();
      const char* t[6];
      int n = TakeTokens(tok, t, 6);
      if (n < 3) continue;
      mesh->InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
      if (n == 6) colors.push_back(Vector3(ParseReal(t[3]), ParseReal(t[4]), ParseReal(t[5])));
    } else if (line[0] == 'v' && line[1] == 't') {
      LineTokens tok(line);
      tok.Next();
      const char* t[2];
      if (TakeTokens(tok, t, 2) == 2)
        texCoords.push_back(Vector3(ParseReal(t[0]), ParseReal(t[1]), 0));
    } else if (line[0] == 'f' && line[1] == ' ') {
      LineTokens tok(line);
      tok.Next();
      const char* t[kMaxCorners];
      const int n = TakeTokens(tok, t, kMaxCorners);
      if (n < 3) continue;
      // A corner without a texture index: -1 for the first, 0 for the others.
      int vid[kMaxCorners];
      int tid[kMaxCorners];
      for (int k = 0; k < n; ++k) {
        tid[k] = k == 0 ? -1 : 0;
        ParseObjCorner(t[k], vid[k], tid[k]);
      }
      const int first = InsertPolygon(*mesh, vid, n, notes);
      // Each triangle of the fan gets texture coordinates when all three of its corners'
      // texture indices name an existing "vt" entry.
      const int texSize = static_cast<int>(texCoords.size());
      for (int k = 1; k + 1 < n; ++k) {
        const int c[3] = {tid[0], tid[k], tid[k + 1]};
        if (c[0] < 0 || c[0] >= texSize || c[1] < 0 || c[1] >= texSize || c[2] < 0 || c[2] >= texSize) continue;
        mesh->SetHasTriangleTexCoord(true);
        for (int j = 0; j < 3; ++j) mesh->SetTriangleTexcoord(first + k - 1, j, texCoords[c[j]]);
      }
    }
  }
  in.close();
  if (!colors.empty() && colors.size() == static_cast<size_t>(mesh->GetVertexCount())) {
    mesh->SetHasVertexColor(true);
    for (int i = 0; i < mesh->GetVertexCount(); ++i) mesh->SetVertexColor(i, colors[i]);
  }
  return mesh.release();
}

// Reads "count count" after the first line (OFF) or the rest of a header (gpt).
long long ReadCount(std::istream& in) {
  long long v = 0;
  if (!(in >> v)) return 0;
  return ToCount(v);
}

// Vertex lines "x y z" (OFF); a short line counts but inserts nothing. Returns the number of
// lines there were.
long long ReadPlainVertexLines(TextLineReader& reader, long long count, TriMesh& mesh) {
  long long lines = 0;
  for (; lines < count; ++lines) {
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    const char* t[3];
    if (TakeTokens(tok, t, 3) == 3)
      mesh.InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
  }
  return lines;
}

// A face "n a b c ..." whose first token has been taken as cornerCount: the next corners are
// 0-based ids (at least three are read, as a count below 3 was never checked).
void ReadFaceCorners(LineTokens& tok, int cornerCount, TriMesh& mesh, ImportNotes& notes) {
  const int want = cornerCount < 3 ? 3 : (cornerCount > kMaxCorners ? kMaxCorners : cornerCount);
  const char* t[kMaxCorners];
  const int n = TakeTokens(tok, t, want);
  int ids[kMaxCorners];
  for (int k = 0; k < n; ++k) ids[k] = ParseInt(t[k]);
  InsertPolygon(mesh, ids, n, notes);
}

// Face lines "n a b c ..." (OFF). Returns the number of lines there were.
long long ReadFaceLines(TextLineReader& reader, long long count, TriMesh& mesh, ImportNotes& notes) {
  long long lines = 0;
  for (; lines < count; ++lines) {
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    const char* n = tok.Next();
    if (n) ReadFaceCorners(tok, ParseInt(n), mesh, notes);
  }
  return lines;
}

TriMesh* ImportOff(const std::string& fileName, ImportNotes& notes) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "Failed to open file: " << fileName;
    return nullptr;
  }
  in.imbue(std::locale::classic());
  TextLineReader reader(in, fileName);
  reader.Next();
  long long vertexCount = ReadCount(in);
  long long faceCount = ReadCount(in);
  in.ignore(kMaxSkip, '\n');
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  long long got = ReadPlainVertexLines(reader, vertexCount, *mesh);
  if (got < vertexCount) return RefuseShortFile(fileName, got, vertexCount, "vertices");
  got = ReadFaceLines(reader, faceCount, *mesh, notes);
  if (got < faceCount) return RefuseShortFile(fileName, got, faceCount, "faces");
  in.close();
  return mesh.release();
}

// One element of a PLY header with its properties in column order.
struct PlyElement {
  std::string name;
  long long count = 0;
  std::vector<std::string> properties;
  std::vector<bool> isList;
  int Column(const char* property) const {
    for (size_t i = 0; i < properties.size(); ++i)
      if (properties[i] == property) return static_cast<int>(i);
    return -1;
  }
};

// Columns are found by their property names, so any order of x, y, z, normals and colours
// reads right. Colours are integers 0..255.
TriMesh* ImportPly(const std::string& fileName, ImportNotes& notes) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "Failed to open file: " << fileName;
    return nullptr;
  }
  TextLineReader reader(in, fileName);
  std::vector<PlyElement> elements;
  bool headerEnded = false;
  while (reader.Next()) {
    char* line = reader.Line();
    if (std::strcmp(line, "end_header") == 0) {
      headerEnded = true;
      break;
    }
    LineTokens tok(line);
    const char* t[6];
    const int n = TakeTokens(tok, t, 6);
    if (n >= 2 && std::strcmp(t[0], "format") == 0 && std::strcmp(t[1], "ascii") != 0) {
      RIR_LOG(1) << "Parser::ImportTriMesh: only ASCII PLY is read, this one is " << t[1] << ": " << fileName;
      return nullptr;
    }
    if (n >= 3 && std::strcmp(t[0], "element") == 0) {
      elements.emplace_back();
      elements.back().name = t[1];
      elements.back().count = ToCount(ParseInt(t[2]));
    } else if (n >= 3 && std::strcmp(t[0], "property") == 0 && !elements.empty()) {
      const bool list = std::strcmp(t[1], "list") == 0;
      if (list && n < 5) continue;
      elements.back().properties.push_back(t[list ? 4 : 2]);
      elements.back().isList.push_back(list);
    }
  }
  if (!headerEnded) {
    // Also the case of CRLF line ends, where "end_header" never matches exactly.
    RIR_LOG(1) << "Parser::ImportTriMesh: no end_header line in PLY file: " << fileName;
    return nullptr;
  }
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  for (const PlyElement& e : elements) {
    const bool vertex = e.name == "vertex";
    const bool face = e.name == "face";
    int xyz[3] = {e.Column("x"), e.Column("y"), e.Column("z")};
    int rgb[3] = {e.Column("red"), e.Column("green"), e.Column("blue")};
    const bool hasColor = rgb[0] >= 0 || rgb[1] >= 0 || rgb[2] >= 0;
    if (vertex) {
      if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0) {
        RIR_LOG(1) << "Parser::ImportTriMesh: PLY vertex element without x, y, z: " << fileName;
        return nullptr;
      }
      for (bool list : e.isList) {
        if (list) {
          RIR_LOG(1) << "Parser::ImportTriMesh: PLY vertex element with a list property: " << fileName;
          return nullptr;
        }
      }
      if (hasColor) mesh->SetHasVertexColor(true);
    }
    // Faces: the first list property holds the corners; scalar columns before it are skipped.
    int listColumn = 0;
    while (listColumn < static_cast<int>(e.isList.size()) && !e.isList[listColumn]) ++listColumn;
    const int columns = static_cast<int>(e.properties.size());
    if (columns > kMaxCorners) {
      RIR_LOG(1) << "Parser::ImportTriMesh: PLY element with more than " << kMaxCorners << " properties: " << fileName;
      return nullptr;
    }
    for (long long i = 0; i < e.count; ++i) {
      if (!reader.Next()) return RefuseShortFile(fileName, i, e.count, (e.name + " lines").c_str());
      LineTokens tok(reader.Line());
      if (vertex) {
        // A line with fewer values than columns inserts nothing, but counts.
        const char* t[kMaxCorners];
        if (TakeTokens(tok, t, columns) < columns) continue;
        int id = mesh->InsertVertex(Vector3(ParseReal(t[xyz[0]]), ParseReal(t[xyz[1]]), ParseReal(t[xyz[2]])));
        if (hasColor) {
          double c[3];
          for (int k = 0; k < 3; ++k) c[k] = rgb[k] >= 0 ? ParseInt(t[rgb[k]]) / 255.0 : 0.0;
          mesh->SetVertexColor(id, Vector3(c[0], c[1], c[2]));
        }
      } else if (face) {
        const char* skip;
        int k = 0;
        while (k < listColumn && (skip = tok.Next()) != nullptr) ++k;
        const char* n = k == listColumn ? tok.Next() : nullptr;
        if (n) ReadFaceCorners(tok, ParseInt(n), *mesh, notes);
      }
    }
  }
  in.close();
  return mesh.release();
}

TriMesh* ImportGpt(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "ImportMeshByGPT failed: can not open file: " << fileName;
    return nullptr;
  }
  in.imbue(std::locale::classic());
  long long version = 0;
  if (!(in >> version) || version != 1) {
    in.close();
    RIR_LOG(1) << "Can not support the data format.";
    return nullptr;
  }
  long long vertexCount = ReadCount(in);
  long long faceCount = ReadCount(in);
  long long texCount = ReadCount(in);
  in.ignore(kMaxSkip, '\n');

  std::unique_ptr<TriMesh> mesh(new TriMesh());
  mesh->SetHasVertexColor(true);
  TextLineReader reader(in, fileName);
  for (long long i = 0; i < vertexCount; ++i) {
    if (!reader.Next()) return RefuseShortFile(fileName, i, vertexCount, "vertices");
    LineTokens tok(reader.Line());
    const char* t[9];
    if (TakeTokens(tok, t, 9) < 9) continue;
    int id = mesh->InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
    mesh->SetVertexNormal(id, Vector3(ParseReal(t[3]), ParseReal(t[4]), ParseReal(t[5])));
    mesh->SetVertexColor(id, Vector3(ParseReal(t[6]), ParseReal(t[7]), ParseReal(t[8])));
  }
  for (long long j = 0; j < faceCount; ++j) {
    if (!reader.Next()) return RefuseShortFile(fileName, j, faceCount, "faces");
    LineTokens tok(reader.Line());
    const char* t[3];
    if (TakeTokens(tok, t, 3) == 3)
      mesh->InsertTriangle(ParseInt(t[0]), ParseInt(t[1]), ParseInt(t[2]));
  }
  if (texCount > 0) {
    mesh->SetHasTriangleTexCoord(true);
    std::vector<Vector3> texCoords;
    for (long long k = 0; k < texCount; ++k) {
      if (!reader.Next()) return RefuseShortFile(fileName, k, texCount, "texture coordinates");
      LineTokens tok(reader.Line());
      const char* t[3];
      if (TakeTokens(tok, t, 3) == 3)
        texCoords.push_back(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
    }
    const long long texSize = static_cast<long long>(texCoords.size());
    for (long long j = 0; j < faceCount; ++j) {
      if (!reader.Next()) return RefuseShortFile(fileName, j, faceCount, "texture index lines");
      LineTokens tok(reader.Line());
      const char* t[3];
      if (TakeTokens(tok, t, 3) < 3 || j >= mesh->GetTriangleCount()) continue;
      long long ti[3] = {ParseInt(t[0]), ParseInt(t[1]), ParseInt(t[2])};
      // An index outside the list leaves this face's corners as they are.
      if (ti[0] < 0 || ti[0] >= texSize || ti[1] < 0 || ti[1] >= texSize || ti[2] < 0 ||
          ti[2] >= texSize) {
        continue;
      }
      for (int c = 0; c < 3; ++c)
        mesh->SetTriangleTexcoord(static_cast<int>(j), c, texCoords[ti[c]]);
    }
  }
  in.close();
  return mesh.release();
}

TriMesh* ImportGmesh(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "ImportMeshByGMESH failed: can not open file: " << fileName;
    return nullptr;
  }
  in.imbue(std::locale::classic());
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  long long vertexCount = ReadCount(in);
  // Values are taken as tokens and converted as in the line readers ("nan" and "inf" are
  // numbers there too, dropped with their triangles later).
  std::string t[3];
  for (long long i = 0; i < vertexCount; ++i) {
    if (!(in >> t[0] >> t[1] >> t[2])) return RefuseShortFile(fileName, i, vertexCount, "vertices");
    mesh->InsertVertex(Vector3(ParseReal(t[0].c_str()), ParseReal(t[1].c_str()), ParseReal(t[2].c_str())));
  }
  long long faceCount = ReadCount(in);
  for (long long j = 0; j < faceCount; ++j) {
    if (!(in >> t[0] >> t[1] >> t[2])) return RefuseShortFile(fileName, j, faceCount, "faces");
    mesh->InsertTriangle(ParseInt(t[0].c_str()), ParseInt(t[1].c_str()), ParseInt(t[2].c_str()));
  }
  in.close();
  return mesh.release();
}

}  // namespace

TriMesh* Parser::ImportTriMesh(std::string fileName) {
  CLocaleScope cLocale;
  std::string ext;
  if (!GetExtension(fileName, ext)) {
    RIR_LOG(1) << "Parser::ImportTriMesh: invalid fileName: " << fileName;
    return nullptr;
  }
  const bool known = ext == "obj" || ext == "stl" || ext == "off" || ext == "ply" || ext == "gpt" || ext == "gmesh";
  if (!known) {
    RIR_LOG(1) << "Parser::ImportTriMesh: non support format: " << fileName;
    return nullptr;
  }
  // A folder opens like a file on this platform and reads as nothing.
  struct stat st;
  if (stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    RIR_LOG(1) << "Parser::ImportTriMesh: not a file: " << fileName;
    return nullptr;
  }
  ImportNotes notes;
  std::unique_ptr<TriMesh> mesh;
  if (ext == "obj") {
    mesh.reset(ImportObj(fileName, notes));
  } else if (ext == "stl") {
    mesh.reset(ImportStl(fileName));
  } else if (ext == "off") {
    mesh.reset(ImportOff(fileName, notes));
  } else if (ext == "ply") {
    mesh.reset(ImportPly(fileName, notes));
  } else if (ext == "gpt") {
    mesh.reset(ImportGpt(fileName));
  } else {
    mesh.reset(ImportGmesh(fileName));
  }
  if (!mesh) return nullptr;
  if (notes.polygons > 0) {
    RIR_LOG(1) << "Parser::ImportTriMesh: polygons split into triangles: " << notes.polygons << ", giving "
               << notes.polygonTriangles << " triangles";
  }
  DropInvalidTriangles(*mesh);
  DropNonFiniteVertices(*mesh);
  // An empty file, random bytes, an image with a model's name: nothing was read, which must
  // not pass for an empty model.
  if (mesh->GetVertexCount() == 0) {
    RIR_LOG(1) << "Parser::ImportTriMesh: no vertices in file: " << fileName;
    return nullptr;
  }
  return mesh.release();
}

}  // namespace RIR
