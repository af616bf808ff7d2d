#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/headless/HeadlessScan.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/modelio/ModelParser.h"

namespace {

QString Named(const QStringList& files, const QString& prefix, const QString& suffix) {
  for (const QString& f : files) {
    const QString name = QFileInfo(f).fileName();
    if (name.startsWith(prefix) && name.endsWith(suffix)) return f;
  }
  return QString();
}

int Triangles(RIR::TriMesh* mesh) {
  std::unique_ptr<RIR::TriMesh> owned(mesh);
  return owned ? owned->GetTriangleCount() : -1;
}

// The main job in-process: the object profile scanned for 60 frames at 5 fps from the
// simulated scanner through the device, the processor and the engine into a real 3D view;
// the project folder, the three exports and the mesh against the object's true surface. The
// profile's orbit moves on as the scan takes frames, so a slow machine scans the same path.
TEST(HeadlessScan, ObjectProfileEndToEnd) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  HeadlessOptions options;
  options.frames = 60;
  options.name = "object";
  options.out = home.path() + "/scan-output";
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  ASSERT_TRUE(report.ok) << report.failure.toStdString();

  // The project folder: the project file with its cloud and mesh, the scanner's seven
  // calibration records, the preview, the fused cloud, the textured mesh and its texture.
  const QDir project(report.projectFolder);
  EXPECT_EQ(project.dirName(), "object");
  QFile projectFile(project.absoluteFilePath("object.tzprj"));
  ASSERT_TRUE(projectFile.open(QIODevice::ReadOnly));
  const QJsonObject items = QJsonDocument::fromJson(projectFile.readAll()).object();
  const QString ptc = items.value("ptc").toString(), mesh = items.value("mesh").toString();
  EXPECT_EQ(ptc, "fuse.ply");
  EXPECT_TRUE(mesh.startsWith("fuse_mesh_tex")) << mesh.toStdString();
  for (const char* bin : {"Pl.bin", "Prgb.bin", "LC_RT.bin", "Distort.bin", "Q.bin",
                          "mapparamL.bin", "mapparamR.bin"})
    EXPECT_TRUE(project.exists(bin)) << bin;
  for (const QString& file : {QString("preview.jpg"), ptc, mesh})
    EXPECT_GT(QFileInfo(project.absoluteFilePath(file)).size(), 0) << file.toStdString();
  std::string texture;
  EXPECT_GT(Triangles(QN::ModelParser::ImportTriMeshPly(
                project.absoluteFilePath(mesh).toStdString().c_str(), &texture)),
            0);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(texture)).isFile()) << texture;

  // The exports, read back: the same mesh three times, the OBJ with its material and image.
  const QString ply = Named(report.files, "scan_mesh", ".ply");
  const QString obj = Named(report.files, "scan_mesh", ".obj");
  const QString stl = Named(report.files, "scan_mesh", ".stl");
  ASSERT_FALSE(ply.isEmpty() || obj.isEmpty() || stl.isEmpty()) << report.files.join(" ").toStdString();
  EXPECT_TRUE(QFileInfo(options.out + "/scan.ply").isFile());
  std::string plyTexture, objTexture;
  const int plyTriangles =
      Triangles(QN::ModelParser::ImportTriMeshPly(ply.toStdString().c_str(), &plyTexture));
  EXPECT_GT(plyTriangles, 1000);
  EXPECT_EQ(Triangles(QN::ModelParser::ImportTriMeshObj(obj.toStdString().c_str(), &objTexture)),
            plyTriangles);
  EXPECT_EQ(Triangles(QN::ModelParser::ImportTriMeshStl(stl.toStdString().c_str())), plyTriangles);
  const QString mtl = obj.left(obj.size() - 4) + ".mtl";
  EXPECT_TRUE(QFileInfo(mtl).isFile()) << mtl.toStdString();
  const QString image = QFileInfo(QString::fromStdString(objTexture)).isAbsolute()
                            ? QString::fromStdString(objTexture)
                            : QFileInfo(obj).dir().absoluteFilePath(QString::fromStdString(objTexture));
  EXPECT_GT(QFileInfo(image).size(), 0) << objTexture;

  // Frames: 60 or more registered, nearly all of those the engine went on to register.
  EXPECT_GE(report.registered, 60);
  EXPECT_GE(report.registered, 0.95 * report.fed) << report.registered << " of " << report.fed;

  // The mesh against the true surface.
  const SurfaceAccuracy& a = report.accuracy;
  ASSERT_TRUE(a.valid);
  EXPECT_LT(a.mean, 0.5);
  EXPECT_LT(a.p95, 1.5);
  EXPECT_GE(a.coverage, 0.9);
  // By area over what the scan saw (the fused cloud was read, so closure of unseen surface is
  // told apart), and the object alone. The orbit turns round the object's centre: the half
  // orbit of 60 frames sees most of its upper half, top included (an orbit looking at the
  // turntable's middle sees under 70 % of it even all round).
  EXPECT_GE(a.closure, 0.0);
  EXPECT_LT(a.byAreaSeen.mean, 0.5);
  EXPECT_LT(a.byAreaSeen.p95, 1.5);
  EXPECT_GE(a.objectCoverage, 0.9);
  EXPECT_GE(a.objectUpperSeen, 0.75);
  // No object colour on the turntable: the ground just behind the object, which the depth
  // camera sees and the colour camera beside it does not, took the object's colour from the
  // first frame (about 700 mm^2 in the main job's scans) until texturing tested what each
  // frame's colour camera sees.
  ASSERT_TRUE(report.texture.valid);
  EXPECT_LT(report.texture.groundObjectColourMm2, 100.0);
  EXPECT_TRUE(QFileInfo(options.out + "/summary.txt").isFile());
}

}  // namespace
