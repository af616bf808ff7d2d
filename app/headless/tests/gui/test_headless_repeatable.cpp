#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>

#include "app/headless/HeadlessScan.h"
#include "app/headless/tests/gui/ScanProcess.h"

namespace {

// Every file below a folder by its path within it, with its bytes.
std::map<QString, QByteArray> FilesBelow(const QString& folder) {
  std::map<QString, QByteArray> files;
  const QDir root(folder);
  for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
       it.hasNext();) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly)) files[root.relativeFilePath(f.fileName())] = f.readAll();
  }
  return files;
}

// The names of the files whose bytes differ, or that only one side has.
QStringList Differing(const std::map<QString, QByteArray>& a,
                      const std::map<QString, QByteArray>& b) {
  QStringList out;
  for (const auto& [name, bytes] : a) {
    const auto it = b.find(name);
    if (it == b.end() || it->second != bytes) out << name;
  }
  for (const auto& entry : b)
    if (a.count(entry.first) == 0) out << entry.first;
  return out;
}

// The main job's profile, whose scanner moves on as the scan takes its frames, scanned twice
// by the command: the scan goes in step with the scanner, so both runs register the same
// frames with the same poses (the project's frame cache: depth, colour, pose records) and
// export the same cloud and mesh, byte for byte. Frames handed over while a filled fusion had
// stopped registering, stamps of arrival, a view's noise and the pairing of its colour, and
// the frames taken past the count asked all depended on when threads ran: two runs differed.
// Untextured to keep it short; the cloud's and the mesh's colours come from the colour frames
// paired with the depth frames. In child processes, since the scan processor starts once per
// process.
TEST(HeadlessScan, TakenPacedScanGivesTheSameFramesPosesAndMeshRunAfterRun) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  std::map<QString, QByteArray> exports[2], frames[2];
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const QString home = work.path() + "/run" + QString::number(run);
    ASSERT_TRUE(QDir().mkpath(home));
    const ScanRun scan = RunScan(home, {"--name", "same", "--frames", "12", "--no-texture"});
    ASSERT_TRUE(scan.finished);
    const QString& output = scan.output;
    ASSERT_TRUE(scan.exitCode == kExitPassed || scan.exitCode == kExitBelowGates)
        << scan.exitCode << ": " << scan.errors.right(4000).toStdString();
    EXPECT_TRUE(output.contains(", registered 12, ")) << output.toStdString();
    // The scan waited for each registration: no colour stall is told for it.
    EXPECT_FALSE(output.contains("no colour frame paired")) << output.toStdString();
    exports[run] = FilesBelow(home + "/scan-output");
    exports[run].erase("summary.txt");  // names the run's folders and times
    QDirIterator project(home + "/tessarydata", {"same.tzprj"}, QDir::Files,
                         QDirIterator::Subdirectories);
    ASSERT_TRUE(project.hasNext());
    frames[run] = FilesBelow(QFileInfo(project.next()).absolutePath() + "/cache");
  }
  ASSERT_EQ(exports[0].count("scan.ply"), 1u);
  ASSERT_EQ(exports[0].count("scan_mesh_rgb.ply"), 1u);
  const QStringList exportsDiffer = Differing(exports[0], exports[1]);
  EXPECT_TRUE(exportsDiffer.isEmpty()) << exportsDiffer.join(", ").toStdString();
  EXPECT_GE(frames[0].size(), 3u * 6);  // every other frame kept: depth, colour and pose
  const QStringList framesDiffer = Differing(frames[0], frames[1]);
  EXPECT_TRUE(framesDiffer.isEmpty()) << framesDiffer.join(", ").toStdString();
}

}  // namespace
