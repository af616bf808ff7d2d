#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>

#include "app/Singleton.h"
#include "app/mainwindow/MainWindow.h"
#include "app/scanview/TavView.h"
#include "app/mainwindow/tests/scan/UiScan.h"
#include "app/widgets/ScriptedPrompter.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"

namespace {

using uiscan::UiScan;

// Closing the window while the mesh step runs: the exit question comes, the step is cancelled
// and the application's shut-down returns within 2 s, the project as the fusion left it.
TEST(MainWindowClose, DuringMeshingAsksCancelsAndExitsWithinTwoSeconds) {
  UiScan scan;
  QString why;
  ASSERT_TRUE(scan.scanAndFuse("closing", 30, &why)) << why.toStdString();
  const QDir project(scan.model()->folder);
  ASSERT_TRUE(scan.mesh(true, &why)) << why.toStdString();
  // Well inside the step: its progress has begun to rise.
  ASSERT_TRUE(UiScan::pumpUntil(
      [&] { return scan.processorStatus() == KrProcessor::kMeshing; }, 60000));
  UiScan::pumpUntil([] { return false; }, 1500);
  ASSERT_EQ(scan.processorStatus(), KrProcessor::kMeshing) << "the mesh step ended too soon";

  const size_t promptsBefore = scan.prompter().prompts().size();
  scan.prompter().answerQuestion(QMessageBox::Yes);
  QElapsedTimer closing;
  closing.start();
  EXPECT_TRUE(scan.window().close());
  const qint64 ms = closing.elapsed();
  EXPECT_LT(ms, 2000) << "closing took " << ms << " ms";
  std::printf("closing during meshing took %lld ms\n", static_cast<long long>(ms));
  EXPECT_FALSE(Singleton::single.processor.isRunning());
  ASSERT_EQ(scan.prompter().prompts().size(), promptsBefore + 1);
  EXPECT_EQ(scan.prompter().prompts().back().text.trimmed(), "Make sure to exit?");

  // Nothing of the mesh reached the project.
  QFile file(project.absoluteFilePath("closing.tzprj"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject items = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(items.value("ptc").toString(), "fuse.ply");
  EXPECT_FALSE(items.contains("mesh"));
  EXPECT_TRUE(project.entryList({"fuse_mesh*"}, QDir::Files).isEmpty())
      << project.entryList().join(" ").toStdString();
}

}  // namespace
