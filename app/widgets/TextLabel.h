#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>

// The scan guidance label: paints its own text large (36 px), centred and word-wrapped in a
// colour of its own, over an optional background picture drawn unscaled and centred. The text
// box runs from 6 px right of the left edge to the right edge and from the top to 6 px above
// the bottom. QLabel still renders the text too; the form gives the label a tiny font so that
// only the painted text shows.
class TextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TextLabel(QWidget* parent = nullptr);

  // Keeps the picture and schedules a repaint.
  void setBackground(QPixmap background);
  // Keeps the colour only: the next repaint (such as the one setText schedules) uses it.
  void setColor(QColor color);
  QColor color() const { return textColor_; }
  const QPixmap& background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawExtra(QPainter& painter);

  QPixmap background_;
  QColor textColor_{255, 0, 0};
};
