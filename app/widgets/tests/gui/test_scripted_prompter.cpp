/*
 * Tests a scripted prompter. Answers are queued first, and each exec, question or chooser call
 * takes the next one in order. Once the queue is empty, the prompter closes the prompt itself.
 * prompts() records every prompt with its kind, names, text and whether it was answered or left
 * open. TwoButtonDialog provides one button that accepts and one that changes nothing, so the
 * tests can watch the prompter close a dialog that stays open.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>

#include "app/widgets/ScriptedPrompter.h"

namespace {

// A dialog with the usual shape: "ok" accepts with a value stored in a member, "wait" does
// nothing (a slot that keeps the dialog open).
class TwoButtonDialog : public QDialog {
 public:
  TwoButtonDialog() {
    setObjectName("TwoButtonDialog");
    setWindowTitle("Title");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    auto* wait = new QPushButton("Wait", this);
    wait->setObjectName("wait");
    // chosen is set just before accept(), so a 7 proves that the click ran this slot.
    connect(ok, &QPushButton::clicked, this, [this] {
      chosen = 7;
      accept();
    });
    // An empty slot leaves the dialog open after the click, so the prompter must close it itself,
    // which yields Rejected.
    connect(wait, &QPushButton::clicked, this, [] {});
  }
  int chosen = 0;
};

TEST(ScriptedPrompter, AnswersDialogsInOrderAndClosesWhatStaysOpen) {
  ScriptedPrompter prompter;
  prompter.answerDialogByClicking("ok");
  prompter.answerDialogByClicking("wait");
  prompter.answerDialog([](QDialog& dialog) { dialog.done(5); });
  prompter.answerDialogByClicking("missing");

  TwoButtonDialog first, second, third, fourth, fifth;
  EXPECT_EQ(prompter.exec(first), QDialog::Accepted);
  EXPECT_EQ(first.chosen, 7);
  EXPECT_EQ(prompter.exec(second), QDialog::Rejected);  // left open, then closed
  EXPECT_EQ(prompter.exec(third), 5);
  EXPECT_EQ(prompter.exec(fourth), QDialog::Rejected);  // no such button
  EXPECT_EQ(prompter.exec(fifth), QDialog::Rejected);   // nothing queued: closed unanswered
  for (QDialog* d : {&first, &second, &third, &fourth, &fifth}) EXPECT_FALSE(d->isVisible());

  const auto& p = prompter.prompts();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].kind, ScriptedPrompter::Kind::Dialog);
  EXPECT_EQ(p[0].objectName, "TwoButtonDialog");
  EXPECT_EQ(p[0].title, "Title");
  // Prompts two and four stayed open, one after a click on "wait" and one for a missing button.
  // The fifth found nothing queued.
  const bool stayedOpen[] = {false, true, false, true, false};
  const bool answered[] = {true, true, true, true, false};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p[i].stayedOpen, stayedOpen[i]) << i;
    EXPECT_EQ(p[i].answered, answered[i]) << i;
  }
}

TEST(ScriptedPrompter, QuestionsAndChoosersFallBackToClosing) {
  ScriptedPrompter prompter;
  prompter.answerQuestion(QMessageBox::Yes);
  prompter.answerPath("/tmp/model.ply");
  const auto yesNo = QMessageBox::Yes | QMessageBox::No;
  EXPECT_EQ(prompter.question(nullptr, "Tips", "Exit?", yesNo, QMessageBox::No), QMessageBox::Yes);
  // The single queued answer is used up, so a close picks No even though Yes is the default.
  EXPECT_EQ(prompter.question(nullptr, "Tips", "Exit?", yesNo, QMessageBox::Yes), QMessageBox::No);
  EXPECT_EQ(prompter.question(nullptr, "T", "x", QMessageBox::Ok | QMessageBox::Cancel,
                              QMessageBox::Ok),
            QMessageBox::Cancel);
  // With only Ok offered, closing can only give Ok.
  EXPECT_EQ(prompter.question(nullptr, "T", "x", QMessageBox::Ok, QMessageBox::Ok), QMessageBox::Ok);
  EXPECT_EQ(prompter.openFileName(nullptr, "Open Model", "/tmp", "*.ply"), "/tmp/model.ply");
  // The queued path went to openFileName, so the folder chooser falls back to an empty string.
  EXPECT_EQ(prompter.existingDirectory(nullptr, "Export Model", ""), "");

  const auto& p = prompter.prompts();
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0].kind, ScriptedPrompter::Kind::Question);
  EXPECT_EQ(p[0].text, "Exit?");
  EXPECT_TRUE(p[0].answered);
  EXPECT_FALSE(p[1].answered);
  EXPECT_EQ(p[4].kind, ScriptedPrompter::Kind::OpenFile);
  // For a file chooser, text records the filter rather than the caption.
  EXPECT_EQ(p[4].text, "*.ply");
  EXPECT_EQ(p[5].kind, ScriptedPrompter::Kind::Folder);
  EXPECT_FALSE(p[5].answered);
}

}  // namespace
