/*
 * Holds the start-up steps that decide something. hasFourKScreen and chooseDisplayScale pick the
 * display scale from the screen sizes before the real application object exists. showStartupTip
 * shows the connection-mode tip and stores the answer, and releaseViews detaches the device side
 * and the views before the window goes.
 */
#include "app/startup/StartUp.h"

#include <QApplication>
#include <QDebug>
#include <QScreen>

#include "app/Singleton.h"
#include "app/core/Configure.h"
#include "app/dialogs/TipsShowDialog.h"
#include "app/widgets/Prompter.h"

namespace StartUp {

bool hasFourKScreen(const QList<QRect>& screens) {
  qDebug() << "Number of screens: " << screens.size();
  for (int i = 0; i < screens.size(); ++i) {
    const QRect& g = screens[i];
    qDebug() << "Screen" << i + 1 << ":" << g.width() << "," << g.height();
    // Only an exact landscape match counts: 2160 x 3840 or 3840 x 2400 is not 4K here.
    if (g.width() == 3840 && g.height() == 2160) {
      qDebug() << "GetScreenInfo: 4k";
      return true;
    }
  }
  return false;
}

bool chooseDisplayScale(int& argc, char** argv) {
  bool fourK = false;
  {
    // The probe is destroyed at the end of this block, before the variable is set, so only the
    // application built later reads the factor.
    QApplication probe(argc, argv);
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.append(screen->geometry());
    fourK = hasFourKScreen(screens);
  }
  if (fourK) qputenv("QT_SCALE_FACTOR", "2");
  return fourK;
}

bool showStartupTip(Configure& configure, Prompter& prompter) {
  bool numeric = false;
  const int tips = configure.getValue("wifiModeTips", "").toInt(&numeric, 10);
  // "", "often" or a missing key fail toInt and give no tip; "-1" parses as non-zero, so it still
  // shows the tip.
  if (!numeric || tips == 0) return false;
  TipsShowDialog dialog;
  const int answer = prompter.exec(dialog);
  // Answer 1 (No) stores "0" and ends the reminders; any other answer stores "1".
  configure.setValue("wifiModeTips", answer == 1 ? "0" : "1");
  return true;
}

void releaseViews() {
  Singleton& single = Singleton::single;
  single.uninit();
  single.bindView(nullptr, nullptr, nullptr);
}

}  // namespace StartUp
