#pragma once

#include <QIcon>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/scanview/WarningSounds.h"
#include "processor/NotifyObject.h"

class DragProxy;
class KrModel;
class KrProcessor;
class Prompter;
class QIntValidator;
class QKeyEvent;
class QSocketNotifier;
class Ui_TavViewUIClass;
namespace QN {
class SLAMProjFile;
}
namespace app_detail {
struct NotifyGate;
}

// The depth camera's longest frame time: the setting "exposureMax", 15000 when it is empty.
int getFrametimeMax();

// The scan page: colour and depth previews on the left, distance zones above the 3D view, the
// guidance message below it, project and scan buttons on the right. It starts the scan
// processor and turns its notifications into button states, messages, the highlighted
// distance zone and warning sounds.
//
// Threads: notifications arrive on the processor's threads and, for the distance, on the
// device frame thread. The distance zone is worked out there (it alone writes the last zone);
// everything a notification does to widgets or sound players is posted to the user-interface
// thread through one queue, so actions keep the order of their notifications and the sender
// never waits for the interface. The values both sides read are atomic.
class TavView : public QWidget {
  Q_OBJECT

 public:
  enum ViewState { kScanning = 1, kReady = 2, kIdle = 3 };

  // The processor is the Singleton's unless one is given (tests, benchmarks); not owned.
  explicit TavView(QWidget* parent = nullptr, KrProcessor* processor = nullptr);
  ~TavView() override;

  // Installs the notification callback and starts the processor with the settings map; then
  // clears the zone highlight (the last zone is still -1).
  void startKRProcessor();
  // The settings map startKRProcessor hands to the processor.
  static QMap<QString, QString> processorSettings();
  // The callback given to the processor: stops the sounds when they may not play, dispatches,
  // then calls the release operation once. Any thread.
  void onNotification(notify_object n, const std::function<void()>& release);
  // The dispatch: the distance is handled on the calling thread, the rest is posted to the
  // user-interface thread.
  void onNotifyObject(notify_object& n);
  // The distance zone of a distance notification; emits updatezmax once per change of zone.
  void on_notify_zmax(notify_object& n);
  // Stops the parameter timers and shuts the warning sounds down (before the processor stops);
  // an export still running then ends without its result box.
  void onclose();
  void setScanSound(bool on);

  int viewState() const { return viewState_.load(); }
  bool isBusy() const { return busy_.load(); }
  // A mesh or texture step this view started runs and may be cancelled (cancelStep).
  bool cancellableStep() const { return cancellableStep_; }
  // An export runs on its worker; the commands that would wait for it are disabled meanwhile.
  bool isExporting() const { return exporting_; }
  // The record of the open project (owned by the processor); null before New or Open, and
  // after an Open the processor refused.
  KrModel* currentModel() const { return currentModel_; }
  bool colorRenderOn() const { return colorRenderOn_; }
  bool backgroundOn() const { return backgroundOn_; }
  bool scanSoundOn() const { return soundsOn_.load(); }
  int lastDistanceZone() const { return lastZone_.load(); }
  Ui_TavViewUIClass* form() const { return ui; }
  // The near, far and miss-track ticks; their audio starts on the first sound played.
  WarningSounds& warningSounds() const { return *sounds_; }
  // Replaces the warning sounds (tests pass a back-end of their own); not null.
  void setWarningSounds(std::unique_ptr<WarningSounds> sounds);
  int gainMaximum() const { return gainMax_; }
  // Notification work posted to the interface thread and not yet run.
  size_t pendingUiActions() const;
  // The rich-text tool tip the view gives btnStart for a word.
  static QString richToolTip(const QString& word);

  // How the view waits for the scanner (on the interface thread, which it blocks as the
  // scanner needs); tests pass a shorter one, null restores the real wait.
  using SleepFunction = std::function<void(std::chrono::microseconds)>;
  void setSleepFunction(SleepFunction sleep);
  // Where the commands' dialogs, questions and file choosers run: the real prompter unless
  // one is given (tests); not owned, null restores the real one.
  void setPrompter(Prompter* prompter);
  // New's free-space figure in MiB for a folder; tests pass their own, null restores
  // KrUtil::getDiskFreeSizeM.
  using FreeSpaceFunction = std::function<int(const QString& folder)>;
  void setFreeSpaceFunction(FreeSpaceFunction freeSpace);

  // Scan steps of the commands.
  // View state 2: the Start button offers "Resume", Rollback and Delete enabled, the
  // processor paused.
  void doScanPause();
  // View state 1: the Start button offers "Pause", the processor and the scanner resumed,
  // Rollback disabled.
  void doScanResume();
  // Completes the scan: the fuse task starts, the scanner pauses, view state 3; the fuse
  // notifications set the result buttons.
  void completeSacn();
  // Discards the scan: the processor back to its preview, view state 3, only New and Open
  // enabled.
  void restartScan();
  // The colour image behind the live cloud on or off, with btnBackground's look; nothing when
  // it already is.
  void setRGBValid(bool valid);

  // Scan-mode configuration of the scanner (before a project starts).
  // An algorithm command with `count` int arguments (at most 13; more, or a negative count,
  // sends nothing); nothing without a connected scanner.
  void executeAlgoCmd(int command, int count, ...);
  // Reloads the settings and tunes the scanner for params["method"] at this accuracy (0 Fast
  // Scan): threshold, multi-frame fusion, depth gain, working distances, and on model "A5" the
  // depth stream size, which then replaces "width", "height", "ir_width" and "ir_height".
  void setScanConfigParam(int accuracy, std::map<QString, QString>& params);
  // Stores the distances that differ from the settings; a new zmax also goes to the scanner's
  // depth range.
  void setValidWorkDistance(int zmax, int dmax, int dmin);
  // Outside Body projects, Body's distances left in the settings go back to the usual ones.
  void iniValidWorkDistance(QString method, int accuracy);
  // Model "A5" only (serial characters 14 and 15): 320 x 200 at Fast Scan and for Body and
  // Dark/hair, else 640 x 400, through applyDepthStreamSize.
  void setDepthStreamResolution(int accuracy, QString method, QString serial,
                                std::map<QString, QString>& params);
  // Switches the connected scanner's depth stream to width x height, then the previews, the
  // processor's size record and the map's four sizes follow. False, with nothing more sent and
  // the map unchanged, when the scanner refuses the size or none is connected.
  bool applyDepthStreamSize(int width, int height, std::map<QString, QString>& params);

  // Exposure, gain and brightness.
  // The gain slider and its label for gain g, scaled to the gain maximum (g itself when the
  // maximum is 1 or less).
  void showDepthExposure(int gain);
  // The exposure slider at e, its label the place of e in the colour exposure range in per
  // cent (0 for an empty range).
  void showRgbExposure(int exposure);
  // Shows gain g and sets it as the scanner's depth gain.
  void iniGain(int gain);
  // Sets the depth exposure, first moving the frame time when it needs to change; a read-back
  // that succeeds stores "brightness".
  void iniDepthExposure(int exposure);
  // Moves the depth frame time to t (at least the minimum frame time), waiting for the frame
  // under way to end.
  void setFrametime(int frameTime);
  // Locks the exposure controls while "hdr" is 1; otherwise unlocks all but depth Auto.
  void initBrightness();

 signals:
  void updateui(int type, int iValue, QString sValue);
  void updatezmax(int zone);
  void updatemessage(int code);
  void updataratio(float ratio);
  // A cancellable mesh or texture step began (true) or is over (false): the window's Cancel
  // control follows it.
  void cancellableStepChanged(bool running);
  // An export began (true) or ended (false), its result box still to come.
  void exportingChanged(bool running);

 public slots:
  void retranslateUi();
  void on_update_message(int notify);
  void on_update_distance(int notifyDistanceFlag);
  void on_key_info();
  // A scanner (re)connected: gain, exposure and frame time again, the colour range and
  // automatic colour exposure, or the colour controls off for a scanner without colour.
  void onConnectDevice();
  void on_radio_depth_manual_clicked();
  void on_radio_depth_auto_clicked();
  void on_radio_rgb_auto_clicked();
  void on_radio_rgb_manual_clicked();
  void on_sliderBrightness_sliderReleased();
  void on_sliderRgb_sliderReleased();

  // Connected by hand: connect-by-name cannot bind these names.
  void on_Clipping_checked();
  void on_checkBoxRgbCaliLinee_checked();
  void slot_lineEditCountdown_editingFinished();

  // Project and scan commands (the form binds them by name; Start also takes the Space
  // shortcut and the scanner's key, Home the H shortcut).
  void on_btnNew_clicked();
  void on_btnOpen_clicked();
  void on_btnStart_clicked();
  void on_btnStop_clicked();
  void on_btnRollback_clicked();
  void on_btnDelete_clicked();
  void on_btnMesh_clicked();
  void on_btnTexture_clicked();
  // Export: a folder, then the name and format; the result shown in a box.
  // The export itself runs on a worker, so the window stays responsive; the box comes when it
  // ends, with the same texts.
  void on_btnOptimize_clicked();
  // The Cancel control: the processor cancels the mesh or texture step under way, which then
  // returns to the state it started from. Nothing while none runs.
  void cancelStep();
  void on_btnHome_clicked();
  void on_btnRgb_clicked();
  void on_btnBackground_clicked();
  void on_btnDeviceRefresh_clicked();
  // The automatic-exposure timers: the scanner's current values shown.
  void updateDepthParam();
  void updateColorParam();

 private slots:
  // Runs the posted actions in order. After an action that queued a signal for the interface
  // thread (a zone change) the rest waits behind that signal's delivery.
  void runUiActions();
  void onWake();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Left and Right step the depth gain; Space and its release re-arm btnStart's shortcut.
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  friend class TavViewProbe;

  void initScanAlarmSound();
  // The user-interface part of a notification (everything but the distance).
  void dispatchOnUi(const notify_object& n);
  void stopAllSounds();
  void sleepFor(std::chrono::microseconds time) const;
  KrProcessor& processor() const;
  // Any thread: queues the action for the interface thread and wakes it through a pipe. The
  // senders make no Qt call at all: the hand-over is our lock and the pipe, both visible to the
  // thread checker (Qt's own event-queue lock is not).
  struct UiAction {
    std::function<void()> run;
    bool queuesSignal = false;  // it emits a signal queued to this view
    // A progress report: the value it shows, which a later report replaces while this one
    // is the newest action queued (guarded by uiQueueMutex_ while queued).
    std::shared_ptr<int64_t> progress = nullptr;
  };
  void postToUi(UiAction action);
  // Progress reports coalesce: one queued report takes the newest value, so a slow interface
  // thread never works through a backlog of them.
  void postProgress(const notify_object& n);
  Prompter& prompter() const;
  // Label cleared and hidden.
  void clearMessage();
  // The status text of the main window.
  void showStatus(const QString& text);
  // The buttons after a project is ready (New accepted, Open).
  void enableScanButtons();
  void setStartButton(const QIcon& icon, const QString& word);
  // The scanner's depth exposure mode (0 manual, 2 automatic), on a running scanner.
  void sendDepthExposureMode(int mode);
  // Shows or hides the Cancel control; a signal only on a change.
  void setCancellableStep(bool on);
  // Export: the controls whose processor calls would wait for the export disabled (their
  // states kept), the worker started; its end restores them and shows the result box.
  void startExport(KrModel* model, const QString& path);
  void finishExport(bool ok);
  void showExportResult(bool ok);
  void joinExportWorker();

  std::atomic<int> viewState_{kIdle};
  QIcon startIcon_;
  QIcon pauseIcon_;
  KrModel* currentModel_ = nullptr;  // the open project's record; not owned
  QTimer depthParamTimer_;
  QTimer colorParamTimer_;
  std::atomic<int> lastZone_{-1};  // written only by the distance code (device thread)
  DragProxy* proxies_[3] = {nullptr, nullptr, nullptr};
  std::function<void(notify_object&)> notifyFunction_;
  float colorExposureMax_ = 105000;
  float colorExposureMin_ = 0;
  int minFrameTime_ = 0;
  std::atomic<bool> busy_{false};
  bool colorRenderOn_ = false;
  bool backgroundOn_ = false;
  std::atomic<bool> soundsOn_{false};
  std::atomic<bool> stopSoundsQueued_{false};
  int gainMax_ = 0;
  std::unique_ptr<WarningSounds> sounds_;
  QN::SLAMProjFile* projFile_ = nullptr;
  Ui_TavViewUIClass* ui = nullptr;

  KrProcessor* processor_ = nullptr;  // null: the Singleton's
  QIntValidator* countdownValidator_ = nullptr;
  mutable std::mutex uiQueueMutex_;
  std::deque<UiAction> uiQueue_;
  bool wakePending_ = false;  // a byte is in the pipe; guarded by uiQueueMutex_
  int wakePipe_[2] = {-1, -1};
  QSocketNotifier* wakeNotifier_ = nullptr;
  SleepFunction sleep_;  // null: the real wait
  Prompter* prompter_ = nullptr;  // null: the real one
  FreeSpaceFunction freeSpace_;   // null: the real figure
  bool cancellableStep_ = false;
  bool exporting_ = false;
  bool closing_ = false;  // onclose ran: the window goes
  std::thread exportWorker_;  // joined when its result is shown, or by the destructor
  std::vector<std::pair<QWidget*, bool>> exportLocked_;  // the controls disabled meanwhile
  // Closed by the destructor: a notification after it finds no view.
  std::shared_ptr<app_detail::NotifyGate> gate_;
};
