// Mesh import. Model files come from users: every reader stops at the end of what the file
// really holds (never trusting a count it announces), and triangles naming a vertex that does
// not exist are dropped before the mesh is handed out.

#include <sys/stat.h>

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

// Triangles with a vertex id outside [0, V) would make every later mesh operation fail.
// They are removed here; the others keep their order and their corner texture coordinates.
void DropInvalidTriangles(TriMesh& mesh) {
  const int vertexCount = mesh.GetVertexCount();
  const int triangleCount = mesh.GetTriangleCount();
  const bool hasTexCoord = mesh.HasTriangleTexCoord();
  int kept = 0;
  for (int t = 0; t < triangleCount; ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      if (ids[k] < 0 || ids[k] >= vertexCount) valid = false;
    }
    if (!valid) continue;
    if (kept != t) {
      mesh.SetTriangleVertexIds(kept, ids[0], ids[1], ids[2]);
      if (hasTexCoord) {
        for (int k = 0; k < 3; ++k)
          mesh.SetTriangleTexcoord(kept, k, mesh.GetTriangleTexcoord(t, k));
      }
    }
    ++kept;
  }
  if (kept < triangleCount) {
    mesh.PopbackTriangles(triangleCount - kept);
    RIR_LOG(1) << "Parser::ImportTriMesh: dropped triangles with invalid vertex ids: "
               << (triangleCount - kept);
  }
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
  if (present < facets) facets = present;

  std::unique_ptr<TriMesh> mesh(new TriMesh());
  mesh->SetMeshType(static_cast<MeshType>(1));
  unsigned char rec[50];
  for (long long k = 0; k < facets; ++k) {
    if (std::fread(rec, 1, sizeof(rec), f) != sizeof(rec)) break;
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

TriMesh* ImportObj(const std::string& fileName) {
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
      const char* t[3];
      if (TakeTokens(tok, t, 3) < 3) continue;
      int vid[3];
      int tid[3] = {-1, 0, 0};
      for (int k = 0; k < 3; ++k) ParseObjCorner(t[k], vid[k], tid[k]);
      int tri = mesh->InsertTriangle(vid[0], vid[1], vid[2]);
      // Texture indices of all three corners must name an existing "vt" entry.
      bool texValid = true;
      for (int k = 0; k < 3; ++k) {
        if (tid[k] < 0 || tid[k] >= static_cast<int>(texCoords.size())) texValid = false;
      }
      if (texValid) {
        mesh->SetHasTriangleTexCoord(true);
        for (int k = 0; k < 3; ++k) mesh->SetTriangleTexcoord(tri, k, texCoords[tid[k]]);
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

// Vertex lines "x y z" (OFF, PLY without colours); a short line counts but inserts nothing.
void ReadPlainVertexLines(TextLineReader& reader, long long count, TriMesh& mesh) {
  for (long long i = 0; i < count; ++i) {
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    const char* t[3];
    if (TakeTokens(tok, t, 3) == 3)
      mesh.InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
  }
}

// Face lines "n a b c ..." (OFF, PLY): the corner count is skipped, the next three are ids.
void ReadFaceLines(TextLineReader& reader, long long count, TriMesh& mesh) {
  for (long long j = 0; j < count; ++j) {
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    if (!tok.Next()) continue;
    const char* t[3];
    if (TakeTokens(tok, t, 3) == 3)
      mesh.InsertTriangle(ParseInt(t[0]), ParseInt(t[1]), ParseInt(t[2]));
  }
}

TriMesh* ImportOff(const std::string& fileName) {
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
  ReadPlainVertexLines(reader, vertexCount, *mesh);
  ReadFaceLines(reader, faceCount, *mesh);
  in.close();
  return mesh.release();
}

// Integer value of at most 8 characters from a header column.
long long HeaderCount(const char* text) {
  char buf[9] = {0};
  std::memcpy(buf, text, strnlen(text, 8));
  return ParseInt(buf);
}

TriMesh* ImportPly(const std::string& fileName) {
  std::ifstream in(fileName);
  if (!in.is_open()) {
    RIR_LOG(1) << "Failed to open file: " << fileName;
    return nullptr;
  }
  TextLineReader reader(in, fileName);
  long long vertexCount = 0;
  long long faceCount = 0;
  bool hasColor = false;
  bool headerEnded = false;
  while (reader.Next()) {
    const char* line = reader.Line();
    size_t len = std::strlen(line);
    if (std::strcmp(line, "end_header") == 0) {
      headerEnded = true;
      break;
    }
    if (len >= 7 && std::strncmp(line, "element", 7) == 0) {
      if (len >= 14 && std::strncmp(line + 8, "vertex", 6) == 0) {
        if (len >= 15) vertexCount = HeaderCount(line + 15);
      } else if (len >= 12 && std::strncmp(line + 8, "face", 4) == 0) {
        if (len >= 13) faceCount = HeaderCount(line + 13);
      }
    } else if (len >= 8 && std::strncmp(line, "property", 8) == 0) {
      if (len >= 15) {
        const char* name = line + 15;
        if (std::strncmp(name, "red", 3) == 0 || std::strncmp(name, "green", 5) == 0 ||
            std::strncmp(name, "blue", 4) == 0) {
          hasColor = true;
        }
      }
    }
  }
  if (!headerEnded) {
    // Also the case of CRLF line ends, where "end_header" never matches exactly.
    RIR_LOG(1) << "Parser::ImportTriMesh: no end_header line in PLY file: " << fileName;
  }
  std::unique_ptr<TriMesh> mesh(new TriMesh());
  if (hasColor) {
    mesh->SetHasVertexColor(true);
    for (long long i = 0; i < vertexCount; ++i) {
      if (!reader.Next()) break;
      LineTokens tok(reader.Line());
      const char* t[6];
      if (TakeTokens(tok, t, 6) < 6) continue;
      int id = mesh->InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
      mesh->SetVertexColor(
          id, Vector3(ParseInt(t[3]) / 255.0, ParseInt(t[4]) / 255.0, ParseInt(t[5]) / 255.0));
    }
  } else {
    ReadPlainVertexLines(reader, vertexCount, *mesh);
  }
  ReadFaceLines(reader, faceCount, *mesh);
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
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    const char* t[9];
    if (TakeTokens(tok, t, 9) < 9) continue;
    int id = mesh->InsertVertex(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
    mesh->SetVertexNormal(id, Vector3(ParseReal(t[3]), ParseReal(t[4]), ParseReal(t[5])));
    mesh->SetVertexColor(id, Vector3(ParseReal(t[6]), ParseReal(t[7]), ParseReal(t[8])));
  }
  for (long long j = 0; j < faceCount; ++j) {
    if (!reader.Next()) break;
    LineTokens tok(reader.Line());
    const char* t[3];
    if (TakeTokens(tok, t, 3) == 3)
      mesh->InsertTriangle(ParseInt(t[0]), ParseInt(t[1]), ParseInt(t[2]));
  }
  if (texCount > 0) {
    mesh->SetHasTriangleTexCoord(true);
    std::vector<Vector3> texCoords;
    for (long long k = 0; k < texCount; ++k) {
      if (!reader.Next()) break;
      LineTokens tok(reader.Line());
      const char* t[3];
      if (TakeTokens(tok, t, 3) == 3)
        texCoords.push_back(Vector3(ParseReal(t[0]), ParseReal(t[1]), ParseReal(t[2])));
    }
    const long long texSize = static_cast<long long>(texCoords.size());
    for (long long j = 0; j < faceCount; ++j) {
      if (!reader.Next()) break;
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
  for (long long i = 0; i < vertexCount; ++i) {
    double x, y, z;
    if (!(in >> x >> y >> z)) break;
    mesh->InsertVertex(Vector3(x, y, z));
  }
  long long faceCount = ReadCount(in);
  for (long long j = 0; j < faceCount; ++j) {
    long long a, b, c;
    if (!(in >> a >> b >> c)) break;
    mesh->InsertTriangle(ToId(a), ToId(b), ToId(c));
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
  TriMesh* mesh = nullptr;
  if (ext == "obj") {
    mesh = ImportObj(fileName);
  } else if (ext == "stl") {
    mesh = ImportStl(fileName);
  } else if (ext == "off") {
    mesh = ImportOff(fileName);
  } else if (ext == "ply") {
    mesh = ImportPly(fileName);
  } else if (ext == "gpt") {
    mesh = ImportGpt(fileName);
  } else if (ext == "gmesh") {
    mesh = ImportGmesh(fileName);
  } else {
    RIR_LOG(1) << "Parser::ImportTriMesh: non support format: " << fileName;
    return nullptr;
  }
  if (mesh) DropInvalidTriangles(*mesh);
  return mesh;
}

}  // namespace RIR
