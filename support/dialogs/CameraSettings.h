#pragma once

#include <QDialog>

#include "ui_CameraSettings.h"

// The depth camera's HDR switch. The choice lives in the setting "hdr" ("1" on, "0" off): a
// click on the box stores it at once, Apply sends it to the connected scanner (and stores it
// again). The two brightness boxes are shown only; Apply sends fixed values.
//
// A scanner counts as connected as for `Singleton::hasConnectedDevice`. Without one the box
// still follows "hdr", Apply does nothing, and the brightness boxes, enabled at first, are not
// enabled again once a click has disabled them. Runs modally on the user-interface thread.
class CameraSettings : public QDialog {
  Q_OBJECT

 public:
  explicit CameraSettings(QWidget* parent = nullptr);
  ~CameraSettings() override;

  // With a scanner: the box and the controls follow "hdr".
  void buildView();
  // Not 0: with a scanner, check the box and enable both brightness boxes and Apply. 0: disable
  // both brightness boxes (Apply keeps its state).
  void on_init_hdr(int on);

  const Ui_CameraSettings& form() const { return ui; }

 public slots:
  void on_chkHdr_clicked();
  // Checked: the algorithm command 0xA02 with 100. Unchecked: the extension 0x914 with 0, then
  // "hdr" "0", then 0xA02 with 20. Results are not examined; the dialog stays open.
  void on_btn_confirm_clicked();

 private:
  Ui_CameraSettings ui;
};
