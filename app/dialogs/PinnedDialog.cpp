/*
 * These empty overrides replace QDialog's show and mouse handling with nothing.
 */
#include "app/dialogs/PinnedDialog.h"

void PinnedDialog::showEvent(QShowEvent*) {}
void PinnedDialog::mousePressEvent(QMouseEvent*) {}
void PinnedDialog::mouseMoveEvent(QMouseEvent*) {}
void PinnedDialog::mouseReleaseEvent(QMouseEvent*) {}
