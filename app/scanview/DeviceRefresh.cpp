/*
 * Fills a combo box from the discovery system's camera query when the dialog is built, and on
 * Switch closes the dialog and hands the chosen camera record to the Singleton's device restart.
 */
#include "app/scanview/DeviceRefresh.h"

#include "app/Singleton.h"
#include "device/Discovery.h"
#include "device/util/KrUtil.h"

DeviceRefresh::DeviceRefresh(QWidget* parent) : QDialog(parent) {
  ui.setupUi(this);
  initCameraList();
}

DeviceRefresh::~DeviceRefresh() = default;

void DeviceRefresh::initCameraList() {
  Discovery* discovery = Singleton::single.discovery;
  if (!discovery || !discovery->system) return;
  // Fills `cameras` in the SDK's order; each entry's data is its index, so a combo index is also
  // an index into `cameras`.
  discovery->system->queryCameras(cameras);
  for (size_t i = 0; i < cameras.size(); ++i) {
    const tz::CameraInfo& camera = cameras[i];
    // The record's texts may fill their 32 bytes without a NUL.
    const QString serial = QString::fromLatin1(camera.serial, qstrnlen(camera.serial, sizeof(camera.serial)));
    const QByteArray address(camera.address, qstrnlen(camera.address, sizeof(camera.address)));
    // An address that parses as an IP address marks a network scanner; any other address marks a
    // USB one.
    const QString kind = KrUtil::isIpFormatRight(address.constData()) ? "(Network)" : "(Usb)";
    ui.comboBoxCameraList->addItem(serial + kind, static_cast<int>(i));
  }
}

void DeviceRefresh::on_btnConfirm_clicked() {
  Singleton& single = Singleton::single;
  if (!single.hasConnectedDevice()) return;
  // The range check guards against a combo index of -1 and against a list whose length differs
  // from the combo's.
  const int index = ui.comboBoxCameraList->currentIndex();
  // An empty list has no entry to switch to.
  if (index < 0 || index >= static_cast<int>(cameras.size())) return;
  done(QDialog::Rejected);
  // The restart gets its own copy of the record rather than a reference into this dialog's list.
  const tz::CameraInfo chosen = cameras[static_cast<size_t>(index)];
  single.restartDevice(chosen);
}

void DeviceRefresh::on_btnCancel_clicked() { reject(); }

void DeviceRefresh::on_closeBtn_clicked() { reject(); }
