#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// Every modal question the application puts to the user goes through a Prompter: running a
// dialog, a yes/no box, a file or folder chooser. The product passes `Prompter::real()`, which
// shows the real dialogs; tests pass a `ScriptedPrompter` that answers them without a user.
//
// Callers keep their own dialog on their stack and read its members after the call, exactly as
// after QDialog::exec; only the modal wait is behind this seam.
class Prompter {
 public:
  Prompter() = default;
  virtual ~Prompter() = default;
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;

  // Runs the dialog modally and returns its result code (QDialog::Accepted, QDialog::Rejected
  // or the value passed to done(); a QMessageBox returns the StandardButton pressed).
  virtual int exec(QDialog& dialog);
  // QMessageBox::question: the button pressed; Escape or closing gives the escape button.
  virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton);
  // QFileDialog::getOpenFileName: the chosen file, empty when cancelled.
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter);
  // QFileDialog::getExistingDirectory (folders only): the chosen folder, empty when cancelled.
  virtual QString existingDirectory(QWidget* parent, const QString& caption,
                                    const QString& folder);

  // The product's prompter (real dialogs), alive for the whole process.
  static Prompter& real();
};
