#pragma once

#include <map>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace RIR {
class SaveFileSet;
}

namespace QN {

namespace OBJ {
// One material of an MTL file. A new one has every number 0 and every name empty.
struct Material {
  std::string name;
  float ambient[3] = {0, 0, 0};   // Ka
  float diffuse[3] = {0, 0, 0};   // Kd
  float specular[3] = {0, 0, 0};  // Ks
  float shininess = 0;            // Ns
  float ior = 0;                  // no reader sets it
  float dissolve = 0;             // Tr or d, as read
  int illum = 0;
  std::string ambientTexname;            // m_mapKa
  std::string diffuseTexname;            // map_Kd
  std::string specularTexname;           // map_Ks
  std::string specularHighlightTexname;  // map_Ns
  std::string alphaTexname;              // map_D
  std::string bumpTexname;               // map_Bump
};
}  // namespace OBJ

// Model files of the scan layer: PLY, OBJ with MTL and STL exports, pose files. Static
// functions without state. Every file is saved through a temporary file beside it and renamed
// over the target only when every write succeeded, so a failed export (missing folder, full
// disk) returns false and leaves an existing file as it was; a failed model export logs the
// file and the system's reason. The mesh writers take an optional set (RIR::SaveFileSet): their
// files then join it and appear only when the caller commits it together with its other files
// (a texture image); the result then says only whether everything was handed to the set.
//
// The flip flag negates y and z of positions and normals (a half turn about x; a negated
// zero is written as "-0"); the scan's user-facing exports set it. Text numbers are written
// as a default C++ stream does in the C locale (six significant digits, "%g").
class ModelParser {
 public:
  // An int underneath: any int is then a value of the type (without one it holds only 0..3,
  // and casting -1 to it is undefined), so FormatString can answer for any other value.
  enum Format : int { PLY = 0, OBJ = 1, STL = 2 };

  // "ply", "obj", "stl"; any other value gives "ply".
  static std::string FormatString(Format format);
  // The extension a cloud asked for as `extension` is written with: STL holds no points, so
  // "stl" gives "ply"; any other is kept.
  static std::string CloudExtension(const std::string& extension);

  // PLY: vertex x y z (float); nx ny nz (float) when the cloud has normals and points;
  // red green blue alpha (uchar, channel clamped to 0..1 times 255 truncated, alpha 255) when it
  // has colours and points. comment: one "comment" line, none when null.
  static bool ExportPointCloud2Ply(const RIR::IPointCloud* cloud, const char* path, bool flip,
                                   bool binary, const char* comment);
  // As the cloud writer, plus the face element (vertex_indices, and texcoord with 6 floats
  // per face from the mesh's corner texture coordinates, or else from faceUVs, 6 values per
  // triangle) when the mesh has triangles. "TextureFile <textureName>" follows the comment
  // when texcoord was written and a name is given. A faceUVs list shorter than 6 values per
  // triangle (when it would be used) gives false before anything is written.
  static bool ExportTriMesh2Ply(const RIR::TriMesh* mesh, const char* path,
                                const char* textureName, std::vector<double>* faceUVs, bool flip,
                                bool binary, const char* comment,
                                RIR::SaveFileSet* set = nullptr);

  // OBJ <folder>/<name>.obj; with textureName and faceUVs also <folder>/<name>.mtl naming the
  // texture as material_0's map_Kd and faces with texture numbers. colour255 prints vertex
  // colours as truncated 0..255 integers instead of 0..1 values. False when a file cannot be
  // saved or faceUVs is shorter than 6 values per triangle (then nothing is written). The two
  // files are saved together: when either cannot be saved, neither replaces its old file.
  static bool ExportTriMesh2Obj(const RIR::TriMesh* mesh, const char* folder, const char* name,
                                const char* textureName, std::vector<double>* faceUVs,
                                bool flip, bool colour255, const char* comment,
                                RIR::SaveFileSet* set = nullptr);
  // "vn" and "v" lines per point, as the mesh writer writes its vertices.
  static bool ExportPointCloud2Obj(const RIR::IPointCloud* cloud, const char* path, bool flip,
                                   bool colour255, const char* comment);

  // STL, binary (80-byte header from the comment, facet count, 50-byte records) or ASCII. A
  // mesh without triangle normals gets each facet's normal from its corners,
  // (b - a) x (c - a) normalised, zero for a degenerate facet.
  static bool ExportTriMesh2Stl(const RIR::TriMesh* mesh, const char* path, bool flip,
                                bool binary, const char* comment,
                                RIR::SaveFileSet* set = nullptr);
  // The foundation's mesh reader (binary and ASCII STL); null when it cannot read the file.
  static RIR::TriMesh* ImportTriMeshStl(const char* path);

  // ---- Readers. Files are untrusted: counts are checked against the file's size before
  // anything is allocated, ids against the vertex count; nothing is read past an end. A
  // vertex with a NaN or infinite coordinate is dropped with the faces that use it (the
  // others keep their order), counted in one log line. ----

  // True when the header's first face element declares at least one row.
  static bool IsMeshPly(const char* path);
  // A new cloud (the caller owns it) from an ASCII or binary PLY file: float or double
  // positions and normals, uchar colours (red green blue [alpha], or r g b a). Null, with a
  // "Caught tinyply exception: " line, for a file that cannot be opened or parsed. Prints a
  // summary of the file on the console.
  static RIR::PointCloud* ImportPointCloudPly(const char* path);
  // As the cloud reader, plus "u v" vertex coordinates, triangles (int or uint ids; a triangle
  // with an id outside the mesh is dropped, counted in one line) and "texcoord" corner
  // coordinates (6 per face). A face of another length than 3 makes the file fail (null).
  // texturePath receives the last "TextureFile" comment's name joined to the file's folder.
  static RIR::TriMesh* ImportTriMeshPly(const char* path, std::string* texturePath);

  // True when some line's first token is exactly "f".
  static bool IsMeshObj(const char* path);
  // "v" (x y z, or x y z r g b) and "vn" lines; colours above 1 anywhere make every colour
  // of the file 0..255 values. Null for a file that cannot be opened or a format error.
  static RIR::PointCloud* ImportPointCloudObj(const char* path);
  // Triangles only ("f" with three corners a, a/t, a//n or a/t/n); texture coordinates when
  // every face has them and an MTL file named by "mtllib" gave a material. The MTL name is
  // taken relative to the OBJ's folder; a name with a ".." component, or an absolute one
  // outside that folder, is not read (a log line; the model loads without materials).
  // textureFile gets the diffuse texture of the first used material by name.
  static RIR::TriMesh* ImportTriMeshObj(const char* path, std::string* textureFile);
  static RIR::TriMesh* ImportTriMeshObj(const char* path,
                                        std::map<std::string, OBJ::Material>& materials,
                                        std::map<std::string, int>& usedMaterials);
  // Adds or replaces the file's materials; texture names are joined to its folder. Only a
  // regular file of at most 16 MiB is read (a FIFO or device is refused without waiting on
  // it); false, with a log line, for any other or one that cannot be opened.
  static bool LoadOBJMaterial(const std::string& path,
                              std::map<std::string, OBJ::Material>& materials);

  // The 16 values row-major, each followed by one blank, no line end.
  static bool ExportMatrix(const RIR::Matrix4x4& matrix, const char* path);
  // Reads 16 numbers into the matrix. False when the file cannot be opened (matrix unchanged)
  // or holds fewer than 16 numbers (the missing values are 0).
  static bool ImportMatrix(RIR::Matrix4x4& matrix, const char* path);

  // ---- Auxiliary files. The writers save through a temporary file as above. ----

  // Binary record: bytes 0E 0F 0B, rows and columns as int16 (4, 4), the 16 values as
  // little-endian doubles, row-major (135 bytes). False when it cannot be saved.
  static bool ExportMatrix2(const RIR::Matrix4x4* matrix, const char* path);
  // Pairs of the list, one "a b" line each; an unpaired last value is not written. False when
  // the file cannot be saved.
  static bool ExportPoint2Image(const std::vector<int>& values, const char* path);
  // Appends the first two integers of every line of at least two tokens (blanks and tabs
  // separate; a token that is no number gives 0). False when the file cannot be opened.
  static bool ImportPoint2Image(const char* path, std::vector<int>& values);
  // "3 x faceCount", then per face corner "image x y" of colorIds[cornerIds[3f + k]], or
  // "-1 0 0" for a negative index. False, with no file written, for a negative face count,
  // fewer than 3 x faceCount corner indices or an index at or beyond the colour-id list; false
  // when the file cannot be saved.
  static bool ExportRIRFII(int faceCount, std::vector<RIR::ImageColorId> colorIds,
                           std::vector<int> cornerIds, const char* path);
  // The foundation's "gbg" grid layout. False (with a log line) for a null cloud or a file that
  // cannot be saved.
  static bool ExportGridPointCloud2GBG(const RIR::IGridPointCloud* cloud, const char* path);
  // M3DM: width, height (uint32), then width x height 14-byte records (unused byte, flag 0 for
  // a point, x y z floats), after a version 2.1 header (version float and three floats) when
  // the file is longer than 8 + 14 x width x height bytes. Points are appended. Messages go
  // to standard output. False when the file cannot be opened, is too short or has another
  // version.
  static bool LoadM3DM2PointCloud(const char* path, RIR::PointCloud* cloud);
  // Text lines "x y z" (blanks or tabs); lines of other counts are reported on standard
  // output and skipped. The end of the file ends a number like a line end. Points are
  // appended. False only when the file cannot be opened.
  static bool LoadTXT2PointCloud(const char* path, RIR::PointCloud* cloud);
  // By the path's lower-cased extension: "ply" or "obj"; anything else null.
  static RIR::PointCloud* ImportPointCloud(const char* path);
  static bool IsSupportPLY();
};

}  // namespace QN
