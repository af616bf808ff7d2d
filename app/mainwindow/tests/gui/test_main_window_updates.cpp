#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QSslCertificate>
#include <QStatusBar>
#include <cstdlib>
#include <memory>

#include "app/Singleton.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/tests/gui/MainWindowTestSupport.h"
#include "app/widgets/ScriptedPrompter.h"
#include "support/HttpClient.h"
#include "support/testsupport/TestHttpServer.h"

namespace {

using mainwindow_test::ProcessEventsUntil;

const char kAtStart[] = "Find ota package, upgrade now?";
const char kDownload[] = "Find new package, download now?";
const char kUpgrade[] = "Ota package download completed, upgrade now?";
const char kQueryPath[] = "/api/ota/version/info";

// The update client keeps its packages beside the executable.
QString AppFile(const QString& name) { return QCoreApplication::applicationDirPath() + "/" + name; }

void RemovePackages() {
  for (const char* name : {"OrvaneSetup.exe", "OrvaneSetup.version", "setup.exe", "OrvaneSetup.exe.tmp",
                           "OrvaneSetup.exe.tmp.validator"})
    QFile::remove(AppFile(name));
}

// Answers the next question box with `button`, first appending its text to `record` (a file, so
// that a child that ends in the upgrade leaves it behind too).
void AnswerBox(ScriptedPrompter& prompter, QMessageBox::StandardButton button, const QString& record) {
  prompter.answerDialog([button, record](QDialog& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    ASSERT_NE(box, nullptr);
    QFile file(record);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write(box->text().toUtf8() + "\n");
    file.close();
    box->button(button)->click();
  });
}

int CountRequests(const testsupport::TestHttpServer& server, const QByteArray& path) {
  int count = 0;
  for (const testsupport::RecordedRequest& request : server.requests()) count += request.path == path;
  return count;
}

// A loopback update server trusted through the test authority, the setting "otaServer" pointing
// at it, and no package beside the executable (held for the test by the package-folder lock).
class MainWindowUpdateTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    lock_ = mainwindow_test::LockPackageFolder();
    RemovePackages();
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    useSettings({{"title", "Orvane"}, {"otaServer", server_.url("")}});
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    RemovePackages();
    HttpClient::setTrustedAuthorities({});
    lock_->unlock();
  }

  // The server offers `content` as the new application package, version "v2.0.0.0200".
  void offerPackage(const QByteArray& content) {
    testsupport::TestResponse offer;
    offer.body = QString(R"({"code":0,"data":{"otaUrl":"%1","versionName":"v2.0.0.0200"}})")
                     .arg(server_.url("/packages/OrvaneSetup-2.run"))
                     .toUtf8();
    server_.setRoute(kQueryPath, {offer});
    testsupport::TestResponse package;
    package.contentType = "application/octet-stream";
    package.body = content;
    server_.setRoute("/packages/OrvaneSetup-2.run", {package});
  }

  QStringList prompted() const {
    return QString::fromUtf8(app_testing::ReadText(prompts())).split('\n', Qt::SkipEmptyParts);
  }
  QString prompts() const { return home_.path() + "/prompts"; }

  std::unique_ptr<QLockFile> lock_;
  testsupport::TestHttpServer server_;
};

// A package left by an earlier run is offered at start; No keeps it and sends no query in this
// run.
TEST_F(MainWindowUpdateTest, PackageAtStartAnsweredNoSkipsTheCheck) {
  offerPackage("#!/bin/sh\n");
  ASSERT_TRUE(app_testing::WriteText(AppFile("OrvaneSetup.exe"), "#!/bin/sh\n"));
  AnswerBox(prompter_, QMessageBox::No, prompts());
  auto window = makeWindow();
  window->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !prompter_.prompts().empty(); }, 5000));
  ProcessEventsUntil([] { return false; }, 1500);  // time for a query that must not come
  EXPECT_EQ(prompted(), QStringList{kAtStart});
  EXPECT_TRUE(server_.requests().isEmpty());
  EXPECT_TRUE(QFile::exists(AppFile("OrvaneSetup.exe")));
  EXPECT_FALSE(QFile::exists(AppFile("setup.exe")));
}

// An offered package answered No is not downloaded; without an offer nothing is asked.
TEST_F(MainWindowUpdateTest, OfferAnsweredNoOrNothingOfferedDownloadsNothing) {
  offerPackage("#!/bin/sh\n");
  AnswerBox(prompter_, QMessageBox::No, prompts());
  {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !prompter_.prompts().empty(); }, 10000));
    ProcessEventsUntil([] { return false; }, 500);
    EXPECT_EQ(prompted(), QStringList{kDownload});
    EXPECT_EQ(CountRequests(server_, kQueryPath), 1);
    EXPECT_EQ(CountRequests(server_, "/packages/OrvaneSetup-2.run"), 0);
    EXPECT_FALSE(QFile::exists(AppFile("OrvaneSetup.exe")));
  }

  testsupport::TestResponse nothing;
  nothing.body = R"({"code":0,"data":{"otaUrl":"","versionName":""}})";
  server_.setRoute(kQueryPath, {nothing});
  auto window = makeWindow();
  window->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return CountRequests(server_, kQueryPath) == 2; }, 10000));
  ProcessEventsUntil([] { return false; }, 500);
  EXPECT_EQ(prompter_.prompts().size(), 1u);
}

// Query, Yes to the download, Yes to the upgrade of a package that cannot be started: the
// failure shows in the status bar and the application goes on with the scanner still up.
TEST_F(MainWindowUpdateTest, FailedInstallShowsInTheStatusBarAndKeepsRunning) {
  startScanner();
  offerPackage(QByteArray(64, '\x7f'));
  AnswerBox(prompter_, QMessageBox::Yes, prompts());
  AnswerBox(prompter_, QMessageBox::Yes, prompts());
  auto window = makeWindow();
  window->show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return prompter_.prompts().size() == 2; }, 20000));
  EXPECT_EQ(prompted(), (QStringList{kDownload, kUpgrade}));
  EXPECT_EQ(window->form().statusBar->currentMessage(), "the installer could not be started");
  EXPECT_NE(Singleton::single.device.load(), nullptr);
  EXPECT_NE(Singleton::single.discovery, nullptr);
  EXPECT_FALSE(Singleton::single.configure.getValue("appVersion", "").startsWith("2.0"));
}

// Closing the window during a download that a server trickles ends the download at once: the
// exit does not wait for its time limits.
TEST_F(MainWindowUpdateTest, CloseAbortsARunningDownload) {
  offerPackage("unused");
  const char kPackagePath[] = "/packages/OrvaneSetup-2.run";
  testsupport::TestResponse trickle;
  trickle.contentType = "application/octet-stream";
  trickle.patternSize = 1000;
  trickle.trickleMs = 100;
  trickle.etag = "\"v2\"";
  server_.setRoute(kPackagePath, {trickle});
  AnswerBox(prompter_, QMessageBox::Yes, prompts());
  auto window = makeWindow();
  window->show();
  // Under way: the package asked for and some of it out.
  ASSERT_TRUE(ProcessEventsUntil([&] { return CountRequests(server_, kPackagePath) == 1; }, 20000));
  const qint64 sent = server_.bodyBytesSent();
  ASSERT_TRUE(ProcessEventsUntil([&] { return server_.bodyBytesSent() >= sent + 2; }, 20000));
  const int closed = server_.closedConnections();
  prompter_.answerQuestion(QMessageBox::Yes);
  QCloseEvent event;
  QCoreApplication::sendEvent(window.get(), &event);
  ASSERT_TRUE(event.isAccepted());
  // The download's end closes its connection.
  EXPECT_TRUE(ProcessEventsUntil([&] { return server_.closedConnections() > closed; }, 2000));
  EXPECT_EQ(prompted(), QStringList{kDownload});
  EXPECT_FALSE(QFile::exists(AppFile("OrvaneSetup.exe")));
}

// The upgrade ends the process, so the window runs in a child: this test binary again, running
// only the test below, with HOME (settings pointing at the parent's server) handed over and the
// answers in ORVANE_UPDATE_ANSWERS ("Yes,No,...").
TEST(MainWindowUpgradeChild, DISABLED_Run) {
  HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
  Singleton::single.configure.init();
  ScriptedPrompter prompter;
  for (const QString& answer : qEnvironmentVariable("ORVANE_UPDATE_ANSWERS").split(','))
    AnswerBox(prompter, answer == "Yes" ? QMessageBox::Yes : QMessageBox::No, QDir::homePath() + "/prompts");
  MainWindow::Seams seams;
  seams.prompter = &prompter;
  MainWindow window(nullptr, std::move(seams));
  // The tests' application object lives in a static that exit destroys after Qt's own statics
  // (those made by the first paint), which crashes; the application's main keeps it on its stack,
  // which exit never unwinds. So the process ends here, once the exit handlers registered after
  // the first paint have run, with the status it was given. The start-up step waits for that.
  window.startTimer().stop();
  window.show();
  ProcessEventsUntil([] { return false; }, 300);
  static bool fallback = false;
  std::atexit([] { std::_Exit(fallback ? 3 : 0); });
  window.startTimer().start(500);
  ProcessEventsUntil([] { return false; }, 20000);
  fallback = true;
  std::exit(3);  // no upgrade ended the process
}

// Yes to a package found at start, and the whole path from the query through the download to
// the upgrade: the installer runs by its full path, the process ends with status 0 and the
// offered version is stored; a package at start sends no query.
TEST_F(MainWindowUpdateTest, UpgradeEndsTheProcessWithTheInstallerStarted) {
  struct Case {
    const char* name;
    bool packageAtStart;
    QStringList questions;
    int queries;
    int downloads;
  };
  const Case cases[] = {
      {"package at start, Yes", true, {kAtStart}, 0, 0},
      {"query, download, upgrade", false, {kDownload, kUpgrade}, 1, 1},
  };
  const QString started = home_.path() + "/installer-started";
  const QByteArray installer = "#!/bin/sh\necho \"$0\" > '" + started.toUtf8() + "'\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(started);
    QFile::remove(prompts());
    useSettings({{"title", "Orvane"}, {"otaServer", server_.url("")}, {"appVersion", "1.0.0.0101"}});
    offerPackage(installer);
    const int queriesBefore = CountRequests(server_, kQueryPath);
    const int downloadsBefore = CountRequests(server_, "/packages/OrvaneSetup-2.run");
    if (c.packageAtStart) {
      ASSERT_TRUE(app_testing::WriteText(AppFile("OrvaneSetup.exe"), installer));
      ASSERT_TRUE(app_testing::WriteText(AppFile("OrvaneSetup.version"), "2.0.0.0200"));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_.path());
    environment.insert("ORVANE_UPDATE_ANSWERS", "Yes,Yes");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=MainWindowUpgradeChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
    // The child answers from its own event loop while this one only waits: the server runs on
    // its own thread.
    ASSERT_TRUE(child.waitForFinished(40000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
    for (int i = 0; i < 100 && app_testing::ReadText(started).isEmpty(); ++i) QThread::msleep(20);
    EXPECT_EQ(app_testing::ReadText(started).trimmed(), AppFile("setup.exe").toUtf8());
    EXPECT_EQ(prompted(), c.questions);
    EXPECT_EQ(CountRequests(server_, kQueryPath) - queriesBefore, c.queries);
    EXPECT_EQ(CountRequests(server_, "/packages/OrvaneSetup-2.run") - downloadsBefore, c.downloads);
    EXPECT_TRUE(app_testing::ReadText(Configure::filePath()).contains("<appVersion>2.0.0.0200</appVersion>"));
    EXPECT_FALSE(QFile::exists(AppFile("OrvaneSetup.exe")));
    EXPECT_FALSE(QFile::exists(AppFile("OrvaneSetup.version")));
    RemovePackages();
  }
}

}  // namespace
