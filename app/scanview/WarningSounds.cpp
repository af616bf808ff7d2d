#include "app/scanview/WarningSounds.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/scanview/detail/MediaPlayerSound.h"

namespace app_detail {

// What the interface side and the sound thread share. It outlives both: a sound thread stuck
// in the audio system keeps it after the WarningSounds object is gone.
struct SoundThreadState {
  std::mutex mutex;
  std::condition_variable finishedCv;
  std::array<bool, 3> wanted{{false, false, false}};
  QObject* context = nullptr;  // lives on the sound thread while its event loop runs
  QEventLoop* loop = nullptr;
  std::function<void()> apply;  // set and run on the sound thread only
  QObject* owner = nullptr;    // the WarningSounds, until it shuts down
  bool closing = false;        // shut down, or gone silent: the thread ends
  bool finished = false;
};

}  // namespace app_detail

namespace {

using app_detail::SoundThreadState;

// Brings the outputs to the wanted state (sound thread).
void applyWanted(SoundThreadState& s, std::array<std::unique_ptr<SoundOutput>, 3>& outputs,
                 std::array<bool, 3>& active) {
  std::array<bool, 3> wanted;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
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
}

void reportSetUp(SoundThreadState& s, bool ok) {
  // Under the lock: the owner cannot be deleted in between, and Qt drops the posted call
  // when it is deleted later.
  if (s.owner) QMetaObject::invokeMethod(s.owner, "onSetUpDone", Qt::QueuedConnection, Q_ARG(bool, ok));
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
    QEventLoop loop;
    QObject context;
    bool run = false;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      run = ok && !s->closing;
      if (run) {
        s->context = &context;
        s->loop = &loop;
      }
      if (!s->closing) reportSetUp(*s, ok);
    }
    if (run) {
      applyWanted(*s, outputs, active);
      // Each change of the wanted state posts one call of this; shutDown posts the quit.
      s->apply = [&] { applyWanted(*s, outputs, active); };
      loop.exec();
      s->apply = nullptr;
      std::lock_guard<std::mutex> lock(s->mutex);
      s->context = nullptr;
      s->loop = nullptr;
    }
    for (int i = 0; i < 3; ++i)
      if (outputs[i] && active[i]) outputs[i]->stop();
  }  // the outputs die here, on their own thread
  std::lock_guard<std::mutex> lock(s->mutex);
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
  if (shared_->context)
    QMetaObject::invokeMethod(shared_->context, [s = shared_] { if (s->apply) s->apply(); },
                              Qt::QueuedConnection);
}

void WarningSounds::onSetUpDone(bool ok) {
  if (audio_ != Audio::kStarting) return;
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
    if (shared_->loop)
      QMetaObject::invokeMethod(shared_->context, [loop = shared_->loop] { loop->quit(); },
                                Qt::QueuedConnection);
  }
  setAudio(Audio::kSilent);
}

void WarningSounds::shutDown() {
  if (audio_ == Audio::kClosed) return;
  wanted_ = {{false, false, false}};
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->owner = nullptr;
  shared_->closing = true;
  const bool running = shared_->loop != nullptr;
  if (running)
    QMetaObject::invokeMethod(shared_->context, [loop = shared_->loop] { loop->quit(); },
                              Qt::QueuedConnection);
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
