#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace app_detail {
struct SoundThreadState;
}

// One warning sound of an audio back-end. Made, played, stopped and destroyed on the sound
// thread only. play() starts it and it repeats until stop().
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  virtual void play() = 0;
  virtual void stop() = 0;
};

// The scan view's three warning sounds. The audio back-end is set up on a thread of its own the
// first time a sound is asked to play, and every call into it runs there: an audio system that
// hangs (a stale lock of another program in /dev/shm held the interface thread at 100 % CPU in
// the player's set-up) cannot block the interface. A set-up that has not finished within the
// limit, or that fails, leaves the sounds silent for good with one warning in the log.
//
// The public operations run on the thread that made the object (the interface thread). What a
// sound is asked to do is recorded there at once, so the view's rules (the long tick has
// priority) read it without waiting for the back-end.
class WarningSounds : public QObject {
  Q_OBJECT

 public:
  enum Sound { kNear = 0, kFar = 1, kMissTrack = 2 };
  enum class Audio {
    kNotStarted,  // no sound asked for yet
    kStarting,    // the back-end is being set up
    kReady,       // sounds are heard
    kSilent,      // the set-up failed or ran past the limit; nothing is heard
    kClosed,      // shut down: requests are ignored
  };
  // Makes one sound's output on the sound thread; may block (it sets the audio system up).
  // Null: the back-end cannot play, and the sounds stay silent.
  using OutputFactory = std::function<std::unique_ptr<SoundOutput>(Sound)>;

  // The Qt media player back-end (near and miss-track ticks at normal speed, the far tick at
  // half, volume 55) unless a factory is given. setUpLimit: how long the set-up may take.
  explicit WarningSounds(OutputFactory factory = nullptr,
                         std::chrono::milliseconds setUpLimit = std::chrono::milliseconds(5000),
                         QObject* parent = nullptr);
  ~WarningSounds() override;

  // Asks the sound to play (it repeats) or to stop; the first play starts the set-up.
  void play(Sound sound);
  void stop(Sound sound);
  void stopAll();
  // Asked to play and not stopped since, whether or not the audio system plays it.
  bool playing(Sound sound) const { return wanted_[sound]; }
  Audio audio() const { return audio_; }
  // Stops the sounds and lets the back-end go; later requests do nothing. Waits for the sound
  // thread at most a short while: a thread stuck in the audio system is left behind.
  void shutDown();

  // The Qt media player output of one sound.
  static std::unique_ptr<SoundOutput> mediaPlayerOutput(Sound sound);

 signals:
  void audioChanged(WarningSounds::Audio audio);

 private slots:
  // From the sound thread, queued: the set-up finished or failed.
  void onSetUpDone();

 private:
  void startSetUp();
  void goSilent(const char* why);
  void send();
  void setAudio(Audio audio);

  OutputFactory factory_;
  std::chrono::milliseconds setUpLimit_;
  Audio audio_ = Audio::kNotStarted;
  std::array<bool, 3> wanted_{{false, false, false}};
  std::shared_ptr<app_detail::SoundThreadState> shared_;
  std::thread thread_;
};
