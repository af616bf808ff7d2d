#pragma once

#include <QIcon>
#include <QMediaPlayer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "processor/NotifyObject.h"

class DragProxy;
class KrModel;
class KrProcessor;
class QIntValidator;
class QSocketNotifier;
class Ui_TavViewUIClass;
namespace QN {
class SLAMProjFile;
}
namespace app_detail {
struct NotifyGate;
}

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
  // Stops the parameter timers and releases the sound players (before the processor stops).
  void onclose();
  void setScanSound(bool on);

  int viewState() const { return viewState_.load(); }
  bool isBusy() const { return busy_.load(); }
  bool scanSoundOn() const { return soundsOn_.load(); }
  int lastDistanceZone() const { return lastZone_.load(); }
  Ui_TavViewUIClass* form() const { return ui; }
  QMediaPlayer* nearSound() const { return nearPlayer_; }
  QMediaPlayer* farSound() const { return farPlayer_; }
  QMediaPlayer* missTrackSound() const { return missTrackPlayer_; }
  int gainMaximum() const { return gainMax_; }
  // Notification work posted to the interface thread and not yet run.
  size_t pendingUiActions() const;
  // The rich-text tool tip the view gives btnStart for a word.
  static QString richToolTip(const QString& word);

 signals:
  void updateui(int type, int iValue, QString sValue);
  void updatezmax(int zone);
  void updatemessage(int code);
  void updataratio(float ratio);

 public slots:
  void retranslateUi();
  void on_update_message(int notify);
  void on_update_distance(int notifyDistanceFlag);
  void on_key_info();
  void startToFarPlay(QMediaPlayer::State status);
  void startToNearPlay(QMediaPlayer::State status);
  void startToMissTrackPlay(QMediaPlayer::State status);

  // Connected by hand: connect-by-name cannot bind these names.
  void on_Clipping_checked();
  void on_checkBoxRgbCaliLinee_checked();
  void slot_lineEditCountdown_editingFinished();

  // Project and scan commands: filled by the scan commands' work.
  void on_btnNew_clicked() {}
  void on_btnOpen_clicked() {}
  void on_btnStart_clicked() {}
  void on_btnStop_clicked() {}
  void on_btnRollback_clicked() {}
  void on_btnDelete_clicked() {}
  void on_btnMesh_clicked() {}
  void on_btnTexture_clicked() {}
  void on_btnOptimize_clicked() {}
  void on_btnHome_clicked() {}
  void on_btnRgb_clicked() {}
  void on_btnBackground_clicked() {}
  void on_btnDeviceRefresh_clicked() {}
  // The automatic-exposure timers' work: filled by the exposure controls.
  void updateDepthParam() {}
  void updateColorParam() {}

 private slots:
  // Runs the posted actions in order. After an action that queued a signal for the interface
  // thread (a zone change) the rest waits behind that signal's delivery.
  void runUiActions();
  void onWake();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TavViewProbe;

  void initScanAlarmSound();
  // The user-interface part of a notification (everything but the distance).
  void dispatchOnUi(const notify_object& n);
  void stopAllSounds();
  KrProcessor& processor() const;
  // Any thread: queues the action for the interface thread and wakes it through a pipe. The
  // senders make no Qt call at all: the hand-over is our lock and the pipe, both visible to the
  // thread checker (Qt's own event-queue lock is not).
  struct UiAction {
    std::function<void()> run;
    bool queuesSignal = false;  // it emits a signal queued to this view
  };
  void postToUi(UiAction action);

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
  int gainMax_ = 0;
  QMediaPlayer* nearPlayer_ = nullptr;
  QMediaPlayer* farPlayer_ = nullptr;
  QMediaPlayer* missTrackPlayer_ = nullptr;
  QN::SLAMProjFile* projFile_ = nullptr;
  Ui_TavViewUIClass* ui = nullptr;

  KrProcessor* processor_ = nullptr;  // null: the Singleton's
  QIntValidator* countdownValidator_ = nullptr;
  mutable std::mutex uiQueueMutex_;
  std::deque<UiAction> uiQueue_;
  bool wakePending_ = false;  // a byte is in the pipe; guarded by uiQueueMutex_
  int wakePipe_[2] = {-1, -1};
  QSocketNotifier* wakeNotifier_ = nullptr;
  // Closed by the destructor: a notification after it finds no view.
  std::shared_ptr<app_detail::NotifyGate> gate_;
};
