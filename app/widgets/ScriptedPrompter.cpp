/*
 * Each override builds a Prompt record, takes the front answer from its own queue when there is
 * one, and otherwise falls back to the unanswered result. It then appends the record to prompts_
 * in call order. The queues are independent, so answers of one kind are consumed only by prompts
 * of that kind.
 */
#include "app/widgets/ScriptedPrompter.h"

#include <QAbstractButton>
#include <QDialog>

void ScriptedPrompter::answerDialogByClicking(const QString& buttonName) {
  // The name is captured by value because the lambda runs later, at the next exec; a missing
  // button is ignored, so the dialog stays open and is rejected afterwards.
  answerDialog([buttonName](QDialog& dialog) { click(dialog, buttonName); });
}

bool ScriptedPrompter::click(QDialog& dialog, const QString& buttonName) {
  auto* button = dialog.findChild<QAbstractButton*>(buttonName);
  if (!button) return false;
  button->click();
  return true;
}

int ScriptedPrompter::exec(QDialog& dialog) {
  Prompt prompt{Kind::Dialog, dialog.objectName(), dialog.windowTitle(), {}};
  // Clears any result left from an earlier run of the same dialog, so an answer that hides it
  // without done() reports Rejected.
  dialog.setResult(QDialog::Rejected);
  if (!dialogAnswers_.empty()) {
    // Moved out and popped before it runs, so an answer that opens another dialog through this
    // prompter gets the next queued answer, not itself.
    DialogAnswer answer = std::move(dialogAnswers_.front());
    dialogAnswers_.pop_front();
    prompt.answered = true;
    // Shown off screen so that the answer acts on a live dialog and done() hides it again.
    dialog.setAttribute(Qt::WA_DontShowOnScreen, true);
    dialog.show();
    answer(dialog);
    // Read before the reject below, which would hide the dialog.
    prompt.stayedOpen = dialog.isVisible();
  }
  // Whatever is still open is closed as with the title-bar button.
  if (prompt.stayedOpen || !prompt.answered) dialog.reject();
  prompts_.push_back(prompt);
  return dialog.result();
}

QMessageBox::StandardButton ScriptedPrompter::question(QWidget*, const QString& title,
                                                       const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
  Prompt prompt{Kind::Question, {}, title, text};
  QMessageBox::StandardButton button;
  if (!questionAnswers_.empty()) {
    button = questionAnswers_.front();
    questionAnswers_.pop_front();
    prompt.answered = true;
  } else if (buttons.testFlag(QMessageBox::No)) {
    button = QMessageBox::No;
  } else if (buttons.testFlag(QMessageBox::Cancel)) {
    button = QMessageBox::Cancel;
  } else {
    button = defaultButton;
  }
  prompts_.push_back(prompt);
  return button;
}

// Both chooser kinds share this one path queue, so a queued path goes to whichever chooser comes
// next.
QString ScriptedPrompter::nextPath(Prompt& prompt) {
  QString path;
  if (!pathAnswers_.empty()) {
    path = pathAnswers_.front();
    pathAnswers_.pop_front();
    prompt.answered = true;
  }
  prompts_.push_back(prompt);
  return path;
}

QString ScriptedPrompter::openFileName(QWidget*, const QString& caption, const QString&,
                                       const QString& filter) {
  // The starting folder is not recorded; the filter goes into the record's text.
  Prompt prompt{Kind::OpenFile, {}, caption, filter};
  return nextPath(prompt);
}

QString ScriptedPrompter::existingDirectory(QWidget*, const QString& caption, const QString&) {
  Prompt prompt{Kind::Folder, {}, caption, {}};
  return nextPath(prompt);
}
