/*
 * A dialog that reads and writes the HDR choice through the shared settings and, when
 * Singleton::single reports a connected scanner, sends it to that scanner's driver.
 * ConnectedDevice() is checked again before each send, so a scanner that goes away while the
 * dialog is open is simply skipped.
 */
#include "support/dialogs/CameraSettings.h"

#include "app/AppResources.h"
#include "app/Singleton.h"

namespace {

// The connected scanner's driver, or null (nothing to send to).
KrDevice* ConnectedDevice() {
  Singleton& single = Singleton::single;
  return single.hasConnectedDevice() ? single.device.load() : nullptr;
}

// A missing or non-numeric "hdr" reads as 0 (off), because of the empty default and toInt().
int HdrSetting() { return Singleton::single.configure.getValue("hdr", "").toInt(); }

void SetHdrSetting(const char* value) { Singleton::single.configure.setValue("hdr", value); }

}  // namespace

CameraSettings::CameraSettings(QWidget* parent) : QDialog(parent) {
  initAppResources();  // the Apply button's pictures
  ui.setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  buildView();
  ui.chkHdr->setChecked(HdrSetting() != 0);
}

CameraSettings::~CameraSettings() = default;

void CameraSettings::buildView() {
  if (ConnectedDevice()) on_init_hdr(HdrSetting());
}

// The 0 branch runs even without a scanner. Only the non-zero branch needs one, so with no scanner
// the brightness boxes, once disabled, are never enabled again.
void CameraSettings::on_init_hdr(int on) {
  if (on == 0) {
    ui.prop_hdr1_brightness->setEnabled(false);
    ui.prop_hdr2_brightness->setEnabled(false);
    return;
  }
  if (!ConnectedDevice()) return;
  ui.chkHdr->setChecked(true);
  ui.prop_hdr1_brightness->setEnabled(true);
  ui.prop_hdr2_brightness->setEnabled(true);
  ui.btn_confirm->setEnabled(true);
}

void CameraSettings::on_chkHdr_clicked() {
  if (ui.chkHdr->isChecked()) {
    SetHdrSetting("1");
    // These are display values only; Apply sends its own fixed numbers.
    ui.prop_hdr1_brightness->setValue(10);
    ui.prop_hdr2_brightness->setValue(80);
    on_init_hdr(1);
  } else {
    SetHdrSetting("0");
    on_init_hdr(0);
  }
}

void CameraSettings::on_btn_confirm_clicked() {
  KrDevice* device = ConnectedDevice();
  if (!device) return;
  if (ui.chkHdr->isChecked()) {
    device->executeAlgoCmd(0xA02, {100});
    SetHdrSetting("1");
    return;
  }
  // The extension is zero-initialised first, so only ints[0] carries a chosen value.
  tz::ExtensionValue off{};
  off.ints[0] = 0;
  if (auto camera = device->cameraHandle()) camera->setExtension(0x914, off);
  SetHdrSetting("0");
  device->executeAlgoCmd(0xA02, {20});
}
