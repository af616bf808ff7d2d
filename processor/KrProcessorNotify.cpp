// Guidance messages, progress and distance notifications.
#include <QCoreApplication>
#include <QMap>
#include <mutex>

#include "processor/KrProcessor.h"
#include "processor/detail/ProcessorColors.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

// The last message code sent, shared by every caller of the process. Swapped in one step, so
// two threads sending the same code notify once.
std::atomic<int> gLastTip{0};

}  // namespace

// Loading the callback into a local shared_ptr keeps it alive for the whole call, even if notify_
// is replaced on another thread meanwhile.
void KrProcessor::notify(int code, int64_t value) {
  const std::shared_ptr<const NotifyCallback> callback = std::atomic_load(&notify_);
  if (!callback || !*callback) return;  // before init: dropped
  notify_object note;
  note.code = code;
  note.value = value;
  // The release operation stays in the signature; there is no buffer to release.
  (*callback)(note, [] {});
}

// Only a change of code notifies, always with value 1. For example, showTips(0x10008) twice sends
// one note; after showTips(0) a later 0x10008 is sent again. Code 0 is sent like any other code.
void KrProcessor::showTips(int code) {
  if (gLastTip.exchange(code) == code) return;
  notify(code, 1);
}

// Progress and distance skip the repeat check in showTips, so each call sends a note even when the
// value has not changed.
void KrProcessor::notifyProgress(int percent) { notify(notify_object::kProgress, percent); }

void KrProcessor::notifyZmax(int distance) { notify(notify_object::kDistance, distance); }

// Turns an engine result into the colour the current frame is drawn in. Results 1 and 2 send no
// tip, so the message already shown stays. Result 0 clears it, and an unknown result gives the
// normal colour with no tip.
osg::Vec4f KrProcessor::showProcessTips(int result) {
  using namespace processor_detail;
  switch (result) {
    case 0:
      showTips(0);
      return ColorFrontCur;
    case 1:
    case 2:
      return ColorDrop;
    case 3:
      showTips(0x10001);
      return ColorError;
    case 5:
      showTips(0x10008);
      return ColorError;
    case 6:
      showTips(0x10002);
      return ColorError;
    case 7:
      showTips(0x10003);
      return ColorError;
    case 8:
      showTips(0x10005);
      return ColorError;
    case 9:
      showTips(0x10006);
      return ColorError;
    case 10:
      showTips(0x10007);
      return ColorError;
    case 11:
      showTips(kTipTooFar);
      return ColorError;
    default:
      return ColorFrontCur;
  }
}

// The table is built once, under the static mutex, by the first call. Its texts are translated for
// the language in use at that moment and are not translated again later.
QString KrProcessor::getMessage(int code) {
  static std::mutex mutex;
  static QMap<int, QString> table;
  std::lock_guard<std::mutex> lock(mutex);
  // An empty table means no call has filled it yet; the list holds more than one entry, so after
  // the first call it is never empty.
  if (table.isEmpty()) {
    const struct {
      int code;
      const char* text;
    } texts[] = {
        {0x10000, ""},
        {0x10001, QT_TRANSLATE_NOOP("KrProcessor", "Exception")},
        {0x10002, QT_TRANSLATE_NOOP("KrProcessor", "Too few points")},
        {0x10003, QT_TRANSLATE_NOOP("KrProcessor", "Miss track")},
        {0x10004, QT_TRANSLATE_NOOP("KrProcessor", "Drop, still in retry count")},
        {0x10005, QT_TRANSLATE_NOOP("KrProcessor", "Preprocess point cloud error")},
        {0x10006, QT_TRANSLATE_NOOP("KrProcessor", "Detect plane, need more feature")},
        {0x10007, QT_TRANSLATE_NOOP("KrProcessor", "Mark point amount too few")},
        {0x10008, QT_TRANSLATE_NOOP("KrProcessor", "Please hold the device steady")},
        {0x10009, QT_TRANSLATE_NOOP("KrProcessor", "Wait a while, origin model is loading")},
        {kTipNoColour, QT_TRANSLATE_NOOP("KrProcessor", "No colour image from the camera")},
        {kTipTooFar, QT_TRANSLATE_NOOP("KrProcessor",
                                       "Too far: depth beyond %1 mm is not scanned, move closer")},
        {0x20006, QT_TRANSLATE_NOOP("KrProcessor", "load q matrix failed")},
        {0x10000000, QT_TRANSLATE_NOOP("KrProcessor", "Progress of point cloud fusing")},
        {0x10000003, QT_TRANSLATE_NOOP("KrProcessor", "Point cloud fusing")},
        {0x10000001, QT_TRANSLATE_NOOP("KrProcessor", "Fusing completed")},
        {0x10000002, QT_TRANSLATE_NOOP("KrProcessor", "Fusing failed")},
        {0x10000013, QT_TRANSLATE_NOOP("KrProcessor", "Meshing")},
        {0x10000011, QT_TRANSLATE_NOOP("KrProcessor", "Meshing completed")},
        {0x10000012, QT_TRANSLATE_NOOP("KrProcessor", "Meshing failed")},
        {0x10000023, QT_TRANSLATE_NOOP("KrProcessor", "Texturing")},
        {0x10000021, QT_TRANSLATE_NOOP("KrProcessor", "Texturing completed")},
        {0x10000022, QT_TRANSLATE_NOOP("KrProcessor", "Texturing failed")},
    };
    // An entry with empty text is stored as an empty QString without a translation lookup.
    for (const auto& t : texts)
      table.insert(t.code, *t.text ? QCoreApplication::translate("KrProcessor", t.text)
                                   : QString());
  }
  // Unlike the other texts, %1 is filled on every call, so the message follows the current clip
  // distance, rounded to whole millimetres.
  if (code == kTipTooFar)
    return table[code].arg(qRound(QN::QuenbyUtils::sClipDistance.load()));
  // A code outside the table gets an empty text, kept like the others.
  return table[code];
}
