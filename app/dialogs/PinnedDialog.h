#pragma once

#include <QDialog>

// A dialog that stays where the window system puts it: showing it does not centre it over its
// parent, and mouse presses and drags on its body do nothing.
class PinnedDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};
