/*
 * Checks that KrUtil's message boxes go through the given prompter, which answers each dialog Yes
 * and records its title and whether it was answered; the text-information box is recorded but
 * never answered.
 */
#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/widgets/ScriptedPrompter.h"
#include "device/util/KrUtil.h"

// The utilities' message boxes run through the prompter they are given.

namespace {

TEST(KrUtilBoxes, AnsweredThroughThePrompter) {
  ScriptedPrompter prompter;
  prompter.answerDialog([](QDialog& box) { box.done(QMessageBox::Yes); });
  EXPECT_EQ(KrUtil::showInformation("Update", "Find new package, download now?", prompter),
            QMessageBox::Yes);
  EXPECT_NE(KrUtil::showTextInformation("Tips", "Model have saved", prompter), QMessageBox::Yes);
  ASSERT_EQ(prompter.prompts().size(), 2u);
  EXPECT_EQ(prompter.prompts()[0].title, "Update");
  EXPECT_FALSE(prompter.prompts()[1].answered);
}

}  // namespace

