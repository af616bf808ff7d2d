#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>
#include <vector>

#include "app/widgets/CameraView.h"
#include "device/PreviewSamplers.h"

namespace {

class RawFrame : public tz::IFrame {
 public:
  RawFrame(int w, int h, int format, std::vector<uint8_t> bytes) : w_(w), h_(h), format_(format), bytes_(std::move(bytes)) {}
  const uint8_t* getData() const override { return bytes_.data(); }
  int getSize() const override { return static_cast<int>(bytes_.size()); }
  int getWidth() const override { return w_; }
  int getHeight() const override { return h_; }
  int getFormat() const override { return format_; }
  tz::FrameExtension* getFrameExtension() override { return &ext_; }

 private:
  int w_, h_, format_;
  std::vector<uint8_t> bytes_;
  tz::FrameExtension ext_{};
};

// The pictures reach the views scaled to them (aspect kept), turned for "P" and "H" models,
// with the colour sampler's calibration flag and the depth sampler's false.
TEST(SamplerViews, PicturesAreTurnedScaledAndFlagged) {
  struct Case {
    const char* name;
    bool rotated, flag;
    QSize expected;
  };
  const Case cases[] = {{"upright", false, true, QSize(100, 50)}, {"turned (H)", true, false, QSize(25, 50)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraView colourView, depthView;
    colourView.resize(100, 50);
    depthView.resize(100, 50);
    colourView.grab();  // delivers the pending resize
    depthView.grab();
    ColorSampler colour;
    DepthSampler depth;
    colour.setRotated(c.rotated);
    depth.setRotated(c.rotated);
    // Frames before a view is bound make nothing; binding later starts the pictures.
    colour.onFrame(std::make_shared<RawFrame>(4, 2, 1, std::vector<uint8_t>(24, 9)), c.flag);
    QApplication::processEvents();
    EXPECT_TRUE(colourView.currentImage().isNull());
    colour.setCameraView(&colourView);
    depth.setCameraView(&depthView);
    depth.setSizes(4, 2, 4, 2);
    colour.onFrame(std::make_shared<RawFrame>(4, 2, 1, std::vector<uint8_t>(24, 9)), c.flag);
    depth.onFrame(std::make_shared<RawFrame>(4, 2, 3, std::vector<uint8_t>(32, 60)), true);
    QApplication::processEvents();
    EXPECT_EQ(colourView.currentImage().size(), c.expected);
    EXPECT_EQ(colourView.calibrationLineShown(), c.flag);
    EXPECT_EQ(depthView.currentImage().size(), c.expected);
    EXPECT_FALSE(depthView.calibrationLineShown());
    colour.setCameraView(nullptr);
    depth.setCameraView(nullptr);
  }
}

}  // namespace
