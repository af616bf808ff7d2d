#pragma once
// The Qt media player output of a warning sound (internal to the scan view).
#include <QMediaPlayer>
#include <memory>

#include "app/scanview/WarningSounds.h"

namespace app_detail {

// A tick from the bundle's sounds at volume 55 that starts again each time it reaches its end,
// until stopped; a player stopped on purpose does not restart (its media status is then not
// the end of the media). Lives on the thread that made it.
class MediaPlayerSound : public SoundOutput {
 public:
  MediaPlayerSound(bool longTick, double rate);
  void play() override;
  void stop() override;
  QMediaPlayer& player() { return player_; }

 private:
  QMediaPlayer player_;
};

// Null when the platform has no media player service.
std::unique_ptr<SoundOutput> makeMediaPlayerSound(bool longTick, double rate);

}  // namespace app_detail
