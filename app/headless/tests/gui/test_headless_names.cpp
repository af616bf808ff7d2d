#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// A short textured scan of the object profile by the command, with a project name and a home
// folder a user may well have: letters beyond ASCII and beyond GB2312. The project folder, its
// records and every export must land under those names (the scan was refused for want of a
// Pl.bin while the scan layer was handed other bytes than Qt named the folder with). In a
// child process, since the scan processor starts once per process.
TEST(HeadlessScan, NonAsciiProjectNameAndHomeScanToExports) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString home = work.path() + QString::fromUtf8("/homé");
  const QString name = QString::fromUtf8("Größe-扫描");
  const QString out = home + "/" + name + "-export";
  ASSERT_TRUE(QDir().mkpath(home));

  QProcess scan;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("TZSIM_CONFIG", "");
  scan.setProcessEnvironment(env);
  scan.setWorkingDirectory(home);
  scan.start(ORVANE_SCAN_BINARY, {"--name", name, "--frames", "8", "--out", out});
  ASSERT_TRUE(scan.waitForFinished(600000));
  const QString summary = QString::fromUtf8(scan.readAllStandardOutput());
  std::fputs(summary.toUtf8().constData(), stdout);
  EXPECT_EQ(scan.exitCode(), 0) << scan.readAllStandardError().right(4000).toStdString();
  EXPECT_TRUE(summary.contains("Orvane headless scan: OK"));

  // The project: its file and the scanner's records in a folder of that name under the home.
  QString projectFile;
  for (QDirIterator it(home, {name + ".tzprj"}, QDir::Files, QDirIterator::Subdirectories);
       it.hasNext();)
    projectFile = it.next();
  ASSERT_FALSE(projectFile.isEmpty()) << summary.toStdString();
  const QDir project = QFileInfo(projectFile).dir();
  EXPECT_EQ(project.dirName(), name);
  EXPECT_TRUE(project.exists("Pl.bin"));
  EXPECT_GT(QFileInfo(project.absoluteFilePath("fuse.ply")).size(), 0);

  // The exports, the textured OBJ with its material and image beside it.
  const QDir exports(out);
  EXPECT_TRUE(exports.exists("summary.txt"));
  EXPECT_GT(QFileInfo(exports.absoluteFilePath("scan.ply")).size(), 0);
  const QStringList objs = exports.entryList({"scan_mesh*.obj"});
  ASSERT_FALSE(objs.isEmpty()) << exports.entryList().join(" ").toStdString();
  const QString base = objs.front().left(objs.front().size() - 4);
  EXPECT_GT(QFileInfo(exports.absoluteFilePath(base + ".mtl")).size(), 0);
  EXPECT_GT(QFileInfo(exports.absoluteFilePath(base + ".jpg")).size(), 0);
  EXPECT_FALSE(exports.entryList({"scan_mesh*.stl"}).isEmpty());
}

}  // namespace
