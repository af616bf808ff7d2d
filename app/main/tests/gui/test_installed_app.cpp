#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/testsupport/AppProcess.h"

namespace {

using app_testsupport::AppProcess;

// `cmake --install` of this build tree, staged under a temporary folder (DESTDIR), so the
// layout is the one a real install makes under its prefix.
struct StagedInstall {
  QTemporaryDir stage;
  QString prefix() const { return stage.path() + ORVANE_INSTALL_PREFIX; }
  QString polkitFolder() const {
    const QString folder = ORVANE_POLKIT_ACTIONS_DIR;
    return QDir::isAbsolutePath(folder) ? stage.path() + folder : prefix() + "/" + folder;
  }
  bool run() const {
    const QString command = QString("env DESTDIR='%1' '%2' --install '%3' > '%1/install.log' 2>&1")
                                .arg(stage.path(), ORVANE_CMAKE_COMMAND, ORVANE_BUILD_DIR);
    return std::system(command.toLocal8Bit().constData()) == 0;
  }
};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(InstalledApplication, EveryFileLiesInItsPlaceAndTheAppRunsFromThere) {
  StagedInstall install;
  ASSERT_TRUE(install.run()) << ReadAll(install.stage.path() + "/install.log").toStdString();

  const QString prefix = install.prefix();
  // The launcher's fixed path is the installed application.
  const QString application = "bin/OrvaneApp";
  EXPECT_EQ(QFileInfo(ORVANE_APP_BINARY).fileName(), "OrvaneApp");
  for (const QString& program : {application, QString("bin/launcher")})
    EXPECT_TRUE(QFileInfo(prefix + "/" + program).isExecutable()) << program.toStdString();
  if (QFile::exists(ORVANE_BUILD_DIR "/bin/Help.pdf")) {
    EXPECT_TRUE(QFile::exists(prefix + "/bin/Help.pdf"));
  }
  // Resources mirrors the build's folder: every shipped file, nothing else.
  const QStringList shipped = QDir(ORVANE_BUILD_DIR "/Resources")
                                  .entryList({"config.xml", "*.qm", "slam_*.cfg", "version.ini"},
                                             QDir::Files);
  EXPECT_TRUE(shipped.contains("config.xml"));
  EXPECT_EQ(shipped.filter(".qm").size(), 8);
  EXPECT_EQ(QDir(prefix + "/Resources").entryList(QDir::Files), shipped);
  for (const QString& name : shipped) {
    EXPECT_EQ(ReadAll(prefix + "/Resources/" + name),
              ReadAll(ORVANE_BUILD_DIR "/Resources/" + name))
        << name.toStdString();
  }
  // The polkit action names the installed application's fixed path and lets it reach the
  // display.
  const QByteArray policy = ReadAll(install.polkitFolder() + "/org.orvane.launcher.policy");
  EXPECT_TRUE(policy.contains(">" ORVANE_INSTALL_PREFIX "/bin/OrvaneApp<")) << policy.data();
  EXPECT_TRUE(policy.contains(
      "<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"));

  // The installed application on the simulator, unelevated, in a German session: it seeds the
  // settings from its own Resources, maps that folder's German translation and shows its
  // window.
  QTemporaryDir home;
  const QString log = home.path() + "/orvane.log";
  AppProcess app{prefix + "/" + application,
                 {"HOME=" + home.path(), "TZSIM_CONFIG=", "QT_SCALE_FACTOR=", "PKEXEC_UID=",
                  "LC_ALL=", "LANGUAGE=", "LANG=de_DE.UTF-8", "ASAN_OPTIONS=detect_leaks=0"},
                 log};
  ASSERT_TRUE(app.start());
  const unsigned long window = app.waitForWindow("Orvane", 30000);
  ASSERT_NE(window, 0u) << ReadAll(log).toStdString();
  EXPECT_TRUE(ReadAll(home.path() + "/tessarydata/config/config.xml")
                  .contains("<title>Orvane</title>"));  // seeded, then saved once
  const QByteArray maps = ReadAll(QString("/proc/%1/maps").arg(app.pid()));
  EXPECT_TRUE(maps.contains(QFile::encodeName(prefix + "/Resources/Orvane_de_DE.qm")))
      << maps.data();
  ASSERT_TRUE(app.closeConfirmed(window, 30000, "Hinweis")) << ReadAll(log).toStdString();
  EXPECT_EQ(app.waitForExit(60000), 0) << ReadAll(log).toStdString();
}

}  // namespace
