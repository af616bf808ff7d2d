/*
 * Shows a restart notice. Restart asks the connected scanner's camera to restart and accepts;
 * Cancel and the close button reject.
 */
#include "app/dialogs/SettingTipsDialog.h"

#include "app/Singleton.h"
#include "ui_SettingTipsDialog.h"

SettingTipsDialog::SettingTipsDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SettingTipsDialog>()) {
  ui->setupUi(this);
  setFixedSize(511, 310);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  ui->SettingTips->setText(tr("Setting completed,please restart the Arlen."));
}

SettingTipsDialog::~SettingTipsDialog() = default;

void SettingTipsDialog::on_btnCancelSetting_clicked() { reject(); }

void SettingTipsDialog::on_btnRestart_clicked() {
  Singleton& single = Singleton::single;
  // Without a connected scanner the click returns at once and the dialog stays open.
  if (!single.hasConnectedDevice()) return;
  // Only uninit (on this thread) deletes the driver, so it outlives this call.
  if (KrDevice* device = single.device.load()) {
    // A null camera handle skips the restart but still accepts the dialog.
    if (auto camera = device->cameraHandle()) camera->restartCamera();
  }
  accept();
}

void SettingTipsDialog::on_closeBtn_clicked() { reject(); }
