/*
 * Paints over QLabel's own rendering: the base class first draws the black fill and its normal
 * text, then the background picture is drawn centred at natural size. The label's text is then
 * drawn again in the chosen colour and a 36-pixel font.
 */
#include "app/widgets/TextLabel.h"

#include <QPainter>
#include <QTextOption>

TextLabel::TextLabel(QWidget* parent) : QLabel(parent) {
  // Starts from a fresh default palette rather than the widget's own, with only the window role
  // set to black; autofill paints it under everything.
  QPalette palette;
  palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black, Qt::SolidPattern));
  setPalette(palette);
  setAutoFillBackground(true);
  setAlignment(Qt::AlignCenter);
}

void TextLabel::setBackground(QPixmap background) {
  background_ = background;
  update();
}

void TextLabel::setColor(QColor color) { textColor_ = color; }

void TextLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  if (!background_.isNull()) {
    const int w = background_.width();
    const int h = background_.height();
    painter.drawPixmap((width() - w) / 2, (height() - h) / 2, w, h, background_);
  }
  drawExtra(painter);
}

void TextLabel::drawExtra(QPainter& painter) {
  QFont font;
  font.setPixelSize(36);
  QPen pen = painter.pen();
  pen.setColor(textColor_);
  painter.setFont(font);
  painter.setPen(pen);
  QTextOption option(Qt::AlignCenter);
  option.setWrapMode(QTextOption::WordWrap);
  // The box follows the label's current size, and text() is QLabel's own text, so a single setText
  // drives both renderings.
  painter.drawText(QRectF(6.0, 0.0, width() - 6, height() - 6), text(), option);
}
