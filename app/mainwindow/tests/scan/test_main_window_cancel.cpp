#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <map>
#include <string>

#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/scan/UiScan.h"
#include "app/scanview/TavView.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "ui_TavViewUIClass.h"

namespace {

using uiscan::UiScan;

// Every file under the project folder by relative path, with a digest of its bytes. Left out:
// the preview image, which the processor captures anew on every change of state, and the logs.
using Files = std::map<std::string, QByteArray>;

Files projectFiles(const QDir& project) {
  Files files;
  QDirIterator it(project.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const std::string relative = project.relativeFilePath(path).toStdString();
    if (relative == "preview.jpg" || QString::fromStdString(relative).endsWith(".log")) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      files[relative] = "unreadable";
      continue;
    }
    files[relative] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
  }
  return files;
}

// The files added, removed or changed from `before` to `after`, one a line.
std::string changes(const Files& before, const Files& after) {
  std::string out;
  for (const auto& [name, digest] : after) {
    auto it = before.find(name);
    if (it == before.end())
      out += "added " + name + "\n";
    else if (it->second != digest)
      out += "changed " + name + "\n";
  }
  for (const auto& [name, digest] : before)
    if (!after.count(name)) out += "removed " + name + "\n";
  return out;
}

// The status bar's Cancel shows while the mesh step runs; pressing it brings the fused state
// back within 2 s: the fusion's message and buttons, the control hidden, and every project file
// as the fusion left it.
TEST(MainWindowCancel, CancelDuringMeshingRestoresTheFusedProjectWithinTwoSeconds) {
  UiScan scan;
  QString why;
  ASSERT_TRUE(scan.scanAndFuse("cancelling", 30, &why)) << why.toStdString();
  const QDir project(scan.model()->folder);

  QPushButton* cancel = scan.window().cancelControl();
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(cancel->isVisible()) << "no step runs after the fusion";
  const Files before = projectFiles(project);
  ASSERT_TRUE(before.count("cancelling.tzprj"));

  ASSERT_TRUE(scan.mesh(true, &why)) << why.toStdString();
  ASSERT_TRUE(UiScan::pumpUntil(
      [&] { return scan.processorStatus() == KrProcessor::kMeshing && cancel->isVisible(); },
      60000))
      << "status " << scan.processorStatus() << ", Cancel shown " << cancel->isVisible();
  // Well inside the step.
  UiScan::pumpUntil([] { return false; }, 1500);
  ASSERT_EQ(scan.processorStatus(), KrProcessor::kMeshing) << "the mesh step ended too soon";
  EXPECT_FALSE(scan.view().form()->btnMesh->isEnabled());

  QElapsedTimer cancelling;
  cancelling.start();
  cancel->click();
  EXPECT_FALSE(cancel->isVisible());
  ASSERT_TRUE(scan.waitForMessage(uiscan::kFusingCompleted, 60, &why)) << why.toStdString();
  ASSERT_TRUE(UiScan::pumpUntil(
      [&] { return scan.processorStatus() == KrProcessor::kFused && !scan.view().isBusy(); },
      60000));
  const qint64 ms = cancelling.elapsed();
  EXPECT_LT(ms, 2000) << "cancelling took " << ms << " ms";
  std::printf("cancelling the mesh step took %lld ms\n", static_cast<long long>(ms));

  // The view offers what it offered after the fusion.
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_TRUE(scan.view().form()->btnMesh->isEnabled());
  EXPECT_TRUE(scan.view().form()->btnOptimize->isEnabled());
  EXPECT_FALSE(scan.model()->meshed.load());
  EXPECT_EQ(changes(before, projectFiles(project)), "");
}

}  // namespace
