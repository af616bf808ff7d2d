// The main job's checks before it scans: each refusal comes before anything starts (the only
// step is the checks), leaves an older summary and an older project as they were, and says
// what to do. In-process: a refused run starts no scanner and no scan processor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "app/headless/HeadlessScan.h"
#include "processor/KrModel.h"

namespace {

class HeadlessChecks : public ::testing::Test {
 protected:
  HeadlessChecks() : oldHome_(qgetenv("HOME")) { qputenv("HOME", home_.path().toUtf8()); }
  ~HeadlessChecks() override { qputenv("HOME", oldHome_); }

  static bool write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
  }
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString work(const QString& rel) const { return work_.path() + "/" + rel; }

  QTemporaryDir home_, work_;
  QByteArray oldHome_;
};

TEST_F(HeadlessChecks, RefusalsComeBeforeAnythingStartsAndKeepOldResults) {
  const QString cached = KrModel::FolderFor("cup") + "/frame_0001.inf";
  ASSERT_TRUE(write(cached, "old frame"));
  const QString out = work("out");
  ASSERT_TRUE(write(out + "/summary.txt", "older summary"));
  ASSERT_TRUE(write(work("a-file"), "x"));
  // A scan in progress holds its folder (still empty) claimed.
  const KrModel busy("busy", true);
  ASSERT_TRUE(busy.folderReady());

  struct Case {
    const char* what;
    std::function<void(HeadlessOptions&)> set;
    const char* failedStep;
    QStringList said;  // words the failure must hold
  };
  const Case cases[] = {
      {"reused name", [](HeadlessOptions&) {}, "checks", {"\"cup\" already exists", "--replace"}},
      {"name out of the data folder", [](HeadlessOptions& o) { o.name = "../cup"; }, "checks",
       {"not a valid project name"}},
      // "<name>.tzprj" of a 250-byte name cannot be made: the project could never be opened.
      {"name too long for its files", [](HeadlessOptions& o) { o.name = QString(250, 'x'); },
       "checks", {"not a valid project name", "at most"}},
      {"name of a scan in progress", [](HeadlessOptions& o) { o.name = "busy"; }, "checks",
       {"\"busy\" in ", "in use by another scan"}},
      {"replacing a scan in progress",
       [](HeadlessOptions& o) {
         o.name = "busy";
         o.replace = true;
       },
       "checks", {"in use by another scan"}},
      {"output is a file", [&](HeadlessOptions& o) { o.out = work("a-file"); }, "checks",
       {"output folder", "a-file is not a folder"}},
      {"output below a file", [&](HeadlessOptions& o) { o.out = work("a-file/sub/out"); }, "checks",
       {"output folder", "a-file, which is not a folder"}},
      // Replacing waits until the new project can start: a run that fails before keeps it.
      {"replace, then a missing profile",
       [&](HeadlessOptions& o) {
         o.replace = true;
         o.profile = work("no-such-profile.json");
       },
       "profile", {"no-such-profile.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessOptions options;
    options.name = "cup";
    options.out = out;
    options.profile = work("no-such-profile.json");  // a run that passed the checks stops here
    c.set(options);
    const HeadlessReport report = RunHeadlessScan(options);
    EXPECT_FALSE(report.ok);
    ASSERT_FALSE(report.steps.empty());
    EXPECT_EQ(report.steps.back().name, c.failedStep);
    EXPECT_EQ(report.steps.size(), QString(c.failedStep) == "checks" ? 1u : 2u);
    EXPECT_TRUE(report.failure.startsWith(QString(c.failedStep) + ": ")) << report.failure.toStdString();
    for (const QString& word : c.said)
      EXPECT_TRUE(report.failure.contains(word)) << report.failure.toStdString();
    EXPECT_TRUE(report.summary.contains("FAILED"));
    EXPECT_FALSE(report.summary.contains("frames: delivered"));  // no scan ran
    EXPECT_EQ(read(out + "/summary.txt"), "older summary");
    EXPECT_EQ(read(cached), "old frame");
    EXPECT_TRUE(report.files.isEmpty());
  }
  EXPECT_EQ(read(work("a-file")), "x");
}

// The output folder is made only for the exports: a run refused at its checks, or failed
// before it exported, leaves no empty folder where it was asked to write.
TEST_F(HeadlessChecks, ARunThatExportsNothingMakesNoOutputFolder) {
  ASSERT_TRUE(write(KrModel::FolderFor("cup") + "/cup.tzprj", "old project"));
  struct Case {
    const char* what;
    const char* name;
    const char* failedStep;
  };
  const Case cases[] = {
      {"reused name", "cup", "checks"},
      {"invalid name", "../cup", "checks"},
      {"missing profile", "mug", "profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessOptions options;
    options.name = c.name;
    options.out = work("new/exports");
    options.profile = work("no-such-profile.json");
    const HeadlessReport report = RunHeadlessScan(options);
    EXPECT_FALSE(report.ok);
    ASSERT_FALSE(report.steps.empty());
    EXPECT_EQ(report.steps.back().name, c.failedStep);
    EXPECT_EQ(HeadlessExitStatus(report), kExitFailed);
    EXPECT_FALSE(QFileInfo::exists(work("new"))) << "an empty output folder was left behind";
    EXPECT_EQ(QDir(work_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{})
        << "the write check left its probe behind";
  }
}

// Root writes anywhere; the check is for a user's folder they may not write to.
TEST_F(HeadlessChecks, AnOutputFolderThatTakesNoFilesIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const QString out = work("locked");
  ASSERT_TRUE(QDir().mkpath(out));
  ASSERT_TRUE(QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  HeadlessOptions options;
  options.out = out;
  const HeadlessReport report = RunHeadlessScan(options);
  QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  EXPECT_FALSE(report.ok);
  ASSERT_EQ(report.steps.size(), 1u);
  EXPECT_TRUE(report.failure.contains("cannot be written")) << report.failure.toStdString();
}

}  // namespace
