#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class SettingTipsDialog;
}

// Tells the user that new Wi-Fi settings need a scanner restart and restarts it on request.
// exec(): 1 after Restart restarted a connected scanner, 0 after Cancel or closing; Restart
// without a connected scanner does nothing and the dialog stays open.
class SettingTipsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SettingTipsDialog(QWidget* parent = nullptr);
  ~SettingTipsDialog() override;

 private slots:
  void on_btnCancelSetting_clicked();
  void on_btnRestart_clicked();
  void on_closeBtn_clicked();

 private:
  std::unique_ptr<Ui::SettingTipsDialog> ui;
};
