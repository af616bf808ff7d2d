/*
 * Static entry points over the process-wide Hub. Calls that name a device look it up by profile
 * name through Hub::Get().FindByName and forward to that device, while configuration, hot plug and
 * log calls go to the Hub itself. Calls by name return false, or -1, when no device has that name,
 * the same result as some device refusals.
 */
#include "platform/tz_sim/Controller.h"

#include <cstdlib>

#include "platform/tz_sim/detail/Hub.h"

namespace tzsim {

using detail::Hub;

void Controller::Configure(const Configuration& config) { Hub::Get().Configure(config); }

bool Controller::ConfigureFromFile(const std::string& file, std::string& error) {
  Configuration c;
  // On a load failure the current devices stay as they are, and error holds the reason.
  if (!LoadConfiguration(file, c, error)) return false;
  Configure(c);
  return true;
}

bool Controller::Reset(std::string& error) {
  const char* file = std::getenv("TZSIM_CONFIG");
  // Only a set, non-empty TZSIM_CONFIG selects a file; an empty value counts as unset.
  if (file && *file) return ConfigureFromFile(file, error);
  Configure(DefaultConfiguration());
  return true;
}

bool Controller::Plug(const std::string& name) { return Hub::Get().Plug(name, true); }
// Plug and Unplug share Hub::Plug and differ only in the flag.
bool Controller::Unplug(const std::string& name) { return Hub::Get().Plug(name, false); }

bool Controller::PressKey(const std::string& name, int level) {
  auto d = Hub::Get().FindByName(name);
  // False both for an unknown name and for a device that refuses the key.
  return d && d->PressKey(level);
}

bool Controller::ReleaseKey(const std::string& name) { return PressKey(name, 1); }

bool Controller::FrameTaken(const std::string& name) {
  auto d = Hub::Get().FindByName(name);
  return d && d->FrameTaken();
}

bool Controller::SetFailures(const std::string& name, const FailureSwitches& failures) {
  auto d = Hub::Get().FindByName(name);
  // Replaces every switch of the device at once.
  if (d) d->SetFailures(failures);
  return d != nullptr;
}

bool Controller::Status(const std::string& name, DeviceStatus& out) {
  auto d = Hub::Get().FindByName(name);
  // out is left unchanged when the name is unknown.
  if (d) out = d->Status();
  return d != nullptr;
}

long long Controller::PathFrameOfDepth(const std::string& name, const uint16_t* samples,
                                       size_t count) {
  auto d = Hub::Get().FindByName(name);
  // -1 for an unknown device, the same value a device gives when no frame matches.
  return d ? d->PathFrameOfDepth(samples, count) : -1;
}

bool Controller::ReadDeviceFile(const std::string& name, const std::string& path, std::vector<uint8_t>& bytes) {
  auto d = Hub::Get().FindByName(name);
  if (!d) return false;
  // The update log is rebuilt first, so its progress lines match the time of this read.
  if (path == "/tmp/webroot/kr_update.log") d->RefreshUpdateLog();
  detail::Bytes b = d->Files().Read(path);
  // An empty result means the device has no file at that path.
  if (!b) return false;
  bytes.assign(b->begin(), b->end());
  return true;
}

bool Controller::WriteDeviceFile(const std::string& name, const std::string& path, const std::vector<uint8_t>& bytes) {
  auto d = Hub::Get().FindByName(name);
  // Only absolute device paths are accepted; the file's content is replaced with the given bytes.
  if (!d || path.empty() || path[0] != '/') return false;
  d->Files().Write(path, std::make_shared<const detail::FileBytes>(bytes.begin(), bytes.end()));
  return true;
}

void Controller::SetAllowedLocalRoot(const std::string& folder) { Hub::Get().SetAllowedRoot(folder); }

std::vector<LogEntry> Controller::CommandLog() { return Hub::Get().CommandLog(); }
void Controller::ClearCommandLog() { Hub::Get().ClearLog(); }

}  // namespace tzsim
