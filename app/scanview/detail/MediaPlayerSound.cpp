/*
 * Builds the Qt media player output of one warning sound, a tick that loops by itself, made on the
 * sound thread through the factory.
 */
#include "app/scanview/detail/MediaPlayerSound.h"

#include <QUrl>

namespace app_detail {

MediaPlayerSound::MediaPlayerSound(bool longTick, double rate) {
  player_.setMedia(QUrl(longTick ? QStringLiteral("qrc:/pelo/Resources/sounds/tick_long.mp3")
                                 : QStringLiteral("qrc:/pelo/Resources/sounds/tick_short.mp3")));
  player_.setVolume(55);
  if (rate != 1.0) player_.setPlaybackRate(rate);
  // Replays only when the player stopped at the end of the media; stop() leaves another status, so
  // a stopped tick stays stopped.
  QObject::connect(&player_, &QMediaPlayer::stateChanged, &player_, [this](QMediaPlayer::State s) {
    if (s == QMediaPlayer::StoppedState && player_.mediaStatus() == QMediaPlayer::EndOfMedia)
      player_.play();
  });
}

void MediaPlayerSound::play() { player_.play(); }
void MediaPlayerSound::stop() { player_.stop(); }

std::unique_ptr<SoundOutput> makeMediaPlayerSound(bool longTick, double rate) {
  auto sound = std::make_unique<MediaPlayerSound>(longTick, rate);
  // A player without media service gives null, which leaves all the warning sounds silent.
  if (!sound->player().isAvailable()) return nullptr;
  return sound;
}

}  // namespace app_detail
