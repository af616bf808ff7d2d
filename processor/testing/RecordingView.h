#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "processor/ScanViewPort.h"

// A 3D view for the processor's tests: becomes ready when told, records every call by name
// ("setDepthView(1)", "home", "showBackgroundImage(w,h,rotated)", "setCameraInfo(fx,cx,fy,cy,w,h)"
// with whole numbers). The first byte of every background image is summed in backgroundSum. Once retired, any call counts as a use after unbinding.
class RecordingView : public ScanViewPort {
 public:
  bool isInitialized() const override;
  void setDepthView(bool on) override;
  void setTouchEnable(bool on) override;
  void home() override;
  void hideBackgroundImage() override;
  void requestRedraw() override;
  void showBackgroundImage(const unsigned char* bytes, int width, int height, int format,
                           bool rotated) override;
  void setCameraInfo(float fx, float cx, float fy, float cy, float width, float height) override;

  std::atomic<bool> ready{false};
  // Set by a test after unbinding the view: every later call is counted in lateCalls.
  std::atomic<bool> retired{false};
  mutable std::atomic<int> lateCalls{0};
  std::atomic<long> backgroundSum{0};

  std::vector<std::string> calls() const;
  void clearCalls();

 private:
  void record(std::string name);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};
