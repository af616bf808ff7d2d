#include "app/scanview/WarningSounds.h"

#include <QDebug>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "app/scanview/detail/MediaPlayerSound.h"

namespace app_detail {

// What the interface side and the sound thread share. It outlives both: a sound thread stuck
// in the audio system keeps it after the WarningSounds object is gone. The interface wakes the
// thread through a pipe, not Qt's event queue: the hand-over is then our lock and the pipe,
// both visible to the thread checker (Qt's own queue lock is not).
struct SoundThreadState {
  std::mutex mutex;
  std::condition_variable finishedCv;
  std::array<bool, 3> wanted{{false, false, false}};
  QObject* owner = nullptr;  // the WarningSounds, until it shuts down
  bool closing = false;      // shut down, or gone silent: the thread ends
  bool running = false;      // the thread's event loop runs (the set-up is done)
  bool setUpOk = false;      // the set-up made every output
  bool wakePending = false;  // a byte is in the pipe
  bool finished = false;
  int pipe[2] = {-1, -1};

  SoundThreadState() {
    if (::pipe(pipe) == 0)
      for (int fd : pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~SoundThreadState() {
    for (int fd : pipe)
      if (fd >= 0) ::close(fd);
  }
  // Under the mutex: one byte wakes the thread for any number of changes.
  void wakeLocked() {
    if (wakePending || pipe[1] < 0) return;
    const char byte = 1;
    wakePending = ::write(pipe[1], &byte, 1) == 1;
  }
};

}  // namespace app_detail

namespace {

using app_detail::SoundThreadState;

// Brings the outputs to the wanted state (sound thread); false once the sounds close.
bool applyWanted(SoundThreadState& s, std::array<std::unique_ptr<SoundOutput>, 3>& outputs,
                 std::array<bool, 3>& active) {
  std::array<bool, 3> wanted;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closing) return false;
    wanted = s.wanted;
  }
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == active[i]) continue;
    if (wanted[i])
      outputs[i]->play();
    else
      outputs[i]->stop();
    active[i] = wanted[i];
  }
  return true;
}

void runSoundThread(std::shared_ptr<SoundThreadState> s, WarningSounds::OutputFactory factory) {
  {
    std::array<std::unique_ptr<SoundOutput>, 3> outputs;
    std::array<bool, 3> active{{false, false, false}};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      outputs[i] = factory(static_cast<WarningSounds::Sound>(i));
      ok = outputs[i] != nullptr;
    }
    bool run = false;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      run = ok && !s->closing && s->pipe[0] >= 0;
      s->running = run;
      s->setUpOk = ok;
      // Under the lock the owner cannot be deleted in between, and Qt drops the posted call
      // when it is deleted later; the result itself is read under the lock.
      if (s->owner) QMetaObject::invokeMethod(s->owner, "onSetUpDone", Qt::QueuedConnection);
    }
    if (run) {
      QEventLoop loop;
      QSocketNotifier wake(s->pipe[0], QSocketNotifier::Read);
      QObject::connect(&wake, &QSocketNotifier::activated, &wake, [&] {
        char bytes[64];
        while (::read(s->pipe[0], bytes, sizeof bytes) > 0) {
        }
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          s->wakePending = false;
        }
        if (!applyWanted(*s, outputs, active)) loop.quit();
      });
      if (applyWanted(*s, outputs, active)) loop.exec();
    }
    for (int i = 0; i < 3; ++i)
      if (outputs[i] && active[i]) outputs[i]->stop();
  }  // the outputs die here, on their own thread
  std::lock_guard<std::mutex> lock(s->mutex);
  s->running = false;
  s->finished = true;
  s->finishedCv.notify_all();
}

// How long shutDown waits for a sound thread that is not stuck in its set-up.
constexpr std::chrono::milliseconds kShutDownWait(1000);

}  // namespace

WarningSounds::WarningSounds(OutputFactory factory, std::chrono::milliseconds setUpLimit,
                             QObject* parent)
    : QObject(parent),
      factory_(factory ? std::move(factory) : OutputFactory(&WarningSounds::mediaPlayerOutput)),
      setUpLimit_(setUpLimit),
      shared_(std::make_shared<SoundThreadState>()) {
  shared_->owner = this;
}

WarningSounds::~WarningSounds() { shutDown(); }

std::unique_ptr<SoundOutput> WarningSounds::mediaPlayerOutput(Sound sound) {
  return app_detail::makeMediaPlayerSound(sound == kMissTrack, sound == kFar ? 0.5 : 1.0);
}

void WarningSounds::play(Sound sound) {
  if (audio_ == Audio::kClosed) return;
  wanted_[sound] = true;
  if (audio_ == Audio::kNotStarted) startSetUp();
  send();
}

void WarningSounds::stop(Sound sound) {
  if (audio_ == Audio::kClosed || !wanted_[sound]) return;
  wanted_[sound] = false;
  send();
}

void WarningSounds::stopAll() {
  for (Sound s : {kFar, kNear, kMissTrack}) stop(s);
}

void WarningSounds::startSetUp() {
  setAudio(Audio::kStarting);
  thread_ = std::thread(runSoundThread, shared_, factory_);
  QTimer::singleShot(setUpLimit_, this, [this] {
    if (audio_ == Audio::kStarting) goSilent("the audio system did not start in time");
  });
}

void WarningSounds::send() {
  if (audio_ != Audio::kStarting && audio_ != Audio::kReady) return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->wanted = wanted_;
  // Before the set-up ends the thread reads the wanted state once it is ready.
  if (shared_->running) shared_->wakeLocked();
}

void WarningSounds::onSetUpDone() {
  if (audio_ != Audio::kStarting) return;
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ok = shared_->setUpOk;
  }
  if (ok)
    setAudio(Audio::kReady);
  else
    goSilent("the audio output could not be made");
}

void WarningSounds::goSilent(const char* why) {
  qWarning().noquote() << "Warning sounds off:" << why << "- the scan goes on without them";
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closing = true;
    if (shared_->running) shared_->wakeLocked();
  }
  setAudio(Audio::kSilent);
}

void WarningSounds::shutDown() {
  if (audio_ == Audio::kClosed) return;
  wanted_ = {{false, false, false}};
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->owner = nullptr;
  shared_->closing = true;
  const bool running = shared_->running;
  if (running) shared_->wakeLocked();
  if (thread_.joinable()) {
    // A thread still in its set-up may never come back: it is not waited for.
    const bool done = running ? shared_->finishedCv.wait_for(lock, kShutDownWait,
                                                             [&] { return shared_->finished; })
                              : shared_->finished;
    lock.unlock();
    if (done)
      thread_.join();
    else
      thread_.detach();
  }
  audio_ = Audio::kClosed;
}

void WarningSounds::setAudio(Audio audio) {
  if (audio_ == audio) return;
  audio_ = audio;
  emit audioChanged(audio);
}
