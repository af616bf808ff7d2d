#pragma once

#include <QDialog>

#include "app/widgets/Prompter.h"

class QLabel;
class QTimer;

// Counts down in large digits over its parent before a scan: blank for the first second,
// then n ... 1, one per second, and closed one second after "1". Transparent and frameless,
// so only the digits show; Escape ends it early (rejected).
class CountdownDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CountdownDialog(QWidget* parent);

  // Covers the parent and runs a countdown of n seconds (n >= 1) modally through the prompter;
  // the exec result.
  int Run(int seconds, Prompter& prompter = Prompter::real());
  QString shownText() const;

 public slots:
  void on_timer_timeout();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label;
  QTimer* timer;
  int count = 0;
};

// A small frameless dialog showing a text or a picture scaled into it.
class InformationDialog : public QDialog {
  Q_OBJECT

 public:
  explicit InformationDialog(QWidget* parent);

  void SetInfo(QString text);
  // Loads the picture and scales it into the label, keeping its aspect ratio; a picture that
  // cannot be loaded shows as an empty one.
  void SetImage(QString path);
  QLabel* infoLabel() const { return label; }

 private:
  QLabel* label;
};
