#pragma once

#include <QMainWindow>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

#include "support/dialogs/AboutDialog.h"
#include "ui_MainWindowUIClass.h"

class Prompter;
class QProgressBar;
class QPushButton;
class TavView;

// What tests replace in the main window: the prompter of the close question and the update
// questions (the product's real one when null), the 10 s wait before the algorithm firmware
// is written (a real sleep when empty), and what the About dialog reaches (its prompter, when
// null, is the window's).
struct MainWindowSeams {
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;
  Prompter* prompter = nullptr;
  SleepFunction sleep;
  AboutDialogOptions about;
};

// The application's one top-level window: logo, step indicator (Preview, Scan, Finish) and
// About button in the tool bar, the scan view as its page, the progress bar in the status bar
// with the Cancel control of a mesh or texture step beside it.
// It receives every `updateui` notification of the device driver, the hot-plug watcher, the
// update client and the scan view (`on_update_ui` holds the one table of their codes), starts
// the device discovery and the update check half a second after it is built, writes the
// algorithm firmware when the driver asks, and closes only after asking and shutting the device
// side down.
//
// Threads: everything runs on the user-interface thread; the senders on other threads are
// connected queued. `onInitUi` blocks this thread until the discovery's start-up has returned,
// `on_update_Algorithmui` for 10 s before the firmware write: both are intended.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  using SleepFunction = MainWindowSeams::SleepFunction;
  using Seams = MainWindowSeams;

  // Builds the form (the scan view registers its views with the Singleton), connects the
  // notifications and starts the scan processor through the scan view; `onInitUi` follows
  // 500 ms later.
  explicit MainWindow(QWidget* parent = nullptr, Seams seams = Seams());
  ~MainWindow() override;

  // The three step styles: 0 Preview, 1 Scan, 2 Finish; another step changes nothing.
  void setStep(int step);
  // Shows that page of the stacked area when it is not already shown.
  void switchView(int index);

  TavView* scanView() const { return ui.page_1; }
  const Ui_MainWindowUIClass& form() const { return ui; }
  QProgressBar* progress() const { return progressBar; }
  QPushButton* cancelControl() const { return cancelButton; }
  const QString& chosenTitle() const { return title; }
  float lastRatio() const { return ratio; }
  QTimer& startTimer() { return initTimer; }
  AboutDialog* about() const { return aboutDialog; }

 signals:
  void signalRunOver();
  void signalStatusBar();

 public slots:
  // Once, 500 ms after construction: the discovery's start-up on a thread of its own (waited
  // for here), then the update client: a package already downloaded is offered, otherwise the
  // update check starts.
  void onInitUi();
  // The About dialog, filled anew; closed by the user (result 0), its sounds choice goes to the
  // scan view.
  void onHelp();
  // After a language change: the form's texts (the window title becomes the form's translated
  // "Orvane"), the scan view's and the About dialog's, then the status-bar message is cleared.
  void translateUi();
  void statusUpdate();
  void on_update_ui(int type, int iValue, QString sValue);
  // The box with the driver's text stays up while this thread sleeps 10 s, then the algorithm
  // firmware named by "algoFwFileName" is written; the streams keep running.
  void on_update_Algorithmui(int type, int iValue, QString sValue);
  void onUpdataRatio(float value);
  // While an export runs the progress bar shows that work goes on (it has no percentage);
  // afterwards it is as before.
  void onExporting(bool running);

  // Slots nothing connects: snapshot import and calculation, the HDR dialog.
  void onPreview();
  void onImport();
  void onSettings();
  void onCalculate();
  void onStopCalculate();
  void showFinished(int exitCode, QProcess::ExitStatus exitStatus);

 protected:
  // Asks before closing; on Yes the scan view's timers and sounds stop and the device side
  // shuts down (the event loop ends once the window has closed).
  void closeEvent(QCloseEvent* event) override;
  // Minimised and maximised states are re-applied; no change event reaches the base class.
  void changeEvent(QEvent* event) override;

 private:
  void buildView();
  void connectNotifications();
  void setStepTexts();
  QString setting(const char* name) const;

  QProgressBar* progressBar = nullptr;
  QPushButton* cancelButton = nullptr;  // shown while a cancellable step runs
  bool barShownBeforeExport = false;
  int barValueBeforeExport = 0;
  QProcess process;
  QString snapshotPath;
  QTimer initTimer;
  QString title;
  float ratio = 0;
  // Made once with the window as parent; the destructor deletes it.
  AboutDialog* aboutDialog = nullptr;
  Ui_MainWindowUIClass ui;

  Prompter& prompter_;
  SleepFunction sleep_;
};
