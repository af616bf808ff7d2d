#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "app/widgets/Prompter.h"

// A Prompter for tests: answers from a script queued beforehand and records every prompt.
//
// A dialog is answered by a function that acts on it as a user would (clicking a named button
// with `click`, or calling done()); the dialog is shown off screen meanwhile, so a slot that
// leaves it open is seen as such (`Prompt::stayedOpen`), and it is then closed as with the
// title-bar button. A prompt with no answer left in its queue is closed unanswered: a dialog
// gives Rejected, a question its escape button (No, else Cancel, else the default), a file or
// folder chooser an empty path.
class ScriptedPrompter : public Prompter {
 public:
  enum class Kind { Dialog, Question, OpenFile, Folder };
  struct Prompt {
    Kind kind;
    QString objectName;  // the dialog's object name (empty for the other kinds)
    QString title;
    QString text;        // a question's text, a chooser's filter
    bool answered = false;
    bool stayedOpen = false;  // the answer left the dialog open; it was closed afterwards
  };
  using DialogAnswer = std::function<void(QDialog&)>;

  void answerDialog(DialogAnswer answer) { dialogAnswers_.push_back(std::move(answer)); }
  // Answers the next dialog by clicking its button of that object name.
  void answerDialogByClicking(const QString& buttonName);
  void answerQuestion(QMessageBox::StandardButton button) { questionAnswers_.push_back(button); }
  // The next file or folder chooser returns this path (empty: cancelled).
  void answerPath(const QString& path) { pathAnswers_.push_back(path); }

  const std::vector<Prompt>& prompts() const { return prompts_; }

  // Clicks the dialog's button of that object name; false when it has none.
  static bool click(QDialog& dialog, const QString& buttonName);

  int exec(QDialog& dialog) override;
  QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton defaultButton) override;
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QString existingDirectory(QWidget* parent, const QString& caption,
                            const QString& folder) override;

 private:
  QString nextPath(Prompt& prompt);

  std::deque<DialogAnswer> dialogAnswers_;
  std::deque<QMessageBox::StandardButton> questionAnswers_;
  std::deque<QString> pathAnswers_;
  std::vector<Prompt> prompts_;
};
