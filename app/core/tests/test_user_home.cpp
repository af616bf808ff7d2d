#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <utility>
#include <vector>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"
#include "app/core/UserHome.h"
#include "app/core/tests/AppTestSupport.h"

using app_testing::WriteText;

namespace {

// A system for UserHome: root or not, a PKEXEC_UID value, one known user (1000, group 100,
// home `userHome`), and a record of every ownership change.
struct FakeSystem {
  bool root = true;
  QByteArray pkexecUid = "1000";
  QString userHome = "/home/ann";
  QString ownHome = "/root";
  uid_t realUser = 0;
  std::vector<std::pair<QString, uid_t>> changes;

  UserHome::System system() {
    UserHome::System s;
    s.runningAsRoot = [this] { return root; };
    s.environment = [this](const char* name) {
      return QByteArray(name) == "PKEXEC_UID" ? pkexecUid : QByteArray();
    };
    s.lookUpUser = [this](uid_t user, QString* home, gid_t* group) {
      if (user != 1000) return false;
      *home = userHome;
      *group = 100;
      return true;
    };
    s.changeOwner = [this](const QString& path, uid_t user, gid_t group) {
      EXPECT_EQ(group, 100u);
      changes.emplace_back(path, user);
      return true;
    };
    s.ownHome = [this] { return ownHome; };
    s.realUser = [this] { return realUser; };
    return s;
  }
  QStringList changedPaths() const {
    QStringList paths;
    for (const auto& c : changes) paths << c.first;
    return paths;
  }
};

TEST(UserHome, TheInvokingUsersHomeOnlyWhenRootWithAKnownPkexecUser) {
  struct Case {
    const char* label;
    bool root;
    const char* pkexecUid;
    const char* userHome;
    const char* expected;
  };
  const Case cases[] = {
      {"pkexec for user 1000", true, "1000", "/home/ann", "/home/ann"},
      {"trailing slash in the password database", true, "1000", "/home/ann/", "/home/ann"},
      {"not root: the variable alone changes nothing", false, "1000", "/home/ann", "/root"},
      {"root without pkexec (sudo, a root login)", true, "", "/home/ann", "/root"},
      {"unknown user", true, "1001", "/home/ann", "/root"},
      {"not a number", true, "ann", "/home/ann", "/root"},
      {"negative", true, "-1", "/home/ann", "/root"},
      {"user without a home", true, "1000", "", "/root"},
      {"relative home", true, "1000", "home/ann", "/root"},
  };
  for (const Case& c : cases) {
    FakeSystem fake;
    fake.root = c.root;
    fake.pkexecUid = c.pkexecUid;
    fake.userHome = c.userHome;
    fake.realUser = c.root ? 0 : 1002;
    UserHome home(fake.system());
    EXPECT_EQ(home.folder(), QString(c.expected)) << c.label;
    EXPECT_EQ(home.actsForInvokingUser(), QString(c.expected) == "/home/ann") << c.label;
    // The home's user: the invoking one, else the real one (root when run as root).
    EXPECT_EQ(home.user(), QString(c.expected) == "/home/ann" ? 1000u : fake.realUser) << c.label;
    EXPECT_TRUE(home.handToUser("/home/ann/tessarydata/config/config.xml")) << c.label;
    if (QString(c.expected) != "/home/ann") { EXPECT_TRUE(fake.changes.empty()) << c.label; }
  }
}

TEST(UserHome, HandsAPathAndTheFoldersBetweenItAndTheHome) {
  FakeSystem fake;
  UserHome home(fake.system());
  // A project's new mesh: the file, the project folder and tessarydata; never the home.
  home.handToUser("/home/ann/tessarydata/projects/p1/mesh.ply");
  EXPECT_EQ(fake.changedPaths(),
            (QStringList{"/home/ann/tessarydata/projects/p1/mesh.ply",
                         "/home/ann/tessarydata/projects/p1", "/home/ann/tessarydata/projects",
                         "/home/ann/tessarydata"}));
  for (const auto& c : fake.changes) EXPECT_EQ(c.second, 1000u);

  // An export outside the home: the file only. A relative path is taken in the home.
  fake.changes.clear();
  home.handToUser("/media/usb/model.obj");
  home.handToUser("/home/annex/x.ply");  // a sibling folder is outside the home
  home.handToUser("tessarydata/data/../data/a.txt");
  EXPECT_EQ(fake.changedPaths(),
            (QStringList{"/media/usb/model.obj", "/home/annex/x.ply",
                         "/home/ann/tessarydata/data/a.txt", "/home/ann/tessarydata/data",
                         "/home/ann/tessarydata"}));
}

TEST(UserHome, AFailedChangeIsReportedButTheRestIsStillHanded) {
  FakeSystem fake;
  UserHome::System s = fake.system();
  s.changeOwner = [&fake](const QString& path, uid_t user, gid_t) {
    fake.changes.emplace_back(path, user);
    return !path.endsWith("config");
  };
  UserHome home(s);
  EXPECT_FALSE(home.handToUser("/home/ann/tessarydata/config/config.xml"));
  EXPECT_EQ(fake.changes.size(), 3u);
}

// A project folder: the folder, the folders up to the home and everything inside, hidden
// entries too; a link is handed itself, and what it leads to is not entered.
TEST(UserHome, HandsAFolderTreeWithoutFollowingLinks) {
  QTemporaryDir dir;
  const QString outside = dir.path() + "/elsewhere";
  const QString project = dir.path() + "/ann/tessarydata/202612/cup";
  ASSERT_TRUE(WriteText(outside + "/system.conf", "x"));
  ASSERT_TRUE(WriteText(project + "/cup.tzprj", "{}"));
  ASSERT_TRUE(WriteText(project + "/data/.hidden", "x"));
  ASSERT_TRUE(QDir(project).mkpath("cache"));
  ASSERT_TRUE(QFile::link(outside, project + "/linked"));
  ASSERT_TRUE(QFile::link(outside, dir.path() + "/ann/tessarydata/202612/link"));

  FakeSystem fake;
  fake.userHome = dir.path() + "/ann";
  UserHome home(fake.system());
  EXPECT_TRUE(home.handTreeToUser(project));
  QStringList changed = fake.changedPaths();
  changed.sort();
  const QString data = dir.path() + "/ann/tessarydata";
  EXPECT_EQ(changed, (QStringList{data, data + "/202612", project, project + "/cache",
                                  project + "/cup.tzprj", project + "/data",
                                  project + "/data/.hidden", project + "/linked"}));

  // A linked folder is handed as a link only; without an invoking user nothing is handed.
  fake.changes.clear();
  EXPECT_TRUE(home.handTreeToUser(data + "/202612/link"));
  EXPECT_EQ(fake.changedPaths(), (QStringList{data + "/202612/link", data + "/202612", data}));
  fake.changes.clear();
  fake.root = false;
  EXPECT_TRUE(home.handTreeToUser(project));
  EXPECT_TRUE(fake.changes.empty());
}

// The settings file is replaced whole on every save, so each save hands the new file again.
TEST(UserHome, TheSettingsStoreKeepsItsFileInTheUsersHomeAndHandsEverySave) {
  app_testing::App();
  QTemporaryDir dir;
  for (bool elevated : {true, false}) {
    FakeSystem fake;
    fake.userHome = dir.path() + "/ann";
    fake.ownHome = dir.path() + "/root";
    fake.root = elevated;
    UserHome home(fake.system());
    const QString ownersFile = AppPaths::configFilePath(elevated ? fake.userHome : fake.ownHome);
    ASSERT_TRUE(WriteText(ownersFile, "<c><hdr>1</hdr></c>"));

    Configure configure(home);
    configure.init();
    EXPECT_EQ(configure.getValue("hdr", ""), "1") << elevated;
    ASSERT_TRUE(configure.setValue("hdr", "0"));
    ASSERT_TRUE(configure.setValue("hdr", "2"));
    if (elevated) {
      const QString settings = fake.userHome + "/tessarydata/config";
      const QStringList once{settings + "/config.xml", settings, fake.userHome + "/tessarydata"};
      EXPECT_EQ(fake.changedPaths(), once + once);
    } else {
      EXPECT_TRUE(fake.changes.empty());
    }
  }
}

}  // namespace
