#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <memory>

class Prompter;
class QAbstractButton;

namespace Ui {
class ProjectSettings;
}

// The New Project dialog: the project name, an optional model to continue from, and the scan
// accuracy, scan mode and texture, offered only as far as the connected scanner supports them.
// Each choice is saved in the settings ("accuracy", "scanMode", "texture") the moment it is
// made; building the dialog writes nothing.
//
// exec(): 1 only after Confirm with a valid name and a connected scanner; then `projectParams`
// holds "mid", "method", "texture", "accuracy_type", "width", "height", "ir_width",
// "ir_height" and, when a model was picked, "model". 0 after closing the window. A refused
// Confirm leaves the dialog open and keeps the entries it already wrote.
//
// A name that already holds a project is asked about (Yes/No through the prompter): Yes
// confirms with `replaceProject` set (the caller discards the old project before starting the
// new one); No keeps the dialog open, the old project untouched, for another name. A name
// whose folder another scan holds (KrModel::ProjectInUse; the processor's own open project
// is none) is refused with InUseText, the dialog left open.
class ProjectSettings : public QDialog {
  Q_OBJECT

 public:
  // The import chooser and the invalid-name box go through `prompter`.
  explicit ProjectSettings(QWidget* parent = nullptr);
  ProjectSettings(QWidget* parent, Prompter& prompter);
  ~ProjectSettings() override;

  // Written by Confirm; later Confirms overwrite entries, nothing removes them.
  std::map<QString, QString> projectParams;
  // The confirmed name holds a project that the user chose to replace.
  bool replaceProject = false;

  // What the user is told of a project name another scan holds.
  static QString InUseText(const QString& name);

 private slots:
  void on_btn_import_clicked();
  void on_btn_confirm_clicked();
  void on_closeBtn_clicked();

  void radioBtnStandardModeSlot();
  void radioBtnHighAccuracySlot();
  void radioBtnModelFeaturewSlot();
  void radioBtnModelFeaturePointSlot();
  void radioBtnModelFaceSlot();
  void radioBtnModelBodySlot();
  void radioBtnModelDarkSlot();
  void radioBtnTextureNoneSlot();
  void radioBtnTextureSlot();

 private:
  void applyCapabilities();
  void preselect();
  void connectToggles();
  // Writes the setting when the toggled button ended up checked.
  void saveWhenChecked(const QAbstractButton* button, const char* key, const char* value);

  std::unique_ptr<Ui::ProjectSettings> ui;
  Prompter& prompter_;
  bool highAccuracyModel_ = false;  // model code "A5": the accuracy choice is offered
};
