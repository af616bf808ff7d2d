#include "scan/slam/SLAMManager.h"

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/SaveFile.h"
#include "geometry/foundation/StageTimer.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/modelio/ModelParser.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"

namespace QN {

namespace {

// The name comes from what the user typed for the project and the shell may run with
// administrator rights: a name that climbs out of the folder or replaces it is refused.
bool IsPlainFileName(const std::string& name, const char* operation) {
  const bool plain = FileUtils::IsPlainFileName(name);
  if (!plain) QN_LOG_ERROR("%s refused: the name %s leaves the folder", operation, name.c_str());
  return plain;
}

// Writes a cloud by extension (ModelParser::CloudExtension).
bool ExportCloud(const RIR::IPointCloud* cloud, const std::string& folder, const std::string& name,
                 const std::string& asked, const std::string& comment) {
  const std::string extension = ModelParser::CloudExtension(asked);
  const std::string path = FileUtils::ConcatPaths(folder, name + "." + extension);
  if (extension == "obj")
    return ModelParser::ExportPointCloud2Obj(cloud, path.c_str(), true, false, comment.c_str());
  if (extension == "ply")
    return ModelParser::ExportPointCloud2Ply(cloud, path.c_str(), true, true, comment.c_str());
  QN_LOG_ERROR("unsupport format :%s", extension.c_str());
  return false;
}

}  // namespace

bool SLAMManager::exportPointCloud(std::string folder, std::string name, std::string extension,
                                   std::string comment) {
  if (mFinalPointCloud == nullptr) return false;
  if (!IsPlainFileName(name, "exportPointCloud")) return false;
  RIR::StageTimer stages;
  const bool written = ExportCloud(mFinalPointCloud, folder, name, extension, comment);
  stages.Lap("cloud file");
  return written;
}

bool SLAMManager::exportMark(std::string folder, std::string name, std::string extension,
                             std::string comment) {
  if (mAlignMode != ALIGN_MARK) return false;
  if (!IsPlainFileName(name, "exportMark")) return false;
  RIR::IPointCloud* marks = getPreviewMark(nullptr, false);
  if (marks == nullptr) return false;
  return ExportCloud(marks, folder, name, extension, comment);
}

bool SLAMManager::exportMesh(std::string folder, std::string name, std::string extension,
                             bool textured, std::string comment) {
  if (mFinalMesh == nullptr) return false;
  if (!IsPlainFileName(name, "exportMesh")) return false;
  if (extension != "obj" && extension != "ply" && extension != "stl") {
    QN_LOG_ERROR("unsupport format:%s", extension.c_str());
    return false;
  }
  RIR::StageTimer stages;
  const std::string textureName = name + ".jpg";
  // One export is all or nothing: the texture image, the material file and the mesh are
  // written to temporary files and renamed into place only when all of them are complete, so
  // a full disk never leaves a new mesh beside an old or missing texture.
  RIR::SaveFileSet files;
  bool written = true;
  std::vector<double>* coords = nullptr;
  if (textured && mMeshTexture != nullptr && mTextureCoords != nullptr) {
    std::vector<unsigned char> jpeg;
    written = ImageUtils::EncodeImage(*mMeshTexture, ".jpg", jpeg);
    if (written)
      files.Add(FileUtils::ConcatPaths(folder, textureName))
          .Stream()
          .write(reinterpret_cast<const char*>(jpeg.data()),
                 static_cast<std::streamsize>(jpeg.size()));
    coords = mTextureCoords;
  }
  // A textured file carries no vertex colours, but the mesh keeps them for a later
  // untextured export.
  const bool hadColours = mFinalMesh->HasVertexColor();
  if (coords != nullptr) mFinalMesh->SetHasVertexColor(false);
  const std::string path = FileUtils::ConcatPaths(folder, name + "." + extension);
  if (written && extension == "obj") {
    written = ModelParser::ExportTriMesh2Obj(mFinalMesh, folder.c_str(), name.c_str(),
                                             textureName.c_str(), coords, true, false,
                                             comment.c_str(), &files);
  } else if (written && extension == "ply") {
    written = ModelParser::ExportTriMesh2Ply(mFinalMesh, path.c_str(), textureName.c_str(),
                                             coords, true, true, comment.c_str(), &files);
  } else if (written) {
    written = ModelParser::ExportTriMesh2Stl(mFinalMesh, path.c_str(), true, true,
                                             comment.c_str(), &files);
  }
  mFinalMesh->SetHasVertexColor(hadColours);
  const bool committed = written && files.Commit();
  stages.Lap(textured ? "textured mesh file" : "mesh file");
  if (committed) return true;
  const std::string why = files.ErrorText();
  QN_LOG_ERROR("export %s failed: %s", path.c_str(), why.empty() ? "not written" : why.c_str());
  return false;
}

bool SLAMManager::exportMeshWithSuffix(std::string folder, std::string& name,
                                       std::string extension, bool textured,
                                       std::string comment) {
  if (mFinalMesh == nullptr) return false;
  if (!IsPlainFileName(name, "exportMeshWithSuffix")) return false;
  if (textured && mMeshTexture != nullptr && mTextureCoords != nullptr) {
    name += "_tex";
  } else if (mFinalMesh->HasVertexColor()) {
    name += "_rgb";
  }
  return exportMesh(folder, name, extension, textured, comment);
}

}  // namespace QN
