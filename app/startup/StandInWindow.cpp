#include "app/startup/StandInWindow.h"

#include <QVBoxLayout>

#include "app/TavView.h"
#include "ui_TavViewUIClass.h"

// This file must not include the Singleton's header: the form's header brings in the 3D view's,
// and it and the camera SDK's header both define tz::float3 and tz::Pointcloud.
StandInWindow::StandInWindow(QWidget* parent) : QWidget(parent), scanView_(new TavView(this)) {
  setWindowTitle("Orvane");
  // The size it keeps where no window manager maximises it (a bare X server).
  resize(1280, 800);
  scanView_->setObjectName("scanView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scanView_);
  scanView_->startKRProcessor();
}

StandInWindow::~StandInWindow() = default;

CameraView* StandInWindow::colorView() const { return scanView_->form()->colorCameraView; }
CameraView* StandInWindow::depthView() const { return scanView_->form()->depthCameraView; }
osgQt::QNGLWidget* StandInWindow::glWidget() const { return scanView_->form()->modelView; }
