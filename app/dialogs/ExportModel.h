#pragma once

#include <QString>
#include <memory>

#include "app/dialogs/PinnedDialog.h"

namespace Ui {
class ExportModelDialog;
}

// The Export Model dialog: the name of the exported file and its format. It only collects the
// two texts; the caller builds and checks the path.
//
// The formats are PLY and OBJ, and STL once the scan processor has a mesh (status 7 or
// higher, read when the dialog is built). exec(): 1 after OK, with `fileName` as typed (it may
// be empty) and `fileType` "ply", "obj" or "stl"; 0 after Cancel or closing the window, both
// members left empty.
class ExportModel : public PinnedDialog {
  Q_OBJECT

 public:
  explicit ExportModel(QWidget* parent = nullptr);
  ~ExportModel() override;

  QString fileName;
  QString fileType;

 private slots:
  void on_btnOk_clicked();
  void on_btnCancel_clicked();
  void on_closeBtn_clicked();

 private:
  std::unique_ptr<Ui::ExportModelDialog> ui;
};
