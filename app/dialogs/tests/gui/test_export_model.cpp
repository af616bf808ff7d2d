/*
 * Tests the export dialog. Its format list follows the processor status at construction, each
 * entry's item data equals its row, and fileName and fileType take set values after OK, Cancel and
 * closing. The fixture sets the status through KrProcessorProbe and resets it to kNone after each
 * test, so a status from one test never shapes another's list.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/Singleton.h"
#include "app/dialogs/ExportModel.h"
#include "app/widgets/ScriptedPrompter.h"
#include "processor/testing/KrProcessorProbe.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

// The processor's status for the test's length, back to none afterwards.
class ExportModelTest : public ::testing::Test {
 protected:
  void TearDown() override { setStatus(KrProcessor::kNone); }
  static void setStatus(int status) {
    KrProcessorProbe::changeStatus(Singleton::single.processor, status);
  }
};

QStringList Formats(ExportModel& dialog) {
  auto* box = dialog.findChild<QComboBox*>("comboBox");
  QStringList texts;
  for (int i = 0; i < box->count(); ++i) {
    // Item data must equal the index: 0 for PLY, 1 for OBJ and, when shown, 2 for STL.
    EXPECT_EQ(box->itemData(i).toInt(), i);
    texts << box->itemText(i);
  }
  return texts;
}

TEST_F(ExportModelTest, FormatsFollowTheStatus) {
  const QStringList withoutMesh = {"ply(*.ply)", "obj(*.obj)"};
  const QStringList withMesh = {"ply(*.ply)", "obj(*.obj)", "stl(*.stl)"};
  struct Row {
    int status;
    QStringList formats;
  } rows[] = {{KrProcessor::kNone, withoutMesh},   {KrProcessor::kFused, withoutMesh},
              {KrProcessor::kMeshing, withoutMesh}, {KrProcessor::kMeshed, withMesh},
              {KrProcessor::kTextured, withMesh},   {KrProcessor::kRollback, withMesh}};
  // kRollback offers STL like the meshed states, so it sits at or above kMeshed in the status
  // order.
  for (const Row& r : rows) {
    setStatus(r.status);
    ExportModel dialog;
    EXPECT_EQ(Formats(dialog), r.formats) << r.status;
    // Whatever the list, a new dialog starts on PLY at index 0.
    EXPECT_EQ(dialog.findChild<QComboBox*>("comboBox")->currentIndex(), 0) << r.status;
  }
  // The list is fixed when the dialog is built.
  setStatus(KrProcessor::kMeshing);
  ExportModel dialog;
  // Raising the status after construction does not add STL to a dialog already built.
  setStatus(KrProcessor::kMeshed);
  EXPECT_EQ(Formats(dialog), withoutMesh);
}

TEST_F(ExportModelTest, FormAndAnswers) {
  setStatus(KrProcessor::kMeshed);
  {
    ExportModel dialog;
    EXPECT_EQ(dialog.objectName(), "ExportModelDialog");
    EXPECT_EQ(dialog.windowTitle(), "Export Model");
    // The constructor sets no size, so 520 by 260 comes from the form.
    EXPECT_EQ(dialog.size(), QSize(520, 260));
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  }
  struct Row {
    const char* name;  // typed into the file-name field
    int format;        // the entry chosen (-1: the default)
    const char* button;  // empty: closed with the title-bar button
    int result;
    const char *fileName, *fileType;
  } rows[] = {
      {"head", -1, "btnOk", QDialog::Accepted, "head", "ply"},
      {" a b ", 1, "btnOk", QDialog::Accepted, " a b ", "obj"},
      {"../up", 2, "btnOk", QDialog::Accepted, "../up", "stl"},  // checked where the path is built
      {"", -1, "btnOk", QDialog::Accepted, "", "ply"},
      {"head", 2, "btnCancel", QDialog::Rejected, "", ""},
      {"head", 1, "", QDialog::Rejected, "", ""},
  };
  // The empty name is accepted and passed on unchanged. Cancel and closing leave both members
  // empty even after text was typed and a format picked.
  for (const Row& r : rows) {
    ExportModel dialog;
    ScriptedPrompter prompter;
    prompter.answerDialog([&](QDialog& d) {
      d.findChild<QLineEdit*>("lineEdit")->setText(r.name);
      // Index 2 exists only because the status was set to kMeshed at the top of the test.
      if (r.format >= 0) d.findChild<QComboBox*>("comboBox")->setCurrentIndex(r.format);
      // A row with no button name skips the click, and the prompter then closes the dialog with
      // the title-bar button.
      if (*r.button) ScriptedPrompter::click(d, r.button);
    });
    const std::string label = std::string(r.name) + " " + r.button;
    // exec() runs the queued answer while the dialog is open, then returns the dialog's code.
    EXPECT_EQ(prompter.exec(dialog), r.result) << label;
    EXPECT_EQ(dialog.fileName, r.fileName) << label;
    EXPECT_EQ(dialog.fileType, r.fileType) << label;
  }
}

TEST_F(ExportModelTest, Screenshot) {
  setStatus(KrProcessor::kMeshed);
  ExportModel dialog;
  dialog.findChild<QLineEdit*>("lineEdit")->setText("head-scan");
  dialog.findChild<QComboBox*>("comboBox")->setCurrentIndex(2);  // offered from status 7
  // A non-empty result is taken as proof that the screenshot was written.
  EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, "export_model_status7.png").isEmpty());
}

}  // namespace
