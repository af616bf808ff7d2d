#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/widgets/ScriptedPrompter.h"
#include "device/util/KrUtil.h"

// The utilities' message boxes run through the prompter they are given (the executable's
// other file provides the application object).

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

// Under AddressSanitizer: a message box opens Qt's D-Bus connection, whose library keeps an
// allocation until the process ends; no code of ours owns it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
