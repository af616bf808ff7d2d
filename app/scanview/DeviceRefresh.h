#pragma once

#include <QDialog>
#include <vector>

#include "platform/tz_types/TzSdk.h"
#include "ui_DeviceRefreshDialog.h"

// Lists the scanners the camera SDK sees ("<serial>(Network)" or "<serial>(Usb)", in the SDK's
// order, the entry's data its index) and switches the application to the chosen one through
// `Singleton::restartDevice`. The list is a snapshot taken when the dialog is built.
//
// Switch acts only while a scanner is connected (otherwise the dialog stays open) and only on
// an entry of the list; it closes the dialog first, then restarts the driver on the user-
// interface thread, which waits for the whole device start. `exec` always gives Rejected.
class DeviceRefresh : public QDialog {
  Q_OBJECT

 public:
  explicit DeviceRefresh(QWidget* parent = nullptr);
  ~DeviceRefresh() override;

  void initCameraList();
  const std::vector<tz::CameraInfo>& cameraList() const { return cameras; }
  const Ui_DeviceRefreshDialog& form() const { return ui; }

 public slots:
  void on_btnConfirm_clicked();
  void on_btnCancel_clicked();
  void on_closeBtn_clicked();

 private:
  std::vector<tz::CameraInfo> cameras;
  Ui_DeviceRefreshDialog ui;
};
