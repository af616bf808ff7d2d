#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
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
    s.changeOwner = [this](int, const QString& path, uid_t user, gid_t group) {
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
    if (QString(c.expected) != "/home/ann") {
      EXPECT_TRUE(home.handToUser("/home/ann/tessarydata/config/config.xml")) << c.label;
      EXPECT_TRUE(fake.changes.empty()) << c.label;
    }
  }
}

TEST(UserHome, HandsAPathAndTheFoldersBetweenItAndTheHome) {
  QTemporaryDir dir;
  const QString ann = dir.path() + "/ann";
  ASSERT_TRUE(WriteText(ann + "/tessarydata/projects/p1/mesh.ply", "ply"));
  ASSERT_TRUE(WriteText(ann + "/tessarydata/data/a.txt", "a"));
  ASSERT_TRUE(WriteText(dir.path() + "/media/usb/model.obj", "obj"));
  ASSERT_TRUE(WriteText(dir.path() + "/annex/x.ply", "ply"));
  FakeSystem fake;
  fake.userHome = ann;
  UserHome home(fake.system());
  // A project's new mesh: the file, the project folder and tessarydata; never the home.
  EXPECT_TRUE(home.handToUser(ann + "/tessarydata/projects/p1/mesh.ply"));
  EXPECT_EQ(fake.changedPaths(),
            (QStringList{ann + "/tessarydata/projects/p1/mesh.ply", ann + "/tessarydata/projects/p1",
                         ann + "/tessarydata/projects", ann + "/tessarydata"}));
  for (const auto& c : fake.changes) EXPECT_EQ(c.second, 1000u);

  // An export outside the home: the file only. A relative path is taken in the home; the home
  // itself is never handed.
  fake.changes.clear();
  EXPECT_TRUE(home.handToUser(dir.path() + "/media/usb/model.obj"));
  EXPECT_TRUE(home.handToUser(dir.path() + "/annex/x.ply"));  // a sibling folder is outside the home
  EXPECT_TRUE(home.handToUser("tessarydata/data/../data/a.txt"));
  EXPECT_TRUE(home.handToUser(ann));
  EXPECT_EQ(fake.changedPaths(),
            (QStringList{dir.path() + "/media/usb/model.obj", dir.path() + "/annex/x.ply",
                         ann + "/tessarydata/data/a.txt", ann + "/tessarydata/data", ann + "/tessarydata"}));
}

TEST(UserHome, AFailedChangeIsReportedButTheRestIsStillHanded) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteText(dir.path() + "/ann/tessarydata/config/config.xml", "<c/>"));
  FakeSystem fake;
  fake.userHome = dir.path() + "/ann";
  UserHome::System s = fake.system();
  s.changeOwner = [&fake](int, const QString& path, uid_t user, gid_t) {
    fake.changes.emplace_back(path, user);
    return !path.endsWith("config");
  };
  UserHome home(s);
  EXPECT_FALSE(home.handToUser(fake.userHome + "/tessarydata/config/config.xml"));
  EXPECT_EQ(fake.changes.size(), 3u);
}

// A project folder: the folder, the folders up to the home and everything inside, hidden
// entries too; a link is neither handed nor entered, nor is a folder that is a link.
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
  EXPECT_FALSE(home.handTreeToUser(project));  // the link is left, and said
  QStringList changed = fake.changedPaths();
  changed.sort();
  const QString data = dir.path() + "/ann/tessarydata";
  EXPECT_EQ(changed, (QStringList{data, data + "/202612", project, project + "/cache",
                                  project + "/cup.tzprj", project + "/data",
                                  project + "/data/.hidden"}));

  // A linked folder: only the folders on its way; without an invoking user nothing is handed.
  fake.changes.clear();
  EXPECT_FALSE(home.handTreeToUser(data + "/202612/link"));
  EXPECT_EQ(fake.changedPaths(), (QStringList{data + "/202612", data}));
  fake.changes.clear();
  fake.root = false;
  EXPECT_TRUE(home.handTreeToUser(project));
  EXPECT_TRUE(fake.changes.empty());
}

// ---- Elevated for real: the tests run as root, acting for user 65534 ----

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
constexpr uid_t kStranger = 65533;
using Owner = std::pair<uid_t, gid_t>;
const Owner kRoot{0, 0};
const Owner kHanded{kUser, kGroup};

Owner OwnerOf(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return {uid_t(-1), gid_t(-1)};
  return {status.st_uid, status.st_gid};
}

// The real system acting for kUser, whose home is `home`.
UserHome ElevatedFor(const QString& home) {
  UserHome::System s = UserHome::System::real();
  s.environment = [](const char* name) {
    return QByteArray(name) == "PKEXEC_UID" ? QByteArray("65534") : QByteArray();
  };
  s.lookUpUser = [home](uid_t user, QString* folder, gid_t* group) {
    if (user != kUser) return false;
    *folder = home;
    *group = kGroup;
    return true;
  };
  return UserHome(s);
}

// Entries made under one root folder, each with its owner (root unless said).
struct Place {
  QTemporaryDir dir;
  QString at(const QString& name) const { return dir.path() + "/" + name; }
  void folder(const QString& name, Owner owner = kRoot) {
    ASSERT_TRUE(QDir().mkpath(at(name)));
    ASSERT_EQ(::lchown(QFile::encodeName(at(name)).constData(), owner.first, owner.second), 0);
  }
  void file(const QString& name, Owner owner = kRoot) {
    ASSERT_TRUE(WriteText(at(name), "x"));
    ASSERT_EQ(::lchown(QFile::encodeName(at(name)).constData(), owner.first, owner.second), 0);
  }
  void link(const QString& name, const QString& target) { ASSERT_TRUE(QFile::link(at(target), at(name))); }
  void hardLink(const QString& name, const QString& target) {
    ASSERT_EQ(::link(QFile::encodeName(at(target)).constData(), QFile::encodeName(at(name)).constData()), 0);
  }
  // Every entry under `name` and the entry itself, links not followed.
  QStringList entries(const QString& name) const {
    QStringList all{name};
    QDirIterator it(at(name), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << it.next().mid(dir.path().size() + 1);
    return all;
  }
};

// "system" stands for the system's folders outside the home ("/" or "/etc"), all root's; "ann"
// is the home. What the run made is root's. A hand-over never changes anything in "system",
// whatever lies on the way, and hands what the run made where nothing on the way is amiss.
TEST(UserHomeElevated, NothingOnTheWayLeadsAHandOverOutOfTheUsersFolders) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can change owners";
  const QString config = "ann/tessarydata/config/config.xml";
  struct Case {
    const char* label;
    std::function<void(Place&)> make;
    QString path;            // handed
    bool ok;
    QStringList handed;      // now the user's
    std::vector<std::pair<QString, Owner>> kept;  // left as they were
  };
  const Case cases[] = {
      {"the made folders and file", [&](Place& p) { p.file("ann/tessarydata/config/config.xml"); },
       config, true, {"ann/tessarydata", "ann/tessarydata/config", config}, {}},
      {"the data folder a link to a system folder",
       [&](Place& p) { p.link("ann/tessarydata", "system"); }, config, false, {}, {}},
      {"a link deeper on the way",
       [&](Place& p) {
         p.folder("ann/tessarydata");
         p.link("ann/tessarydata/config", "system/config");
       },
       config, false, {"ann/tessarydata"}, {}},
      {"a file on the way", [&](Place& p) { p.file("ann/tessarydata"); }, config, false, {},
       {{"ann/tessarydata", kRoot}}},
      {"a folder of another user on the way",
       [&](Place& p) {
         p.file(config);
         ASSERT_EQ(::lchown(QFile::encodeName(p.at("ann/tessarydata")).constData(), kStranger, 0), 0);
       },
       config, false, {}, {{"ann/tessarydata", {kStranger, 0}}, {"ann/tessarydata/config", kRoot}, {config, kRoot}}},
      {"the file a link to a system file",
       [&](Place& p) {
         p.folder("ann/tessarydata/config");
         p.link(config, "system/config/config.xml");
       },
       config, false, {"ann/tessarydata", "ann/tessarydata/config"}, {{config, kRoot}}},
      {"the file a second link of a system file",
       [&](Place& p) {
         p.folder("ann/tessarydata/config");
         p.hardLink(config, "system/config/config.xml");
       },
       config, false, {"ann/tessarydata", "ann/tessarydata/config"}, {{config, kRoot}}},
      // The user's data moved to a disk of theirs: their own link is followed to their folder.
      {"the user's link to a folder of theirs",
       [&](Place& p) {
         p.folder("disk/ann", {kUser, 0});
         p.file("disk/ann/config/config.xml");
         p.link("ann/tessarydata", "disk/ann");
       },
       config, true, {"disk/ann/config", "disk/ann/config/config.xml"},
       {{"disk/ann", {kUser, 0}}, {"ann/tessarydata", kRoot}}},
      // What existed before, the user's already, is left as it is (its group tells).
      {"a folder of the user's on the way",
       [&](Place& p) {
         p.file(config);
         ASSERT_EQ(::lchown(QFile::encodeName(p.at("ann/tessarydata")).constData(), kUser, 0), 0);
       },
       config, true, {"ann/tessarydata/config", config}, {{"ann/tessarydata", {kUser, 0}}}},
      // Outside the home only the file, wherever the export went, but through no link the
      // user can have placed: a folder of theirs swapped for a link to a system folder after
      // the export was written, so that the name given leads to a system file of that name.
      {"an export in a folder of the user's",
       [&](Place& p) {
         p.folder("media/usb", {kUser, 0});
         p.file("media/usb/model.obj");
       },
       "media/usb/model.obj", true, {"media/usb/model.obj"}, {{"media/usb", {kUser, 0}}}},
      {"an export through an administrator's link",
       [&](Place& p) {
         p.file("exports/model.obj");
         p.link("shared", "exports");
       },
       "shared/model.obj", true, {"exports/model.obj"}, {}},
      {"an export's folder swapped for a link to a system folder",
       [&](Place& p) {
         p.folder("media", {kUser, 0});
         p.file("system/model.obj");
         p.link("media/usb", "system");
       },
       "media/usb/model.obj", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Place p;
    p.folder("ann", {kUser, 0});  // its group shows it is never handed
    p.file("system/config/config.xml");
    p.file("system/tessarydata/config/config.xml");
    c.make(p);
    const QStringList system = p.entries("system");
    EXPECT_EQ(ElevatedFor(p.at("ann")).handToUser(p.at(c.path)), c.ok);
    for (const QString& name : system) EXPECT_EQ(OwnerOf(p.at(name)), kRoot) << name.toStdString();
    for (const QString& name : c.handed) EXPECT_EQ(OwnerOf(p.at(name)), kHanded) << name.toStdString();
    for (const auto& k : c.kept) EXPECT_EQ(OwnerOf(p.at(k.first)), k.second) << k.first.toStdString();
    EXPECT_EQ(OwnerOf(p.at("ann")), Owner(kUser, 0));
  }
}

// A project folder handed whole: what the run made in it, and nothing a link in it leads to,
// nor a second link of a system file, nor what lies in another user's folder there.
TEST(UserHomeElevated, AFolderTreeIsHandedWithoutLeavingIt) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can change owners";
  Place p;
  p.folder("ann", {kUser, 0});
  p.file("system/config/config.xml");
  const QString cup = "ann/tessarydata/202612/cup";
  p.file(cup + "/cup.tzprj");
  p.file(cup + "/data/.frame");
  p.link(cup + "/linked", "system");
  p.hardLink(cup + "/shadow", "system/config/config.xml");
  p.folder(cup + "/bob", {kStranger, 0});
  p.file(cup + "/bob/secret");
  p.folder(cup + "/mine", {kUser, 0});
  p.file(cup + "/mine/new.ply");
  p.link("ann/tessarydata/202612/link", "system");
  const QStringList system = p.entries("system");
  const UserHome home = ElevatedFor(p.at("ann"));

  EXPECT_FALSE(home.handTreeToUser(p.at(cup)));
  for (const QString& name : {QString("ann/tessarydata"), QString("ann/tessarydata/202612"), cup, cup + "/cup.tzprj",
                              cup + "/data", cup + "/data/.frame", cup + "/mine/new.ply"})
    EXPECT_EQ(OwnerOf(p.at(name)), kHanded) << name.toStdString();
  const std::pair<QString, Owner> kept[] = {{cup + "/linked", kRoot},
                                            {cup + "/shadow", kRoot},
                                            {cup + "/bob", {kStranger, 0}},
                                            {cup + "/bob/secret", kRoot},
                                            {cup + "/mine", {kUser, 0}}};
  for (const auto& k : kept) EXPECT_EQ(OwnerOf(p.at(k.first)), k.second) << k.first.toStdString();

  // The tree's own folder a link to a system folder: not entered.
  EXPECT_FALSE(home.handTreeToUser(p.at("ann/tessarydata/202612/link")));
  for (const QString& name : system) EXPECT_EQ(OwnerOf(p.at(name)), kRoot) << name.toStdString();
  EXPECT_EQ(OwnerOf(p.at("ann/tessarydata/202612/link")), kRoot);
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
