#pragma once

#include <QDialog>
#include <QString>

#include "ui_WifiSettingsDialog.h"

class Prompter;
class QAction;

// The scanner's Wi-Fi name and password: read from the scanner when the dialog opens, checked,
// and on Confirm written back in place, followed by the restart tip. Runs modally on the
// user-interface thread; both transfers block it while they run. No message box is shown: the
// marks and hints are the only feedback.
class WifiSettings : public QDialog {
  Q_OBJECT

 public:
  // The restart tip runs through the prompter (the product's real one unless a test's).
  explicit WifiSettings(QWidget* parent = nullptr, Prompter* prompter = nullptr);
  ~WifiSettings() override;

  // Fills the two fields from the scanner, when one runs.
  void readWifiInfo();
  // The password rule.
  static bool isNumebersAndLetters(const QString& text);

 public slots:
  void on_closeBtn_clicked();
  void on_btnCancel_clicked();
  void on_btnConfirm_clicked();
  void on_eyeAction_slot();

 private:
  // Shows the value's mark and hint; returns the result.
  bool checkName();
  bool checkPassword();

  Ui_WifiSettingsDialog ui;
  QAction* eyeAction = nullptr;
  Prompter& prompter_;
};
