#include <QApplication>
#include <memory>

#include "app/Singleton.h"
#include "app/core/Linguist.h"
#include "app/core/UserHome.h"
#include "app/mainwindow/MainWindow.h"
#include "app/startup/StartUp.h"
#include "app/widgets/Prompter.h"
#include "device/util/KrUtil.h"
#include "scan/markers/CameraUtils.h"

int main(int argc, char** argv) {
  // The scale factor is read when the application object is built, so the screens are asked
  // through a short-lived one first.
  StartUp::chooseDisplayScale(argc, argv);
  QApplication app(argc, argv);

  UserHome::adoptForProcess();
  KrUtil::getConfigFileForMac();
  Singleton& single = Singleton::single;
  single.initConfigAndLog();
  if (QN::CameraUtils::UseUserWorkingFolder())
    UserHome::process().handToUser(QString::fromStdString(QN::CameraUtils::WorkingFolder()));

  // The start-up translation; run-time language changes go through the Singleton's own
  // Linguist, installed on top of this one.
  Linguist linguist;
  linguist.init(&single.configure);

  StartUp::showStartupTip(single.configure, Prompter::real());
  single.initDevice();

  int status = 0;
  {
    auto window = std::make_unique<MainWindow>();
    window->showMaximized();
    status = app.exec();
    StartUp::releaseViews();
  }
  return status;
}
