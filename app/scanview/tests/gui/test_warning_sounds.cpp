#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "app/scanview/WarningSounds.h"
#include "app/scanview/detail/MediaPlayerSound.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"

namespace {

using scanview_test::FakeSoundBackend;
using scanview_test::pump;
using scanview_test::WarningCapture;
using Audio = WarningSounds::Audio;
using Record = FakeSoundBackend::Record;

int soundsOffLines(const WarningCapture& capture) {
  return static_cast<int>(capture.lines().filter("Warning sounds off").size());
}

// The back-end is set up only when a sound first plays, and then only off the interface
// thread; what the view asks reaches the outputs in order, and shutting down lets them go.
TEST(WarningSounds, SetUpOnFirstPlayAndOffTheInterfaceThread) {
  FakeSoundBackend backend;
  auto sounds = backend.sounds();
  pump(50);
  EXPECT_EQ(sounds->audio(), Audio::kNotStarted);
  EXPECT_EQ(backend.record->made, 0);
  sounds->stop(WarningSounds::kNear);  // a stop asks nothing of the audio system
  EXPECT_EQ(sounds->audio(), Audio::kNotStarted);

  sounds->play(WarningSounds::kNear);
  EXPECT_TRUE(sounds->playing(WarningSounds::kNear));
  ASSERT_TRUE(backend.waitFor([](const Record& r) { return r.sounding[WarningSounds::kNear]; }));
  pump(2000, [&] { return sounds->audio() == Audio::kReady; });
  EXPECT_EQ(sounds->audio(), Audio::kReady);
  EXPECT_EQ(backend.record->made, 3);

  sounds->play(WarningSounds::kFar);
  sounds->stop(WarningSounds::kNear);
  sounds->play(WarningSounds::kNear);  // asked again: one more start, not a stop
  sounds->stop(WarningSounds::kNear);
  EXPECT_FALSE(sounds->playing(WarningSounds::kNear));
  EXPECT_TRUE(backend.waitFor([](const Record& r) {
    return r.sounding[WarningSounds::kFar] && !r.sounding[WarningSounds::kNear];
  }));
  sounds->stopAll();
  EXPECT_TRUE(backend.waitFor([](const Record& r) { return !r.sounding[WarningSounds::kFar]; }));
  sounds->shutDown();
  EXPECT_EQ(sounds->audio(), Audio::kClosed);
  sounds->play(WarningSounds::kMissTrack);  // closed: nothing
  EXPECT_FALSE(sounds->playing(WarningSounds::kMissTrack));
  std::lock_guard<std::mutex> lock(backend.record->mutex);
  EXPECT_EQ(backend.record->destroyed, 3);  // shutDown waited for the healthy thread
  EXPECT_EQ(backend.record->plays[WarningSounds::kMissTrack], 0);
  EXPECT_FALSE(backend.record->onInterfaceThread);
}

// An audio system whose set-up never returns: playing returns at once, the sounds go silent at
// the limit with one log line, the view's rules still see what was asked, and a set-up that
// comes back late plays nothing.
TEST(WarningSounds, ASetUpThatHangsBlocksNothingAndGoesSilentWithOneLine) {
  WarningCapture capture;
  FakeSoundBackend backend(/*hold=*/true);
  auto sounds = backend.sounds(200);
  QSignalSpy changes(sounds.get(), &WarningSounds::audioChanged);
  sounds->play(WarningSounds::kNear);  // would never return if it waited for the set-up
  EXPECT_EQ(sounds->audio(), Audio::kStarting);
  sounds->play(WarningSounds::kMissTrack);
  pump(10000, [&] { return sounds->audio() == Audio::kSilent; });
  ASSERT_EQ(sounds->audio(), Audio::kSilent);
  EXPECT_EQ(soundsOffLines(capture), 1);
  EXPECT_TRUE(sounds->playing(WarningSounds::kMissTrack));
  sounds->stop(WarningSounds::kMissTrack);
  sounds->play(WarningSounds::kFar);
  EXPECT_FALSE(sounds->playing(WarningSounds::kMissTrack));
  pump(300);
  EXPECT_EQ(soundsOffLines(capture), 1);
  EXPECT_EQ(changes.count(), 2);  // starting, silent

  backend.release();
  EXPECT_TRUE(backend.waitFor([](const Record& r) { return r.made == 3 && r.destroyed == 3; }));
  EXPECT_EQ(backend.record->plays, (std::array<int, 3>{{0, 0, 0}}));
  EXPECT_EQ(sounds->audio(), Audio::kSilent);
}

TEST(WarningSounds, AFailedSetUpGoesSilentWithOneLine) {
  WarningCapture capture;
  FakeSoundBackend backend(/*hold=*/false, /*fail=*/true);
  auto sounds = backend.sounds();
  sounds->play(WarningSounds::kFar);
  pump(10000, [&] { return sounds->audio() == Audio::kSilent; });
  EXPECT_EQ(sounds->audio(), Audio::kSilent);
  sounds->play(WarningSounds::kNear);
  pump(100);
  EXPECT_EQ(soundsOffLines(capture), 1);
}

// Closing the window while the audio system hangs: the sounds let go of the stuck thread
// instead of waiting for it, and it ends on its own once the set-up returns.
TEST(WarningSounds, ShutDownDoesNotWaitForAHangingSetUp) {
  FakeSoundBackend backend(/*hold=*/true);
  {
    auto sounds = backend.sounds(60000);
    sounds->play(WarningSounds::kNear);
  }  // destroyed while the set-up hangs
  backend.release();
  EXPECT_TRUE(backend.waitFor([](const Record& r) { return r.made == 3 && r.destroyed == 3; }));
  EXPECT_EQ(backend.record->plays, (std::array<int, 3>{{0, 0, 0}}));
}

// The Qt media player back-end: the bundle's ticks at volume 55, the far one at half speed; a
// tick repeats until stopped.
TEST(WarningSounds, MediaPlayerTickRepeatsUntilStopped) {
  app_detail::MediaPlayerSound nearTick(false, 1.0), farTick(false, 0.5), missTick(true, 1.0);
  EXPECT_EQ(nearTick.player().volume(), 55);
  EXPECT_EQ(farTick.player().playbackRate(), 0.5);
  EXPECT_EQ(nearTick.player().media().request().url().toString(),
            "qrc:/pelo/Resources/sounds/tick_short.mp3");
  EXPECT_EQ(missTick.player().media().request().url().toString(),
            "qrc:/pelo/Resources/sounds/tick_long.mp3");

  QMediaPlayer& p = nearTick.player();
  QSignalSpy status(&p, &QMediaPlayer::mediaStatusChanged);
  auto ended = [&] {
    for (const auto& args : status)
      if (args[0].value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia) return true;
    return false;
  };
  nearTick.play();
  // The short tick lasts about 0.15 s: it ends and starts again.
  pump(10000, ended);
  ASSERT_TRUE(ended()) << "the tick never reached its end (error: " << qPrintable(p.errorString()) << ")";
  pump(10000, [&] { return p.state() == QMediaPlayer::PlayingState; });
  EXPECT_EQ(p.state(), QMediaPlayer::PlayingState);  // replayed at the end of the media
  nearTick.stop();
  pump(400);
  EXPECT_NE(p.state(), QMediaPlayer::PlayingState);  // stopped on purpose: no replay
}

// The real back-end set up on the sound thread: it starts, plays and shuts down cleanly.
TEST(WarningSounds, MediaPlayerBackEndRunsOnTheSoundThread) {
  WarningCapture capture;
  WarningSounds sounds;
  sounds.play(WarningSounds::kNear);
  pump(20000, [&] { return sounds.audio() != Audio::kStarting; });
  EXPECT_EQ(sounds.audio(), Audio::kReady) << qPrintable(capture.lines().join("\n"));
  pump(300);
  sounds.stop(WarningSounds::kNear);
  sounds.shutDown();
  EXPECT_EQ(sounds.audio(), Audio::kClosed);
}

}  // namespace
