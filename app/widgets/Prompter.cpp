/*
 * Implements the real prompts: each method hands its arguments straight to the matching Qt dialog
 * or static call, so tests replace exactly Qt's behaviour.
 */
#include "app/widgets/Prompter.h"

#include <QDialog>
#include <QFileDialog>

int Prompter::exec(QDialog& dialog) { return dialog.exec(); }

QMessageBox::StandardButton Prompter::question(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton) {
  return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QString Prompter::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString Prompter::existingDirectory(QWidget* parent, const QString& caption,
                                    const QString& folder) {
  // ShowDirsOnly keeps files out of the listing, so only a folder can be chosen.
  return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
}

Prompter& Prompter::real() {
  // A function-local static is built on the first call, initialised once even with concurrent
  // callers, and lives until program exit.
  static Prompter prompter;
  return prompter;
}
