/*
 * Builds the format list once, at construction: PLY and OBJ always, STL only when the processor
 * status is at least kMeshed. OK copies the typed name and the chosen format into the public
 * members and accepts.
 */
#include "app/dialogs/ExportModel.h"

#include "app/Singleton.h"
#include "processor/KrProcessor.h"
#include "ui_ExportModel.h"

ExportModel::ExportModel(QWidget* parent)
    : PinnedDialog(parent), ui(std::make_unique<Ui::ExportModelDialog>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  ui->comboBox->addItem("ply(*.ply)", 0);
  ui->comboBox->addItem("obj(*.obj)", 1);
  // STL holds triangles only: offered once there is a mesh.
  if (Singleton::single.processor.status() >= KrProcessor::kMeshed)
    ui->comboBox->addItem("stl(*.stl)", 2);
  ui->comboBox->setCurrentIndex(0);
}

ExportModel::~ExportModel() = default;

void ExportModel::on_btnOk_clicked() {
  fileName = ui->lineEdit->text();
  // The first three letters of the entry's text give the type, for example "stl(*.stl)" gives
  // "stl". The item data is not read here.
  fileType = ui->comboBox->currentText().left(3);
  accept();
}

void ExportModel::on_btnCancel_clicked() { reject(); }

void ExportModel::on_closeBtn_clicked() { reject(); }
