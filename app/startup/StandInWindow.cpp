/*
 * Builds the application's first window: two camera previews side by side above the 3D view. It
 * hands the three views to the Singleton and then starts the scan processor. The processor gets
 * its settings from the stored configuration and two folders.
 */
#include "app/startup/StandInWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/Singleton.h"
#include "app/core/AppPaths.h"
#include "app/widgets/CameraView.h"
#include "view3d/QNGLWidget.h"

// All three views are children of this window, so Qt frees them with it.
StandInWindow::StandInWindow(QWidget* parent)
    : QWidget(parent),
      colorView_(new CameraView(this)),
      depthView_(new CameraView(this)),
      glWidget_(new osgQt::QNGLWidget(this)) {
  setWindowTitle("Orvane");
  // The size it keeps where no window manager maximises it (a bare X server).
  resize(1280, 800);
  colorView_->setObjectName("colorView");
  depthView_->setObjectName("depthView");
  glWidget_->setObjectName("glWidget");
  colorView_->setMinimumSize(320, 240);
  depthView_->setMinimumSize(320, 240);

  auto* previews = new QHBoxLayout;
  previews->addWidget(colorView_);
  previews->addWidget(depthView_);
  auto* layout = new QVBoxLayout(this);
  // The stretch factors 1 and 2 give the previews one third of the spare height and the 3D view
  // two thirds.
  layout->addLayout(previews, 1);
  layout->addWidget(glWidget_, 2);

  Singleton::single.bindView(colorView_, depthView_, glWidget_);
  startProcessor();
}

StandInWindow::~StandInWindow() = default;

void StandInWindow::startProcessor() {
  Configure& configure = Singleton::single.configure;
  QMap<QString, QString> params;
  for (const char* name : {"zmax", "rgbBackground", "rgbAlign"})
    params[name] = configure.getValue(name, "");
  params["storage_path"] = QCoreApplication::applicationDirPath();
  params["param_path"] = AppPaths::dataFolder();
  // Nothing shows the scan's notifications yet: each is dropped and its buffer freed.
  Singleton::single.processor.init(params, [](notify_object, std::function<void()> release) {
    // A notification may come without a release function, so it is called only when set.
    if (release) release();
  });
}
