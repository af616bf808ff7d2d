#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/testsupport/AppProcess.h"

namespace {

using app_testsupport::AppProcess;

// The application in a fresh home folder on the simulator's default scanner ("usb-A5").
// ORVANE_APP names another build of it (a sanitizer build, say).
struct AppRun {
  QTemporaryDir home;
  AppProcess app{qEnvironmentVariable("ORVANE_APP", ORVANE_APP_BINARY), Environment(home.path()),
                 home.path() + "/orvane.log"};

  static QStringList Environment(const QString& home) {
    QStringList env{"HOME=" + home, "TZSIM_CONFIG=", "QT_SCALE_FACTOR="};
    // In an AddressSanitizer build the GL driver, D-Bus and fontconfig keep allocations until
    // the process ends, in libraries (some unloaded by then) that no code of ours owns: the
    // leak check is off unless the caller asks for it (ASAN_OPTIONS set).
    if (qEnvironmentVariableIsEmpty("ASAN_OPTIONS")) env << "ASAN_OPTIONS=detect_leaks=0";
    return env;
  }

  QString log() const {
    QFile f(home.path() + "/orvane.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

TEST(Application, StartsFindsTheScannerShowsBothPreviewsAndCloses) {
  AppRun run;
  ASSERT_TRUE(run.app.start());
  const unsigned long window = run.app.waitForWindow("Orvane", 60000);
  ASSERT_NE(window, 0u) << run.log().toStdString();
  EXPECT_TRUE(QFile::exists(run.home.path() + "/tessarydata/config/config.xml"));  // seeded

  // The driver's start waits about 3 s; the previews follow within a few frames.
  QImage shot;
  const bool painted = run.app.waitForPreviews(window, 30000, &shot);
  if (!shot.isNull()) shot.save("app_start_close.png");
  EXPECT_TRUE(painted) << run.log().toStdString();

  ASSERT_TRUE(run.app.closeConfirmed(window, 30000)) << run.log().toStdString();
  EXPECT_EQ(run.app.waitForExit(60000), 0) << run.log().toStdString();
}

TEST(Application, ClosesWhileTheScannerStarts) {
  AppRun run;
  ASSERT_TRUE(run.app.start());
  const unsigned long window = run.app.waitForWindow("Orvane", 60000);
  ASSERT_NE(window, 0u) << run.log().toStdString();
  // The scanner is reported as soon as the watcher exists; its start takes about 3 s, so this
  // close lands inside it and waits for it.
  ASSERT_TRUE(run.app.closeConfirmed(window, 30000)) << run.log().toStdString();
  EXPECT_EQ(run.app.waitForExit(60000), 0) << run.log().toStdString();
}

}  // namespace
