#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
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

struct ScanRun {
  int exitCode = -1;
  QString output;
  double seconds = 0;
};

ScanRun RunScan(const QString& home, const QStringList& args) {
  QProcess scan;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  env.insert("TZSIM_CONFIG", "");
  scan.setProcessEnvironment(env);
  scan.setWorkingDirectory(home);
  QElapsedTimer timer;
  timer.start();
  scan.start(ORVANE_SCAN_BINARY, args);
  ScanRun run;
  if (!scan.waitForFinished(600000)) return run;
  run.seconds = timer.elapsed() / 1000.0;
  run.exitCode = scan.exitCode();
  run.output = QString::fromUtf8(scan.readAllStandardOutput());
  std::fputs(run.output.toUtf8().constData(), stdout);
  return run;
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

// A second scan under a used name never merges the first one's cached frames (it gave two
// copies of the object side by side and reported OK): without --replace it is refused before
// the scan, with a word on what to do and the first run's summary kept; with --replace the
// project holds the new scan's frames alone. Short untextured scans.
TEST(HeadlessScan, AReusedNameIsRefusedOrReplacedNeverMerged) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString home = work.path();
  const QString out = home + "/exports";
  const QStringList common{"--name", "twice", "--frames", "6", "--no-texture", "--out", out};

  const ScanRun first = RunScan(home, common);
  ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
  // The console hears of the scan and the mesh step while they run.
  EXPECT_TRUE(first.output.contains("scan: started")) << first.output.toStdString();
  EXPECT_TRUE(first.output.contains("mesh: started")) << first.output.toStdString();
  const QStringList firstFrames = FrameRecords(home, "twice");
  ASSERT_FALSE(firstFrames.isEmpty());
  // A mark of the first project: a replaced project keeps nothing of it.
  const QString mark = QFileInfo(firstFrames.front()).absolutePath() + "/first-run.mark";
  {
    QFile f(mark);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QFile summaryFile(out + "/summary.txt");
  ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
  const QByteArray firstSummary = summaryFile.readAll();
  summaryFile.close();

  const ScanRun refused = RunScan(home, common);
  EXPECT_NE(refused.exitCode, 0) << refused.output.toStdString();
  EXPECT_TRUE(refused.output.contains("\"twice\" already exists")) << refused.output.toStdString();
  EXPECT_TRUE(refused.output.contains("--replace"));
  EXPECT_FALSE(refused.output.contains("scan: started"));  // refused before the scan
  EXPECT_EQ(FrameRecords(home, "twice"), firstFrames);
  ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(summaryFile.readAll(), firstSummary);
  summaryFile.close();

  const ScanRun replaced = RunScan(home, common + QStringList{"--replace"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.output.toStdString();
  EXPECT_TRUE(QFile::exists(QFileInfo(mark).absolutePath()));
  EXPECT_FALSE(QFile::exists(mark));
  // The new scan's frames alone: as many records as a first scan has, not both scans' sum.
  const QStringList frames = FrameRecords(home, "twice");
  EXPECT_FALSE(frames.isEmpty());
  EXPECT_LT(frames.size(), 2 * firstFrames.size()) << frames.join(" ").toStdString();
  QStringList projects;
  for (QDirIterator it(home + "/tessarydata", {"twice.tzprj"}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
       it.hasNext();)
    projects << it.next();
  EXPECT_EQ(projects.size(), 1) << projects.join(" ").toStdString();
}

}  // namespace
