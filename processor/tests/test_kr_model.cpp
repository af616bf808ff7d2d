#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "geometry/foundation/SaveFile.h"
#include "processor/KrModel.h"

namespace {

// HOME is a temporary folder for the test's life.
struct HomeFixture : ::testing::Test {
  HomeFixture() : oldHome(qgetenv("HOME")) { qputenv("HOME", home.path().toUtf8()); }
  ~HomeFixture() override { qputenv("HOME", oldHome); }
  QTemporaryDir home;
  QByteArray oldHome;
};

TEST(KrModelName, ProjectNameRule) {
  struct Case {
    QString name;
    bool valid;
  };
  const Case cases[] = {
      {"cup", true},
      {QString::fromUtf8("é-ü"), true},
      {QString::fromUtf8("扫描"), true},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"", false},
      {".", false},
      {"..", false},
      {".cfg", false},
      {QString(300, 'a'), false},
      // Every file named after the project must fit in 255 bytes: "<name>_mesh_tex.ply.tmp-15".
      {QString(KrModel::kMaxProjectNameBytes, 'a'), true},
      {QString(KrModel::kMaxProjectNameBytes + 1, 'a'), false},
      {QString(250, 'a'), false},
      {QString(255, 'a'), false},
      {QString(78, QChar(0x626B)), true},   // 234 bytes in UTF-8
      {QString(79, QChar(0x626B)), false},  // 237 bytes
      {QString(86, QChar(0x626B)), false},  // 258 bytes
      {"a\tb", false},
      {QString("a") + QChar(0) + "b", false},
      {QString("a") + QChar(0x85) + "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KrModel::IsValidProjectName(c.name), c.valid) << c.name.toStdString();
  }
}

// The longest name's longest file saves even through the last of its temporaries: a name
// that fitted the file alone failed on its temporary's name (too long) and left no mesh.
TEST(KrModelName, TheLongestNamesTexturedMeshSavesThroughItsLastTemporary) {
  QTemporaryDir folder;
  const std::string path = folder.path().toStdString() + "/" +
                           std::string(KrModel::kMaxProjectNameBytes, 'a') + "_mesh_tex.ply";
  // Folders at the first fifteen temporaries' names leave the save the sixteenth.
  for (int slot = 0; slot < 15; ++slot)
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path + ".tmp-" + std::to_string(slot))));
  RIR::SaveFile save(path);
  ASSERT_TRUE(save.IsOpen()) << save.ErrorText();
  EXPECT_EQ(save.TempName(), path + ".tmp-15");
  save.Stream() << "ply\n";
  EXPECT_TRUE(save.Commit()) << save.ErrorText();
  EXPECT_TRUE(QFileInfo(QString::fromStdString(path)).isFile());
}

TEST_F(HomeFixture, FolderOfTheCreationMonth) {
  KrModel model("cup", true, QDate(2024, 3, 17));
  EXPECT_EQ(model.folder, QDir::cleanPath(home.path()) + "/tessarydata/202403/cup");
  EXPECT_TRUE(model.folderReady());
  EXPECT_TRUE(QFileInfo(model.folder).isDir());
  EXPECT_EQ(model.name, "cup");
  EXPECT_EQ(model.cloudFileName, "fuse.ply");
  EXPECT_EQ(model.meshFileName, "fuse_mesh.ply");
  EXPECT_EQ(model.width, 640);
  EXPECT_EQ(model.height, 400);

}

// One scan per project folder: a record holds its folder claimed while it lives, so a second
// record of that name is refused, in this process or another; an empty folder left behind can
// be claimed again, a folder that holds anything never (that is a project to replace first).
TEST_F(HomeFixture, AFolderIsClaimedByOneRecordAtATime) {
  const QDate created(2024, 3, 17);
  {
    KrModel first("cup", true, created);
    ASSERT_TRUE(first.folderReady());
    EXPECT_TRUE(KrModel::ProjectInUse("cup", created));
    EXPECT_FALSE(KrModel::ProjectExists("cup", created));  // nothing in it yet
    KrModel second("cup", true, created);
    EXPECT_FALSE(second.folderReady());
    EXPECT_EQ(second.folder, first.folder);

    // Another process is refused the same way, and sees the claim.
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char answer[2] = {KrModel("cup", true, created).folderReady() ? '1' : '0',
                              KrModel::ProjectInUse("cup", created) ? '1' : '0'};
      ::_exit(::write(result[1], answer, 2) == 2 ? 0 : 1);
    }
    char answer[2] = {};
    EXPECT_EQ(::read(result[0], answer, 2), 2);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(result[0]);
    ::close(result[1]);
    EXPECT_EQ(answer[0], '0');
    EXPECT_EQ(answer[1], '1');
  }
  EXPECT_FALSE(KrModel::ProjectInUse("cup", created));
  auto again = std::make_unique<KrModel>("cup", true, created);  // the empty folder left behind
  EXPECT_TRUE(again->folderReady());
  const QString folder = again->folder;
  QFile frame(folder + "/frame_000_0000.inf");
  ASSERT_TRUE(frame.open(QIODevice::WriteOnly));
  frame.close();

  // A record that ended (or a scan that crashed) leaves its frames: the name is a project now.
  again.reset();
  EXPECT_FALSE(KrModel::ProjectInUse("cup", created));
  EXPECT_TRUE(KrModel::ProjectExists("cup", created));
  EXPECT_FALSE(KrModel("cup", true, created).folderReady());
  EXPECT_TRUE(QFileInfo::exists(folder + "/frame_000_0000.inf"));
}

TEST_F(HomeFixture, FolderThatCannotBeMadeOrLeadsOut) {
  // A file where the month folder should be: nothing can be created below it.
  const QString root = home.path() + "/tessarydata";
  ASSERT_TRUE(QDir().mkpath(root));
  QFile blocker(root + "/202403");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(KrModel("cup", true, QDate(2024, 3, 1)).folderReady());

  // A month folder that is a link out of tessarydata.
  QTemporaryDir outside;
  ASSERT_TRUE(QFile::link(outside.path(), root + "/202404"));
  KrModel linked("cup", true, QDate(2024, 4, 1));
  EXPECT_FALSE(linked.folderReady());
  EXPECT_FALSE(QFileInfo::exists(outside.path() + "/cup"));

  // Bad names make nothing at all.
  KrModel bad("../../x", true, QDate(2024, 5, 1));
  EXPECT_FALSE(bad.folderReady());
  EXPECT_FALSE(QFileInfo::exists(root + "/202405"));

  // Without folder creation nothing is made.
  KrModel plain("cup", false);
  EXPECT_TRUE(plain.folder.isEmpty());
  EXPECT_FALSE(plain.folderReady());
}

// A reused name: what counts as an existing project, and what replacing it may touch. Each
// case has its own month; nothing outside the data root, and nothing through a link, is
// removed.
TEST_F(HomeFixture, ExistingProjectIsFoundAndDiscardedOnlyInsideTheDataRoot) {
  const QString root = home.path() + "/tessarydata";
  QTemporaryDir outside;
  ASSERT_TRUE(outside.isValid());
  auto write = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
  };
  struct Case {
    const char* what;
    QString name;
    std::function<bool(const QString& month, const QString& folder)> make;
    bool exists, discarded;
    QString survivor;  // a file that must still be there afterwards
  };
  const QString outsideFile = outside.path() + "/frame_0001.inf";
  const Case cases[] = {
      {"no folder", "cup", [](const QString&, const QString&) { return true; }, false, true, ""},
      {"empty folder", "cup",
       [](const QString&, const QString& folder) { return QDir().mkpath(folder); }, false, true, ""},
      {"cached frames", "cup",
       [&](const QString&, const QString& folder) {
         return write(folder + "/frame_0001.inf") && write(folder + "/cache/frame_0001.dep") &&
                write(folder + "/.hidden");
       },
       true, true, ""},
      {"folder is a link out", "cup",
       [&](const QString& month, const QString& folder) {
         return write(outsideFile) && QDir().mkpath(month) && QFile::link(outside.path(), folder);
       },
       true, false, outsideFile},
      {"a file in its place", "cup",
       [&](const QString&, const QString& folder) { return write(folder); }, true, false, ""},
      {"month links out", "cup",
       [&](const QString& month, const QString&) {
         return write(outside.path() + "/cup/frame_0002.inf") && QDir().mkpath(root) &&
                QFile::link(outside.path(), month);
       },
       true, false, outside.path() + "/cup/frame_0002.inf"},
      {"not a project name", "../cup", [](const QString&, const QString&) { return true; }, false,
       false, ""},
  };
  int monthNumber = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QDate created(2023, monthNumber++, 5);
    const QString month = root + "/" + created.toString("yyyyMM");
    const QString folder = KrModel::FolderFor(c.name, created);
    EXPECT_EQ(folder, QDir::cleanPath(month + "/" + c.name));
    ASSERT_TRUE(c.make(month, folder));
    EXPECT_EQ(KrModel::ProjectExists(c.name, created), c.exists);

    QString why;
    EXPECT_EQ(KrModel::DiscardProject(c.name, &why, created), c.discarded);
    EXPECT_EQ(why.isEmpty(), c.discarded) << why.toStdString();
    if (c.discarded) {
      EXPECT_FALSE(QFileInfo::exists(folder));
      // Nothing left beside it, not even the renamed copy.
      EXPECT_TRUE(QDir(month)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .isEmpty());
      EXPECT_FALSE(KrModel::ProjectExists(c.name, created));
      // The name starts afresh: an empty folder.
      KrModel fresh(c.name, true, created);
      EXPECT_TRUE(fresh.folderReady());
      EXPECT_TRUE(QDir(fresh.folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    } else if (c.exists) {
      EXPECT_TRUE(QFileInfo::exists(folder) || QFileInfo(folder).isSymLink());
    }
    if (!c.survivor.isEmpty()) {
      EXPECT_TRUE(QFileInfo::exists(c.survivor));
    }
  }
}

TEST(KrModelLoad, NameAndFolderFromThePath) {
  struct Case {
    QString path, name, folder;
  };
  const Case cases[] = {
      {"C:\\scans\\cup\\cup.tzprj", "cup", "C:/scans/cup"},
      {"/home/u/tessarydata/202403/vase/vase.tzprj", "vase", "/home/u/tessarydata/202403/vase"},
      {"cup.tzprj", "cup", ""},
      {"/cup.tzprj", "cup", ""},
  };
  for (const Case& c : cases) {
    KrModel model("old", false);
    EXPECT_TRUE(model.load(c.path));
    EXPECT_EQ(model.name, c.name) << c.path.toStdString();
    EXPECT_EQ(model.folder, c.folder) << c.path.toStdString();
  }
}

TEST(KrModelLoad, InitResetsFlagsAndNames) {
  KrModel model("cup", false);
  model.fused = true;
  model.meshed = true;
  model.cloudFileName = "x.ply";
  model.meshFileName = "y.ply";
  model.init();
  EXPECT_FALSE(model.fused);
  EXPECT_FALSE(model.meshed);
  EXPECT_EQ(model.cloudFileName, "fuse.ply");
  EXPECT_EQ(model.meshFileName, "fuse_mesh.ply");
}

TEST(WString2String, Utf8OfEachRange) {
  EXPECT_EQ(wstring2string(L"cup"), "cup");
  EXPECT_EQ(wstring2string(std::wstring(1, wchar_t(0xE9))), "\xC3\xA9");
  EXPECT_EQ(wstring2string(std::wstring(1, wchar_t(0x626B))), "\xE6\x89\xAB");
  EXPECT_EQ(wstring2string(std::wstring(1, wchar_t(0x1F600))), "\xF0\x9F\x98\x80");
  EXPECT_EQ(wstring2string(std::wstring(1, wchar_t(0x110000))), "?");
  EXPECT_EQ(wstring2string(std::wstring{L'a', wchar_t(0x7FFFFFFF), L'b'}), "a?b");
}

}  // namespace
