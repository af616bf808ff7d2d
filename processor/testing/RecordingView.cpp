#include "processor/testing/RecordingView.h"

void RecordingView::record(std::string name) {
  if (retired) ++lateCalls;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(name));
}

bool RecordingView::isInitialized() const {
  if (retired) ++lateCalls;
  return ready.load();
}
void RecordingView::setDepthView(bool on) { record(on ? "setDepthView(1)" : "setDepthView(0)"); }
void RecordingView::setTouchEnable(bool on) {
  record(on ? "setTouchEnable(1)" : "setTouchEnable(0)");
}
void RecordingView::home() { record("home"); }
void RecordingView::hideBackgroundImage() { record("hideBackgroundImage"); }
void RecordingView::requestRedraw() { record("requestRedraw"); }
void RecordingView::showBackgroundImage(const unsigned char* bytes, int width, int height, int,
                                        bool rotated) {
  backgroundSum += bytes[0];  // the pixels are read during the call, as the view copies them
  record("showBackgroundImage(" + std::to_string(width) + "," + std::to_string(height) + "," +
         std::to_string(rotated) + ")");
}
void RecordingView::setCameraInfo(float fx, float cx, float fy, float cy, float width,
                                  float height) {
  std::string text;
  for (float v : {fx, cx, fy, cy, width, height})
    text += (text.empty() ? "setCameraInfo(" : ",") + std::to_string(static_cast<long>(v));
  record(text + ")");
}

std::vector<std::string> RecordingView::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingView::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}
