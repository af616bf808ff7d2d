/*
 * Each of the two buttons sets stopAction (0 for complete, 1 for restart) and then accepts.
 * Closing rejects and leaves stopAction as it was.
 */
#include "app/dialogs/StopScanSettings.h"

#include "ui_StopScanSettings.h"

StopScanSettings::StopScanSettings(QWidget* parent)
    : PinnedDialog(parent), ui(std::make_unique<Ui::StopScanSettings>()) {
  ui->setupUi(this);
  setFixedSize(351, 202);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
}

StopScanSettings::~StopScanSettings() = default;

void StopScanSettings::on_completeScan_clicked() {
  stopAction = 0;
  accept();
}

void StopScanSettings::on_restartScan_clicked() {
  stopAction = 1;
  accept();
}

void StopScanSettings::on_closeBtn_clicked() { reject(); }
