/*
 * Tests ReportMail in two parts. composeText lays out the report text. loadAccount takes the SMTP
 * host, user and support address from a Configure and takes the password from a secret file in the
 * settings folder, falling back to an environment variable. The secret file wins over the
 * environment, but only if it is the running user's own private regular file; a refused file is
 * logged with its reason, and the environment is used instead. Every case also checks the captured
 * log, which must never contain either password. The elevated case swaps UserHome's system calls
 * so the process, running as root, acts for another uid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"
#include "app/core/UserHome.h"
#include "support/dialogs/ReportMail.h"
#include "support/dialogs/tests/DialogTestSupport.h"

namespace {

// The description replaces the greeting unless it is empty; a blank-only "   " still counts as a
// description. Then come Email, Title, a fixed Model line and a Descrition line that repeats the
// title, not the description.
TEST(ReportMail, TextLayout) {
  const QString greeting = "Hi, \nThis is a report bug email!";
  EXPECT_EQ(ReportMail::composeText("a@b.cd", "abc", "", greeting),
            "Hi, \nThis is a report bug email!\nEmail:a@b.cd\nTitle:abc\nModel:Orvane Win\nDescrition :abc");
  EXPECT_EQ(ReportMail::composeText("a@b.cd", "T", "It crashed.\nTwice.", greeting),
            "It crashed.\nTwice.\nEmail:a@b.cd\nTitle:T\nModel:Orvane Win\nDescrition :T");
  EXPECT_EQ(ReportMail::composeText("a@b.cd", "T", "   ", greeting),
            "   \nEmail:a@b.cd\nTitle:T\nModel:Orvane Win\nDescrition :T");
}

class ReportAccountTest : public dialog_testing::DialogFixture {
 protected:
  // The settings text and the unset password variable are both in place before the base SetUp
  // runs, so anything that setup reads already sees them.
  void SetUp() override {
    settingsXml_ =
        "<config><reportSmtpHost>smtp.example.com</reportSmtpHost><reportSmtpUser>bot@example.com</reportSmtpUser>"
        "<reportSupportAddress>help@example.com</reportSupportAddress></config>";
    // The password variable is cleared so one set in the runner's environment cannot supply a
    // password to any case.
    qunsetenv(ReportMail::kPasswordVariable);
    DialogFixture::SetUp();
  }
  void TearDown() override {
    // Cleared again so a value a case put in the environment does not reach later tests.
    qunsetenv(ReportMail::kPasswordVariable);
    DialogFixture::TearDown();
  }
  // ASSERT inside this helper leaves only the helper, not the calling test, but the failure is
  // still recorded.
  void writeSecret(const QByteArray& text, QFileDevice::Permissions permissions) {
    const QString path = AppPaths::settingsFolder() + "/" + ReportMail::kSecretFile;
    ASSERT_TRUE(app_testing::WriteText(path, text));
    ASSERT_TRUE(QFile::setPermissions(path, permissions));
  }
};

TEST_F(ReportAccountTest, PasswordFromAPrivateFileOrTheEnvironment) {
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  struct Case {
    const char* name;
    bool file;
    QFileDevice::Permissions permissions;
    const char* environment;
    QString expected;
  };
  // The last three rows show the rule: a file readable by the group or by others is refused and
  // yields an empty password, and then the environment's value is used if one is set.
  const Case cases[] = {
      {"none", false, {}, nullptr, ""},
      {"environment", false, {}, "env-secret", "env-secret"},
      {"file 0600", true, owner, nullptr, "file-secret"},
      {"file 0400", true, QFileDevice::ReadOwner, nullptr, "file-secret"},
      {"file before environment", true, owner, "env-secret", "file-secret"},
      {"file readable by others", true, owner | QFileDevice::ReadOther, nullptr, ""},
      {"file readable by the group", true, owner | QFileDevice::ReadGroup, nullptr, ""},
      {"group file, environment set", true, owner | QFileDevice::ReadGroup, "env-secret", "env-secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file is removed first, so rows without a file really have none.
    QFile::remove(AppPaths::settingsFolder() + "/" + ReportMail::kSecretFile);
    if (c.file) writeSecret("file-secret\n", c.permissions);
    if (c.environment)
      qputenv(ReportMail::kPasswordVariable, c.environment);
    else
      qunsetenv(ReportMail::kPasswordVariable);
    // The log is cleared so the message checks below see only this case's output.
    messages_.clear();
    const ReportMail::Account account = ReportMail::loadAccount(Singleton::single.configure);
    EXPECT_EQ(account.password, c.expected);
    // Host, user and support come from settingsXml_ in every row, so completeness here follows the
    // password alone.
    EXPECT_EQ(account.complete(), !c.expected.isEmpty());
    EXPECT_EQ(account.host, "smtp.example.com");
    EXPECT_EQ(account.user, "bot@example.com");
    EXPECT_EQ(account.support, "help@example.com");
    // The "not configured" message appears exactly when no password was found.
    EXPECT_EQ(messages_.contains("report mail is not configured"), c.expected.isEmpty());
    EXPECT_FALSE(messages_.contains("file-secret") || messages_.contains("env-secret"));
  }
}

// Only the user's own private regular file is read, checked on what was opened: a link, a FIFO
// (which would block the open), a folder or another user's file is refused with its reason, and
// the environment's password is used instead. Only the first line, within 4 KiB, is the password.
TEST_F(ReportAccountTest, SecretFileMustBeTheUsersOwnPrivateRegularFile) {
  const QString folder = AppPaths::settingsFolder();
  const QString path = folder + "/" + ReportMail::kSecretFile;
  const QString target = folder + "/elsewhere.secret";
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  struct Case {
    const char* name;
    std::function<void()> make;
    bool needsRoot;   // giving a file to another user
    QString expected;  // without the environment's password
    const char* reason;
  };
  // ReadOwner plus WriteOwner gives mode 0600, the one mode the accepted rows use.
  const auto privateFile = [&](const QString& at, const QByteArray& text) {
    ASSERT_TRUE(app_testing::WriteText(at, text));
    ASSERT_TRUE(QFile::setPermissions(at, owner));
  };
  const Case cases[] = {
      {"link to a private file",
       [&] {
         privateFile(target, "file-secret\n");
         // The link's target is itself a private file, yet the link at the secret's name is
         // refused.
         ASSERT_TRUE(QFile::link(target, path));
       },
       false, "", "is a symbolic link"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, false, "",
       "not a regular file"},
      {"folder", [&] { ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0); }, false, "",
       "not a regular file"},
      {"another user's file",
       [&] {
         privateFile(path, "file-secret\n");
         ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
       },
       true, "", "belongs to another user"},
      {"mode 0700",
       [&] {
         privateFile(path, "file-secret\n");
         // Adding owner execute makes the mode 0700, which is refused for not being exactly 0600.
         ASSERT_TRUE(QFile::setPermissions(path, owner | QFileDevice::ExeOwner));
       },
       false, "", "needs mode 0600"},
      {"first line over 4 KiB", [&] { privateFile(path, QByteArray(5000, 'a')); }, false, "", "longer than 4096 bytes"},
      {"long file, short first line",
       [&] { privateFile(path, "file-secret\r\n" + QByteArray(100000, 'b')); }, false, "file-secret", nullptr},
      {"no line end", [&] { privateFile(path, "file-secret"); }, false, "file-secret", nullptr},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::getuid() != 0) {
      std::printf("skipped \"%s\": only root can give a file to another user\n", c.name);
      continue;
    }
    // Each row runs twice. With the environment set, a refused file must fall back to
    // "env-secret", while an accepted file must still win over it.
    for (const bool environment : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (environment ? ", environment set" : ""));
      ::unlink(QFile::encodeName(path).constData());
      ::rmdir(QFile::encodeName(path).constData());
      // The link target from the first row is removed too, so every row starts from an empty name.
      QFile::remove(target);
      c.make();
      if (environment)
        qputenv(ReportMail::kPasswordVariable, "env-secret");
      else
        qunsetenv(ReportMail::kPasswordVariable);
      messages_.clear();
      const ReportMail::Account account = ReportMail::loadAccount(Singleton::single.configure);
      // For example, the FIFO row expects "" without the environment and "env-secret" with it. The
      // "no line end" row expects "file-secret" both times.
      EXPECT_EQ(account.password.toStdString(), (c.reason ? (environment ? "env-secret" : "") : c.expected).toStdString());
      if (c.reason) {
        const QString log = messages_.lines().join("\n");
        // Every refusal is logged as "<secret file> ignored: " followed by its reason.
        EXPECT_TRUE(log.contains(QString(ReportMail::kSecretFile) + " ignored: ")) << qPrintable(log);
        EXPECT_TRUE(log.contains(c.reason)) << qPrintable(log);
      }
      // "aaaa" checks that the overlong first line's bytes never reach the log either.
      EXPECT_FALSE(messages_.contains("file-secret") || messages_.contains("env-secret") || messages_.contains("aaaa"));
    }
  }
  ::unlink(QFile::encodeName(path).constData());
  ::rmdir(QFile::encodeName(path).constData());
}

// Even with an environment password, the shipped config.xml yields an incomplete account, because
// its host, user and support settings are empty.
TEST_F(ReportAccountTest, ShippedSettingsAreEmpty) {
  // The bundle's config.xml names the three settings and leaves them empty.
  QFile shipped(QString(ORVANE_SOURCE_DIR) + "/app/resources/config.xml");
  ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
  const QByteArray xml = shipped.readAll();
  for (const char* name : {ReportMail::kHostSetting, ReportMail::kUserSetting, ReportMail::kSupportSetting})
    EXPECT_TRUE(xml.contains("<" + QByteArray(name) + "></" + QByteArray(name) + ">")) << name;
  // The shipped text is written where Configure reads its file, and init reloads it, so
  // loadAccount sees exactly what the bundle ships.
  ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), xml));
  Singleton::single.configure.init();
  qputenv(ReportMail::kPasswordVariable, "env-secret");
  EXPECT_FALSE(ReportMail::loadAccount(Singleton::single.configure).complete());
}

}  // namespace

namespace {

// Run elevated (root, for the user PKEXEC_UID names) the secret must be the invoking user's, in
// that user's settings folder: compared with root, the user's own private file was refused and
// a file of root's there would have passed.
TEST(ReportMailElevated, TheSecretMustBeTheInvokingUsersNotRoots) {
  if (::getuid() != 0) GTEST_SKIP() << "only root can run elevated for another user";
  QTemporaryDir dir;
  const QString userHome = dir.path() + "/ann";
  UserHome::System system = UserHome::System::real();
  // Only PKEXEC_UID is faked, as 65534. Every other name still reads the real environment.
  system.environment = [](const char* name) {
    return QByteArray(name) == "PKEXEC_UID" ? QByteArray("65534") : qgetenv(name);
  };
  // Only uid 65534 resolves, to the temporary home with group 65534. Any other uid is unknown.
  system.lookUpUser = [userHome](uid_t user, QString* home, gid_t* group) {
    if (user != 65534) return false;
    *home = userHome;
    *group = 65534;
    return true;
  };
  // The stubbed changeOwner reports success without changing any owner.
  system.changeOwner = [](int, const QString&, uid_t, gid_t) { return true; };
  const UserHome home(system);
  ASSERT_TRUE(home.actsForInvokingUser());
  ASSERT_TRUE(app_testing::WriteText(AppPaths::configFilePath(userHome),
                                     "<config><reportSmtpHost>smtp.example.com</reportSmtpHost>"
                                     "<reportSmtpUser>bot@example.com</reportSmtpUser>"
                                     "<reportSupportAddress>help@example.com</reportSupportAddress></config>"));
  // The second path is a file under the temporary folder that nothing writes.
  Configure settings(home, dir.path() + "/none.xml");
  settings.init();
  // With the environment password unset, the file alone decides each case.
  qunsetenv(ReportMail::kPasswordVariable);
  // The secret is looked for in the invoking user's settings folder, not root's.
  const QByteArray secret = QFile::encodeName(AppPaths::settingsFolder(userHome) + "/" + ReportMail::kSecretFile);
  struct Case {
    const char* owner;
    uid_t user;
    const char* expected;
  };
  for (const Case& c : {Case{"the invoking user", 65534, "file-secret"}, Case{"root", 0, ""}}) {
    SCOPED_TRACE(c.owner);
    ::unlink(secret.constData());
    ASSERT_TRUE(app_testing::WriteText(QFile::decodeName(secret), "file-secret\n"));
    ASSERT_EQ(::chmod(secret.constData(), 0600), 0);
    // The file is the same and its mode is 0600 in both rows. Only the owner changes: the invoking
    // user's file is accepted, and root's is refused even though the process runs as root.
    ASSERT_EQ(::chown(secret.constData(), c.user, c.user), 0);
    EXPECT_EQ(ReportMail::loadAccount(settings).password.toStdString(), c.expected);
  }
}

}  // namespace
