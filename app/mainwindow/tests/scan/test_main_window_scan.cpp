#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStatusBar>
#include <memory>
#include <string>
#include <vector>

#include "app/scanview/TavView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/gui/MainWindowTestSupport.h"
#include "app/mainwindow/tests/scan/UiScan.h"
#include "app/widgets/ScriptedPrompter.h"
#include "geometry/foundation/TriMesh.h"
#include "processor/KrModel.h"
#include "scan/modelio/ModelParser.h"

namespace {

using uiscan::UiScan;

int Triangles(RIR::TriMesh* mesh) {
  std::unique_ptr<RIR::TriMesh> owned(mesh);
  return owned ? owned->GetTriangleCount() : -1;
}

// The one file in the folder whose name starts with the prefix and ends with the suffix.
QString Named(const QDir& folder, const QString& prefix, const QString& suffix) {
  const QStringList found = folder.entryList({prefix + "*" + suffix}, QDir::Files, QDir::Name);
  return found.size() == 1 ? folder.absoluteFilePath(found.front()) : QString();
}

// An image file named by a model file, relative to the model's folder unless absolute.
QString ImageOf(const QString& model, const std::string& texture) {
  const QString path = QString::fromStdString(texture);
  return QFileInfo(path).isAbsolute() ? path : QFileInfo(model).dir().absoluteFilePath(path);
}

// A whole scan through the main window's buttons on the object profile, into the real engine
// and 3D view: New (colour, high accuracy, feature alignment), Start without countdown, 60
// frames, Stop and Complete, Mesh filling holes, Texture, Export as PLY and as OBJ. The
// project folder and the exports are read back; the window is photographed after each step.
TEST(MainWindowScan, ObjectProfileThroughTheButtons) {
  UiScan scan;
  QString why;
  ASSERT_TRUE(scan.open(&why)) << why.toStdString();
  MainWindow& window = scan.window();
  auto shot = [&](const char* step) {
    UiScan::pumpUntil([] { return false; }, 300);  // the 3D view and the labels repainted
    mainwindow_test::SaveScreenshot(window, QString("main_window_scan_%1.png").arg(step));
  };
  shot("1_streaming");

  ASSERT_TRUE(scan.newProject("object", &why)) << why.toStdString();
  KrModel* model = scan.model();
  const QDir project(model->folder);
  EXPECT_EQ(project.dirName(), "object");
  EXPECT_EQ(window.statusBar()->currentMessage(), model->folder);
  shot("2_new_project");

  ASSERT_TRUE(scan.start(&why)) << why.toStdString();
  // Each step's wait allows a loaded machine several times its quiet duration (meshing takes
  // about a minute on two quiet cores); ctest's time-out bounds the whole.
  ASSERT_TRUE(scan.waitForFrames(60, 600)) << scan.scannedFrames() << " frames";
  shot("3_scanning");

  ASSERT_TRUE(scan.stopAndComplete(&why)) << why.toStdString();
  ASSERT_TRUE(scan.waitForMessage(uiscan::kFusingCompleted, 600, &why)) << why.toStdString();
  shot("4_fused");

  ASSERT_TRUE(scan.mesh(true, &why)) << why.toStdString();
  ASSERT_TRUE(scan.waitForMessage(uiscan::kMeshingCompleted, 600, &why)) << why.toStdString();
  shot("5_meshed");

  ASSERT_TRUE(scan.texture(&why)) << why.toStdString();
  ASSERT_TRUE(scan.waitForMessage(uiscan::kTexturingCompleted, 600, &why)) << why.toStdString();
  shot("6_textured");

  const QDir out(scan.homePath() + "/export");
  ASSERT_TRUE(QDir().mkpath(out.path()));
  ASSERT_TRUE(scan.exportModel(out.path(), "scan", "ply", &why)) << why.toStdString();
  ASSERT_TRUE(scan.exportModel(out.path(), "scan", "obj", &why)) << why.toStdString();
  shot("7_exported");

  // Every dialog, question and chooser of the scan met its scripted answer and closed with it:
  // the new-project and stop dialogs, the fill-holes question, and per export the folder
  // chooser, the export dialog and the result box.
  const std::vector<ScriptedPrompter::Prompt>& prompts = scan.prompter().prompts();
  EXPECT_EQ(prompts.size(), 9u);
  for (const ScriptedPrompter::Prompt& prompt : prompts) {
    EXPECT_TRUE(prompt.answered && !prompt.stayedOpen)
        << prompt.objectName.toStdString() << " " << prompt.title.toStdString() << " "
        << prompt.text.toStdString();
  }

  // The project folder: the project file naming the fused cloud and the textured mesh, the
  // preview, and the mesh's texture.
  QFile projectFile(project.absoluteFilePath("object.tzprj"));
  ASSERT_TRUE(projectFile.open(QIODevice::ReadOnly));
  const QJsonObject items = QJsonDocument::fromJson(projectFile.readAll()).object();
  const QString mesh = items.value("mesh").toString();
  EXPECT_EQ(items.value("ptc").toString(), "fuse.ply");
  EXPECT_TRUE(mesh.startsWith("fuse_mesh_tex")) << mesh.toStdString();
  for (const QString& file : {QString("preview.jpg"), QString("fuse.ply"), mesh})
    EXPECT_GT(QFileInfo(project.absoluteFilePath(file)).size(), 0) << file.toStdString();
  std::string texture;
  const int triangles = Triangles(QN::ModelParser::ImportTriMeshPly(
      project.absoluteFilePath(mesh).toStdString().c_str(), &texture));
  EXPECT_GT(triangles, 1000);
  EXPECT_GT(QFileInfo(ImageOf(project.absoluteFilePath(mesh), texture)).size(), 0) << texture;

  // The exports: the fused cloud as scan.ply, the textured mesh beside it in both formats,
  // the OBJ with its material and image.
  EXPECT_GT(QFileInfo(out.absoluteFilePath("scan.ply")).size(), 0);
  const QString ply = Named(out, "scan_mesh", ".ply");
  const QString obj = Named(out, "scan_mesh", ".obj");
  ASSERT_FALSE(ply.isEmpty() || obj.isEmpty()) << out.entryList().join(" ").toStdString();
  std::string plyTexture, objTexture;
  const int exported =
      Triangles(QN::ModelParser::ImportTriMeshPly(ply.toStdString().c_str(), &plyTexture));
  EXPECT_GT(exported, 1000);
  EXPECT_EQ(Triangles(QN::ModelParser::ImportTriMeshObj(obj.toStdString().c_str(), &objTexture)),
            exported);
  EXPECT_TRUE(QFileInfo(obj.left(obj.size() - 4) + ".mtl").isFile());
  EXPECT_GT(QFileInfo(ImageOf(obj, objTexture)).size(), 0) << objTexture;
}

}  // namespace
