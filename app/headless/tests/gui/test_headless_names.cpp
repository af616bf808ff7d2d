#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/headless/HeadlessScan.h"
#include "app/headless/tests/gui/ScanProcess.h"

namespace {

// A short scan runs to its exports whatever its figures: its status and the summary's first
// line say whether they hold the main job's gates, and the summary is the last thing printed
// (an engine's closing log line came after it).
void ExpectRanToItsExports(const ScanRun& run) {
  EXPECT_TRUE(run.exitCode == kExitPassed || run.exitCode == kExitBelowGates)
      << run.exitCode << ": " << run.errors.right(4000).toStdString();
  EXPECT_EQ(run.output.contains("Orvane headless scan: OK\n"), run.exitCode == kExitPassed);
  EXPECT_EQ(run.output.contains("Orvane headless scan: BELOW THE GATES\n"),
            run.exitCode == kExitBelowGates);
  const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.back().startsWith("peak memory: ")) << lines.back().toStdString();
}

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

  const ScanRun run = RunScan(home, {"--name", name, "--frames", "8", "--out", out});
  ASSERT_TRUE(run.finished);
  const QString& summary = run.output;
  ExpectRanToItsExports(run);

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

// The cached frame records of every project folder named `name` under the home.
QStringList FrameRecords(const QString& home, const QString& name) {
  QStringList out;
  for (QDirIterator it(home + "/tessarydata", {"frame_*.inf"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QString f = it.next();
    if (QFileInfo(f).dir().dirName() == name || f.contains("/" + name + "/")) out << f;
  }
  return out;
}

// A scan under a used name never merges the old project's cached frames (it gave two copies
// of the object side by side and reported OK): without --replace it is refused before the
// scan, with a word on what to do and the older summary kept; with --replace the old project
// goes whole and the new scan starts alone. The old project is a stand-in folder, so only one
// short untextured scan runs.
TEST(HeadlessScan, AReusedNameIsRefusedOrReplacedNeverMerged) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString home = work.path();
  const QString out = home + "/exports";
  const QString old = home + "/tessarydata/" + QDate::currentDate().toString("yyyyMM") + "/twice";
  auto write = [](const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  };
  ASSERT_TRUE(write(old + "/twice.tzprj", "old project"));
  ASSERT_TRUE(write(old + "/frame_0900.inf", "old frame"));
  ASSERT_TRUE(write(out + "/summary.txt", "older summary"));
  auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QStringList args{"--name", "twice", "--frames", "6", "--no-texture", "--out", out};

  const ScanRun refused = RunScan(home, args);
  EXPECT_NE(refused.exitCode, 0) << refused.output.toStdString();
  EXPECT_TRUE(refused.output.contains("\"twice\" already exists")) << refused.output.toStdString();
  EXPECT_TRUE(refused.output.contains("--replace"));
  EXPECT_FALSE(refused.output.contains("scan: started"));  // refused before the scan
  EXPECT_EQ(read(old + "/frame_0900.inf"), "old frame");
  EXPECT_EQ(read(out + "/summary.txt"), "older summary");

  const ScanRun replaced = RunScan(home, args + QStringList{"--replace"});
  ExpectRanToItsExports(replaced);
  // The console heard of the scan and the mesh step while they ran.
  EXPECT_TRUE(replaced.output.contains("scan: started")) << replaced.output.toStdString();
  EXPECT_TRUE(replaced.output.contains("mesh: started")) << replaced.output.toStdString();
  // The new project alone, in the folder of that name: none of the old files, the new frames.
  EXPECT_FALSE(QFile::exists(old + "/frame_0900.inf"));
  EXPECT_NE(read(old + "/twice.tzprj"), "old project");
  const QStringList frames = FrameRecords(home, "twice");
  EXPECT_FALSE(frames.isEmpty());
  for (const QString& f : frames) EXPECT_TRUE(f.startsWith(old + "/")) << f.toStdString();
  const QStringList month = QDir(old + "/..").entryList(QDir::AllEntries | QDir::Hidden |
                                                        QDir::NoDotAndDotDot);
  EXPECT_EQ(month, QStringList{"twice"});  // no copy of the old project left beside it
  EXPECT_TRUE(replaced.output.endsWith(QString::fromUtf8(read(out + "/summary.txt"))));
}

}  // namespace
