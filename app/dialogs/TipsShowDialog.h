#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TipsShowDialog;
}

// The start-up tip about the connection modes. exec(): 1 after No (do not remind me again),
// 0 after Yes or closing the window.
class TipsShowDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TipsShowDialog(QWidget* parent = nullptr);
  ~TipsShowDialog() override;

 private slots:
  void on_btnYes_clicked();
  void on_btnNo_clicked();
  void on_closeBtn_clicked();

 private:
  std::unique_ptr<Ui::TipsShowDialog> ui;
};
