/*
 * Holds two frameless tool dialogs. The countdown is driven by a one-second timer that relabels a
 * single large label and closes the dialog once the count reaches zero. The information box has a
 * fixed size, and its label shows either text or a picture. The countdown's modal wait goes
 * through a Prompter, so tests can drive it.
 */
#include "app/widgets/CountdownDialog.h"

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

CountdownDialog::CountdownDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_TranslucentBackground);
  label = new QLabel(this);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(
      "QLabel{font-family: \"Times New Roman\";font-size: 466px;color: rgb(50, 50, 50, 222);}");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, &CountdownDialog::on_timer_timeout);
}

int CountdownDialog::Run(int seconds, Prompter& prompter) {
  // Stopping first lets Run be called again on the same dialog without an earlier run's timer
  // still ticking.
  timer->stop();
  if (QWidget* p = parentWidget()) {
    // A Tool window is top-level, so the parent's origin is mapped to global coordinates; with no
    // parent the dialog keeps its own size and place.
    move(p->mapToGlobal(QPoint(0, 0)));
    resize(p->size());
  }
  count = seconds;
  timer->start();
  return prompter.exec(*this);
}

QString CountdownDialog::shownText() const { return label->text(); }

void CountdownDialog::on_timer_timeout() {
  // count is shown and then decremented, so the tick after "1" finds 0; close() then hides the
  // dialog and ends the exec wait.
  if (count == 0) {
    timer->stop();
    close();
    return;
  }
  label->setText(QString::number(count));
  --count;
}

// Only the label's digits are drawn: the dialog itself stays fully transparent.
void CountdownDialog::paintEvent(QPaintEvent*) {}

InformationDialog::InformationDialog(QWidget* parent) : QDialog(parent) {
  label = new QLabel(QStringLiteral("Information..."), this);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label, 132);
  setFixedSize(396, 366);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
}

void InformationDialog::SetInfo(QString text) { label->setText(text); }

void InformationDialog::SetImage(QString path) {
  QPixmap image(path);
  // Scales to the label's size at the time of the call; a later change of the label's size does
  // not rescale the picture.
  if (!image.isNull()) image = image.scaled(label->size(), Qt::KeepAspectRatio, Qt::FastTransformation);
  label->setPixmap(image);
}
