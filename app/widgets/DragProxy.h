#pragma once

#include <QObject>

class QWidget;

// Watches a widget's events without consuming any and switches its mouse tracking on, so the
// widget also hears mouse moves without a button pressed. Destroyed with the widget.
class DragProxy : public QObject {
  Q_OBJECT

 public:
  explicit DragProxy(QWidget* target);
  void SetBorderWidth(int left, int top, int right, int bottom);
  int borderLeft() const { return left_; }
  int borderTop() const { return top_; }
  int borderRight() const { return right_; }
  int borderBottom() const { return bottom_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* target_;
  int left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
};
