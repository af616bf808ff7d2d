#include "app/dialogs/ProjectSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <iostream>

#include "app/AppResources.h"
#include "app/Singleton.h"
#include "app/widgets/Prompter.h"
#include "device/KrDevice.h"
#include "device/util/KrUtil.h"
#include "processor/KrModel.h"
#include "scan/utils/Timer.h"
#include "ui_ProjectSettings.h"

namespace {

// Missing keys read as the empty text; without a driver the map is empty.
std::map<QString, QString> deviceInformation() {
  KrDevice* device = Singleton::single.device.load();
  return device ? device->deviceInfoMap() : std::map<QString, QString>{};
}

QString entry(const std::map<QString, QString>& map, const char* key) {
  const auto it = map.find(key);
  return it == map.end() ? QString() : it->second;
}

int settingAsInt(const char* key) { return Singleton::single.configure.getValue(key, "").toInt(); }

void printStep(const char* what) {
  std::cout << QN::Timer::GetTimeInfo() << what << std::endl;
}

}  // namespace

ProjectSettings::ProjectSettings(QWidget* parent) : ProjectSettings(parent, Prompter::real()) {}

ProjectSettings::ProjectSettings(QWidget* parent, Prompter& prompter)
    : QDialog(parent), ui(std::make_unique<Ui::ProjectSettings>()), prompter_(prompter) {
  initAppResources();
  ui->setupUi(this);
  setFixedSize(750, 647);
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

  ui->edit_name->setText("model-" + QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss"));
  ui->model_path->setEnabled(false);
  applyCapabilities();
  // The saved choices are checked before the toggles are connected, so building the dialog
  // writes no setting.
  preselect();
  connectToggles();
}

ProjectSettings::~ProjectSettings() = default;

void ProjectSettings::applyCapabilities() {
  const std::map<QString, QString> info = deviceInformation();
  const QString serial = entry(info, "equip_id");
  const QString model = DeviceCodes::modelCode(serial);
  highAccuracyModel_ = model == "A5";
  // Neither a "P" scanner nor one reached over the network tracks markers.
  if (DeviceCodes::modelLetter(serial) == "P") ui->radio_model_feature_point->setEnabled(false);
  if (!highAccuracyModel_) ui->radioBtnHighAccuracy->setEnabled(false);
  if (entry(info, "ip").toInt() == 1) ui->radio_model_feature_point->setEnabled(false);
}

void ProjectSettings::preselect() {
  if (!highAccuracyModel_) {
    // The saved "accuracy" belongs to an "A5" scanner and stays as it is.
    ui->radioBtnStandardMode->setChecked(true);
    ui->groupBox_3->hide();
  } else if (settingAsInt("accuracy") != 0) {
    ui->radioBtnHighAccuracy->setChecked(true);
  } else {
    ui->radioBtnStandardMode->setChecked(true);
  }

  QRadioButton* const modes[] = {ui->radio_model_feature, ui->radio_model_feature_point,
                                 ui->radio_rotating_platform, ui->radio_model_body,
                                 ui->radio_model_dark};
  const int mode = settingAsInt("scanMode");
  if (mode >= 0 && mode < 5) modes[mode]->setChecked(true);

  if (settingAsInt("texture") != 0)
    ui->radio_texture_texture->setChecked(true);
  else
    ui->radio_texture_none->setChecked(true);
}

void ProjectSettings::connectToggles() {
  const struct {
    QRadioButton* button;
    void (ProjectSettings::*slot)();
  } toggles[] = {{ui->radioBtnStandardMode, &ProjectSettings::radioBtnStandardModeSlot},
                 {ui->radioBtnHighAccuracy, &ProjectSettings::radioBtnHighAccuracySlot},
                 {ui->radio_model_feature, &ProjectSettings::radioBtnModelFeaturewSlot},
                 {ui->radio_model_feature_point, &ProjectSettings::radioBtnModelFeaturePointSlot},
                 {ui->radio_rotating_platform, &ProjectSettings::radioBtnModelFaceSlot},
                 {ui->radio_model_body, &ProjectSettings::radioBtnModelBodySlot},
                 {ui->radio_model_dark, &ProjectSettings::radioBtnModelDarkSlot},
                 {ui->radio_texture_none, &ProjectSettings::radioBtnTextureNoneSlot},
                 {ui->radio_texture_texture, &ProjectSettings::radioBtnTextureSlot}};
  for (const auto& t : toggles) connect(t.button, &QRadioButton::toggled, this, t.slot);
}

void ProjectSettings::saveWhenChecked(const QAbstractButton* button, const char* key,
                                      const char* value) {
  if (button->isChecked()) Singleton::single.configure.setValue(key, value);
}

void ProjectSettings::radioBtnStandardModeSlot() {
  saveWhenChecked(ui->radioBtnStandardMode, "accuracy", "0");
}
void ProjectSettings::radioBtnHighAccuracySlot() {
  saveWhenChecked(ui->radioBtnHighAccuracy, "accuracy", "1");
}
void ProjectSettings::radioBtnModelFeaturewSlot() {
  saveWhenChecked(ui->radio_model_feature, "scanMode", "0");
}
void ProjectSettings::radioBtnModelFeaturePointSlot() {
  saveWhenChecked(ui->radio_model_feature_point, "scanMode", "1");
}
void ProjectSettings::radioBtnModelFaceSlot() {
  saveWhenChecked(ui->radio_rotating_platform, "scanMode", "2");
}
void ProjectSettings::radioBtnModelBodySlot() {
  saveWhenChecked(ui->radio_model_body, "scanMode", "3");
}
void ProjectSettings::radioBtnModelDarkSlot() {
  saveWhenChecked(ui->radio_model_dark, "scanMode", "4");
}
void ProjectSettings::radioBtnTextureNoneSlot() {
  saveWhenChecked(ui->radio_texture_none, "texture", "0");
}
void ProjectSettings::radioBtnTextureSlot() {
  saveWhenChecked(ui->radio_texture_texture, "texture", "1");
}

void ProjectSettings::on_btn_import_clicked() {
  // Qt splits a filter's patterns at blanks: "*.ply;*.obj" would be one pattern matching
  // nothing.
  const QString path =
      prompter_.openFileName(this, "Open Model", QCoreApplication::applicationDirPath() + "/data",
                             "Document files(*.ply *.obj)");
  if (!path.isEmpty()) ui->model_path->setText(path);
}

void ProjectSettings::on_btn_confirm_clicked() {
  printStep(" project configure start ");
  const QString name = ui->edit_name->text();
  if (name.isEmpty()) return;
  // The name becomes the project's folder: refuse one that would leave the data folder.
  if (!KrModel::IsValidProjectName(name)) {
    KrUtil::showTextInformation(Singleton::single.configure.getValue("title", ""),
                                tr("Invalid project name"), prompter_);
    return;
  }
  // Another scan writes there: its project is neither joined nor replaced. The processor's
  // own open project is no other scan (a new start lets its record go first).
  const KrModel* open = Singleton::single.processor.model();
  if (KrModel::ProjectInUse(name) && !(open && open->folder == KrModel::FolderFor(name))) {
    KrUtil::showTextInformation(Singleton::single.configure.getValue("title", ""),
                                InUseText(name), prompter_);
    return;
  }
  // The new scan would read the old one's cached frames and merge both.
  replaceProject = false;
  if (KrModel::ProjectExists(name)) {
    const QMessageBox::StandardButton answer = prompter_.question(
        this, Singleton::single.configure.getValue("title", ""),
        tr("A project named \"%1\" already exists. Replace it? Its scans will be deleted.")
            .arg(name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    replaceProject = true;
  }
  projectParams["mid"] = name;

  // Scan modes in order, with the code the scan processor understands (there is no "2").
  const struct {
    QRadioButton* button;
    const char* method;
  } modes[] = {{ui->radio_model_feature, "0"},
               {ui->radio_model_feature_point, "1"},
               {ui->radio_rotating_platform, "3"},
               {ui->radio_model_body, "4"},
               {ui->radio_model_dark, "5"}};
  QString method = "6";
  for (const auto& m : modes) {
    if (m.button->isChecked()) {
      method = m.method;
      break;
    }
  }
  projectParams["method"] = method;
  // Each pair is one exclusive group: "1" only for its second button.
  projectParams["texture"] = ui->radio_texture_texture->isChecked() ? "1" : "0";
  projectParams["accuracy_type"] = ui->radioBtnHighAccuracy->isChecked() ? "1" : "0";

  KrDevice* device = Singleton::single.device.load();
  if (!device || !Singleton::single.hasConnectedDevice()) return;
  device->executeAlgoCmd(0xA00, {1});

  // Any chosen path is passed: only a chooser fills the field, and Linux paths have no ":".
  if (!ui->model_path->text().isEmpty()) projectParams["model"] = ui->model_path->text();
  const std::map<QString, QString> info = device->deviceInfoMap();
  projectParams["width"] = entry(info, "depth_width");
  projectParams["height"] = entry(info, "depth_height");
  projectParams["ir_width"] = entry(info, "infrared_width");
  projectParams["ir_height"] = entry(info, "infrared_height");

  Singleton::single.processor.setFrameReset();
  printStep(" project configure end ");
  accept();
}

void ProjectSettings::on_closeBtn_clicked() { reject(); }

QString ProjectSettings::InUseText(const QString& name) {
  return tr("The project \"%1\" is in use by another scan.").arg(name);
}
