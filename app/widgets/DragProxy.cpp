/*
 * Stores four border widths and filters the target's events, returning false from every call, so
 * each event still reaches the target.
 */
#include "app/widgets/DragProxy.h"

#include <QWidget>

DragProxy::DragProxy(QWidget* target) : QObject(target), target_(target) {
  target_->setMouseTracking(true);
  target_->installEventFilter(this);
}

void DragProxy::SetBorderWidth(int left, int top, int right, int bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

bool DragProxy::eventFilter(QObject*, QEvent*) { return false; }
