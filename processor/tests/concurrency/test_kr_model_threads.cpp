#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "platform/resources/ResourcesFolder.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

// HOME and the Resources folder in temporary folders for the test's life.
struct ClaimFixture : ::testing::Test {
  ClaimFixture() : oldHome(qgetenv("HOME")) {
    qputenv("HOME", home.path().toUtf8());
    Platform::SetResourcesFolderOverride(resources.path().toStdString() + "/");
  }
  ~ClaimFixture() override {
    Platform::SetResourcesFolderOverride("");
    qputenv("HOME", oldHome);
  }
  QTemporaryDir home, resources;
  QByteArray oldHome;
};

// Runs work(i) on n threads released together.
template <typename Work>
void Together(int n, Work work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < n) std::this_thread::yield();
      work(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// Records made together with one name: exactly one claims the folder, every round.
TEST_F(ClaimFixture, RecordsMadeTogetherClaimAFolderOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    const QString name = "cup" + QString::number(round);
    std::vector<std::unique_ptr<KrModel>> records(kThreads);
    Together(kThreads, [&](int i) {
      records[i] = std::make_unique<KrModel>(name, true, QDate(2024, 3, 1));
    });
    int claimed = 0;
    for (const auto& r : records) {
      claimed += r->folderReady() ? 1 : 0;
      // The month folder is named alike on every thread, the first to name one included.
      EXPECT_EQ(r->folder, KrModel::FolderFor(name, QDate(2024, 3, 1)));
      EXPECT_TRUE(r->folder.endsWith("/202403/" + name)) << r->folder.toStdString();
    }
    EXPECT_EQ(claimed, 1) << name.toStdString();
  }
}

// Two scans started together with one name: one project, the other start refused; nothing of
// the refused one reaches the project (one engine set up there, one project file).
TEST_F(ClaimFixture, TwoScansStartedTogetherMakeOneProject) {
  const QMap<QString, QString> params{{"mid", "cup"},      {"method", "0"},     {"texture", "1"},
                                      {"zmax", "8000"},    {"width", "640"},    {"height", "400"},
                                      {"ir_width", "640"}, {"ir_height", "400"},
                                      {"accuracy_type", "1"}};
  struct Scan {
    MemoryPool pool;
    RecordingView view;
    KrProcessor processor{&pool};
    std::atomic<int> engines{0};
    KrModel* model = nullptr;
  };
  std::vector<std::unique_ptr<Scan>> scans;
  for (int i = 0; i < 2; ++i) {
    auto scan = std::make_unique<Scan>();
    scan->view.ready = true;
    scan->processor.bindViewPort(&scan->view);
    scan->processor.setParameterSaver([](const QString& folder) {
      SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    });
    Scan* s = scan.get();
    scan->processor.setEngineFactory([s] {
      ++s->engines;
      return new StandInEngine;
    });
    scans.push_back(std::move(scan));
  }
  Together(2, [&](int i) { scans[i]->model = scans[i]->processor.start(params); });
  const int started = (scans[0]->model != nullptr) + (scans[1]->model != nullptr);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(scans[0]->engines + scans[1]->engines, 1);
  const Scan& winner = scans[0]->model ? *scans[0] : *scans[1];
  ASSERT_NE(winner.model, nullptr);
  EXPECT_TRUE(KrModel::ProjectInUse("cup"));
  EXPECT_EQ(QDir(winner.model->folder).entryList({"*.tzprj"}, QDir::Files).size(), 1);
}

}  // namespace
