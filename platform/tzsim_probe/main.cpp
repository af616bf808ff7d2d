// tzsim_probe [config.json] [--device SERIAL] [--frames N] [--depth F,W,H,FPS] [--color F,W,H,FPS]
// Lists the devices of a configuration (default: TZSIM_CONFIG or the built-in device), then
// connects to the first (or the named) one, starts its first depth and colour entries (or the
// given ones) and prints N frames: kind, size, format, byte count and stamp.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tz_sim/Controller.h"
#include "platform/tz_types/TzSdk.h"

namespace {

// True only when all four comma-separated fields parse, e.g. "2,640,400,30" gives format 2,
// 640x400 at 30 fps; extra text after the fourth field is ignored.
bool ParseStream(const char* text, tz::StreamInfo& s) {
  return std::sscanf(text, "%d,%d,%d,%f", &s.format, &s.width, &s.height, &s.fps) == 4;
}

// Returns the exit status 2, which main returns for an unknown option; after a malformed --depth
// or --color the comma expression prints usage but yields false, and parsing goes on.
int Usage() {
  std::fprintf(stderr,
               "usage: tzsim_probe [config.json] [--device SERIAL] [--frames N] [--depth F,W,H,FPS] "
               "[--color F,W,H,FPS]\n");
  return 2;
}

void PrintStreams(const char* kind, const std::vector<tz::StreamInfo>& list) {
  for (const tz::StreamInfo& s : list)
    std::printf("    %s (%d, %d, %d, %g)\n", kind, s.format, s.width, s.height, s.fps);
}

}  // namespace

int main(int argc, char** argv) {
  std::string config, serial;
  int frames = 10;
  tz::StreamInfo depth{}, color{};
  bool depthGiven = false, colorGiven = false;
  // An option given last without its value falls through to the "--" test and ends with usage;
  // each other argument becomes the configuration path, a later one replacing an earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) serial = argv[++i];
    else if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    else if (a == "--depth" && i + 1 < argc) depthGiven = ParseStream(argv[++i], depth) || (Usage(), false);
    else if (a == "--color" && i + 1 < argc) colorGiven = ParseStream(argv[++i], color) || (Usage(), false);
    else if (a.rfind("--", 0) == 0) return Usage();
    else config = a;
  }
  std::string error;
  if (!config.empty() && !tzsim::Controller::ConfigureFromFile(config, error)) {
    std::fprintf(stderr, "tzsim_probe: %s\n", error.c_str());
    return 1;
  }
  std::vector<tz::CameraInfo> cameras;
  tz::getSystemPtr()->queryCameras(cameras);
  std::printf("%zu device(s)\n", cameras.size());
  const tz::CameraInfo* chosen = nullptr;
  for (const tz::CameraInfo& c : cameras) {
    std::printf("  %s serial %s address %s firmware %s algorithm %s\n", c.name, c.serial, c.address,
                c.firmwareVersion, c.algorithmVersion);
    // The first device whose serial matches, or the first device when no serial was named; every
    // device is still listed.
    if (!chosen && (serial.empty() || serial == c.serial)) chosen = &c;
  }
  if (!chosen) {
    std::fprintf(stderr, "tzsim_probe: no device %s\n", serial.c_str());
    return 1;
  }
  auto camera = tz::getCameraPtr();
  if (int r = camera->connect(*chosen); r != 0) {
    std::fprintf(stderr, "tzsim_probe: connect failed (%d)\n", r);
    return 1;
  }
  std::vector<tz::StreamInfo> depthList, colorList;
  camera->getStreamInfos(tz::STREAM_TYPE_DEPTH, depthList);
  camera->getStreamInfos(tz::STREAM_TYPE_RGB, colorList);
  std::printf("  streams of %s:\n", chosen->serial);
  PrintStreams("depth", depthList);
  PrintStreams("colour", colorList);
  // Streams not given on the command line take the first entry the device lists; from here on the
  // flags mean "started".
  if (!depthGiven && !depthList.empty()) depth = depthList.front(), depthGiven = true;
  if (!colorGiven && !colorList.empty()) color = colorList.front(), colorGiven = true;
  if (depthGiven && camera->startStream(tz::STREAM_TYPE_DEPTH, depth) != 0) depthGiven = false;
  if (colorGiven && camera->startStream(tz::STREAM_TYPE_RGB, color) != 0) colorGiven = false;
  int printed = 0;
  // Each try waits up to 10 ms per started stream, and frames * 500 tries bound the loop; e.g. 10
  // frames allow 5000 tries. With neither stream started, nothing is read and the exit status is
  // 1.
  for (int tries = 0; printed < frames && tries < frames * 500; ++tries) {
    for (int type : {tz::STREAM_TYPE_DEPTH, tz::STREAM_TYPE_RGB}) {
      if ((type == tz::STREAM_TYPE_DEPTH && !depthGiven) || (type == tz::STREAM_TYPE_RGB && !colorGiven)) continue;
      std::shared_ptr<tz::IFrame> f;
      // The count check keeps the colour frame fetched after the last depth frame from being
      // printed.
      if (camera->getFrame(type, f, 10) != 0 || printed >= frames) continue;
      // A JPEG colour frame carries its stamp in its last 4 bytes, which replace the extension's;
      // memcpy reads them at any alignment.
      int32_t stamp = f->getFrameExtension()->timestamp;
      if (type == tz::STREAM_TYPE_RGB && f->getFormat() == tz::STREAM_FORMAT_JPEG && f->getSize() >= 4)
        std::memcpy(&stamp, f->getData() + f->getSize() - 4, 4);
      std::printf("%s %dx%d format %d bytes %d stamp %d\n", type == tz::STREAM_TYPE_DEPTH ? "depth" : "colour",
                  f->getWidth(), f->getHeight(), f->getFormat(), f->getSize(), stamp);
      ++printed;
    }
  }
  camera->disconnect();
  // Exit status 0 only when every requested frame was printed.
  return printed == frames ? 0 : 1;
}
