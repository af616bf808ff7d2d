#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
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

bool Write(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QByteArray Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A run in a home of its own, named `name`, exporting to <home>/scan-output; the simulated
// SDK reads the profile the options name, not one from the environment.
HeadlessOptions InHome(const QTemporaryDir& home, const char* name) {
  EXPECT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("TZSIM_CONFIG", "");
  HeadlessOptions options;
  options.name = name;
  options.out = home.path() + "/scan-output";
  return options;
}

// The main job in-process: the object profile scanned for 60 frames at 5 fps from the
// simulated scanner through the device, the processor and the engine into a real 3D view;
// the project folder, the three exports and the mesh against the object's true surface. The
// profile's orbit moves on as the scan takes frames, so a slow machine scans the same path.
TEST(HeadlessScan, ObjectProfileEndToEnd) {
  QTemporaryDir home;
  HeadlessOptions options = InHome(home, "object");
  options.frames = 60;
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

  // The mesh against the true surface, by the main job's gates.
  const ScanGates gates;
  const SurfaceAccuracy& a = report.accuracy;
  ASSERT_TRUE(a.valid);
  EXPECT_LT(a.mean, gates.areaMeanMm);
  EXPECT_LT(a.p95, gates.areaP95Mm);
  EXPECT_GE(a.coverage, gates.minCoverage);
  // By area over what the scan saw (the fused cloud was read, so closure of unseen surface is
  // told apart), and the object alone. The orbit turns round the object's centre: the half
  // orbit of 60 frames sees most of its upper half, top included (an orbit looking at the
  // turntable's middle sees under 70 % of it even all round).
  EXPECT_GE(a.closure, 0.0);
  EXPECT_LT(a.byAreaSeen.mean, gates.areaMeanMm);
  EXPECT_LT(a.byAreaSeen.p95, gates.areaP95Mm);
  EXPECT_GE(a.objectCoverage, gates.minCoverage);
  EXPECT_GE(a.objectUpperSeen, 0.75);
  // No object colour on the turntable: the ground just behind the object, which the depth
  // camera sees and the colour camera beside it does not, took the object's colour from the
  // first frame (about 700 mm^2 in the main job's scans) until texturing tested what each
  // frame's colour camera sees.
  ASSERT_TRUE(report.texture.valid);
  EXPECT_LT(report.texture.groundObjectColourMm2, gates.maxGroundObjectColourMm2);
  // The verdict is that of the gates: nothing named below them, and the summary says OK.
  EXPECT_EQ(report.shortfalls, QStringList{});
  EXPECT_EQ(HeadlessExitStatus(report), kExitPassed);
  EXPECT_TRUE(report.summary.startsWith("Orvane headless scan: OK\n"));
  EXPECT_EQ(Read(options.out + "/summary.txt"), report.summary.toUtf8());
}

// A short untextured scan into a folder that holds an earlier run's textured exports: only
// this run's files are listed and scored (an earlier textured mesh was scored in its place,
// with another vertex count and a texture score an untextured run cannot have), and a figure
// below its gate is named in the summary, which is written beside the exports the run keeps.
// A coverage gate above all of the surface puts the scan below it whatever it measures.
TEST(HeadlessScan, AScanScoresOnlyItsOwnExportsAndNamesTheFigureBelowItsGate) {
  QTemporaryDir home;
  HeadlessOptions options = InHome(home, "short");
  options.frames = 8;
  options.texture = false;
  options.gates.minCoverage = 1.5;
  ASSERT_TRUE(QDir().mkpath(options.out));
  const QByteArray earlierMesh =
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
      "0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n";
  const QStringList earlier{"scan_mesh_tex.ply", "scan_mesh_tex.jpg", "scan_notes.txt"};
  for (const QString& f : earlier) ASSERT_TRUE(Write(options.out + "/" + f, earlierMesh));
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  ASSERT_TRUE(report.ok) << report.failure.toStdString();

  // This run's files alone, the earlier ones left as they were.
  const QString mesh = Named(report.files, "scan_mesh", ".ply");
  ASSERT_TRUE(QFileInfo(mesh).isFile()) << report.files.join(" ").toStdString();
  for (const QString& f : earlier) {
    EXPECT_FALSE(report.files.contains(options.out + "/" + f)) << f.toStdString();
    EXPECT_FALSE(report.summary.contains(f)) << f.toStdString();
    EXPECT_EQ(Read(options.out + "/" + f), earlierMesh);
  }
  // The mesh scored is the one this run exported, and no texture is scored.
  std::string texturePath;
  std::unique_ptr<RIR::TriMesh> exported(
      QN::ModelParser::ImportTriMeshPly(mesh.toStdString().c_str(), &texturePath));
  ASSERT_TRUE(exported);
  ASSERT_TRUE(report.accuracy.valid);
  EXPECT_EQ(report.accuracy.vertices, exported->GetVertexCount());
  EXPECT_FALSE(report.texture.valid);
  EXPECT_FALSE(report.summary.contains("texture ("));

  // Below the gate: named, the summary written, the exports kept, a non-zero exit.
  EXPECT_EQ(HeadlessExitStatus(report), kExitBelowGates);
  EXPECT_TRUE(report.summary.startsWith("Orvane headless scan: BELOW THE GATES\n"))
      << report.summary.toStdString();
  ASSERT_FALSE(report.shortfalls.isEmpty());
  EXPECT_TRUE(std::any_of(report.shortfalls.begin(), report.shortfalls.end(), [](const QString& s) {
    return s.startsWith("coverage within 1 mm") && s.contains("gate at least 150.0 %");
  })) << report.shortfalls.join(" | ").toStdString();
  for (const QString& s : report.shortfalls)
    EXPECT_TRUE(report.summary.contains("  below: " + s + "\n")) << s.toStdString();
  EXPECT_EQ(Read(options.out + "/summary.txt"), report.summary.toUtf8());
  EXPECT_TRUE(report.files.contains(options.out + "/summary.txt"));
  EXPECT_GT(QFileInfo(options.out + "/scan.ply").size(), 0);
  EXPECT_GT(QFileInfo(mesh).size(), 0);
}

// Colour frames that never decode: the device drops each, the processor pairs no colour with
// the depth frames, and a scan with colour takes none. The failure says so, not only that no
// frame reached the engine.
TEST(HeadlessScan, AScanStalledByUndecodableColourSaysSo) {
  QTemporaryDir home;
  HeadlessOptions options = InHome(home, "colourless");
  const QString profile = home.path() + "/undecodable-colour.json";
  ASSERT_TRUE(Write(profile,
                    "{\"devices\": [{\"name\": \"usb-A5\", \"serial\": \"SIMSCANNER0010A51\","
                    " \"address\": \"usb:1\", \"scene\": \"sphere\", \"failures\": {\"corruptJpeg\": true},"
                    " \"path\": {\"kind\": \"orbit\", \"loop\": true, \"pace\": \"taken\"}}]}"));
  options.profile = profile;
  options.frames = 8;
  options.stallTimeoutSeconds = 10;
  const HeadlessReport report = RunHeadlessScan(options);
  std::fputs(report.summary.toUtf8().constData(), stdout);
  EXPECT_FALSE(report.ok);
  ASSERT_FALSE(report.steps.empty());
  EXPECT_EQ(report.steps.back().name, "scan");
  EXPECT_TRUE(report.failure.startsWith("scan: no frame reached the engine for 10 s")) << report.failure.toStdString();
  EXPECT_TRUE(report.failure.contains("no colour frame paired with the depth frames"))
      << report.failure.toStdString();
  EXPECT_TRUE(report.failure.contains("the device passed on 0 colour frames")) << report.failure.toStdString();
  EXPECT_EQ(HeadlessExitStatus(report), kExitFailed);
  EXPECT_FALSE(QFileInfo::exists(options.out));  // nothing exported, no folder made
}

}  // namespace
