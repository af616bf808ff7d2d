#pragma once

#include <memory>

#include "app/dialogs/PinnedDialog.h"

namespace Ui {
class StopScanSettings;
}

// Asks, after Stop during a scan, whether to complete the scan or start it again.
// exec(): 1 after either button, with `stopAction` 0 for Complete and 1 for Restart; 0 after
// closing the window (then `stopAction` means nothing).
class StopScanSettings : public PinnedDialog {
  Q_OBJECT

 public:
  explicit StopScanSettings(QWidget* parent = nullptr);
  ~StopScanSettings() override;

  int stopAction = 0;

 private slots:
  void on_completeScan_clicked();
  void on_restartScan_clicked();
  void on_closeBtn_clicked();

 private:
  std::unique_ptr<Ui::StopScanSettings> ui;
};
