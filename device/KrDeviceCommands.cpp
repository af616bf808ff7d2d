// Commands and file transfers of the device driver.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "app/core/UserHome.h"
#include "device/KrDevice.h"
#include "device/pool/FrameReceiver.h"
#include "device/util/KrUtil.h"

namespace {

// Extension keys passed to setExtension: the first carries a shell text, the second an algorithm
// command with its arguments.
constexpr int kShellKey = 0xffff;
constexpr int kAlgoKey = 0xaaaa;
// A shell text is copied into the extension value with its terminating zero, so the longest
// accepted text takes 60 bytes.
constexpr size_t kMaxShellText = 59;
// An algorithm command fills ints[0] with the command and ints[1] with the count, so 13 arguments
// reach ints[14].
constexpr size_t kMaxAlgoArgs = 13;
constexpr size_t kMaxDownloadRequest = 1023;
// The upload head is the access prefix plus the device path; its terminating zero and the file
// bytes follow it in the same buffer.
constexpr size_t kMaxUploadHead = 99;

// The device's maintenance commands; nothing else is sent to its shell.
const char* const kShellCommands[] = {
    "sync",
    "echo s 0x702 640 400 > /dev/rk_preisp",
    "echo s 0x702 320 200 > /dev/rk_preisp",
    "mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look",
    "chmod 777 /tmp/webroot/up",
    "chmod 777 /tmp/webroot/up2",
    "/tmp/webroot/up -t 1 -r 0 -p /tmp/webroot/Firmware.img",
    "/tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img",
    "reboot",
};

// Device path, local file; the download order.
const std::pair<const char*, const char*> kParamFiles[] = {
    {"/data/camparam/LC_RT.bin", "LC_RT.bin"},
    {"/data/camparam/Distort.bin", "Distort.bin"},
    {"/data/camparam/Prgb.bin", "Prgb.bin"},
    {"/data/camparam/Pl.bin", "Pl.bin"},
    {"/data/camparam/camparamLR/Q.bin", "Q.bin"},
    {"/data/camparam/mapparamL.bin", "mapparamL.bin"},
    {"/data/camparam/mapparamR.bin", "mapparamR.bin"},
};

// The order of the copies into a project.
const char* const kProjectCopies[] = {"Pl.bin", "LC_RT.bin",     "Prgb.bin",     "Distort.bin",
                                      "Q.bin",  "mapparamR.bin", "mapparamL.bin"};

// Sends a download request; false when it would not fit the device's request buffer. The
// request holds the access prefix: it is never logged.
int download(tz::ICamera& handle, const std::string& prefix, const std::string& devicePath,
             const std::string& localPath) {
  // The device reads both paths from one request, joined by '|'. The result is the SDK's code, or
  // -1 when the request is refused here.
  const std::string request = prefix + devicePath + "|" + localPath;
  if (request.size() > kMaxDownloadRequest) {
    qDebug("download refused: the local path is too long");
    return -1;
  }
  int length = static_cast<int>(request.size());
  return handle.getUserData(request.c_str(), &length);
}

}  // namespace

// The checks run in this order: no handle, then length, then an exact match against the allowed
// list. A text that differs by even one space is refused.
bool KrDevice::executeSysCmd(const std::string& text) {
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle) return false;
  if (text.size() > kMaxShellText) {
    qDebug("executeSysCmd refused: the command is longer than 59 characters");
    return false;
  }
  bool known = false;
  for (const char* command : kShellCommands) known = known || text == command;
  if (!known) {
    qDebug("executeSysCmd refused: not a device maintenance command");
    return false;
  }
  tz::ExtensionValue value{};
  // The value is zero-initialised and the copy includes the terminating zero, so the device always
  // gets a terminated text.
  std::memcpy(value.data, text.c_str(), text.size() + 1);
  return handle->setExtension(kShellKey, value) == 0;
}

void KrDevice::executeAlgoCmd(int command, const std::vector<int>& args) {
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle) return;
  if (args.size() > kMaxAlgoArgs) {
    qDebug("executeAlgoCmd refused: more than 13 arguments");
    return;
  }
  tz::ExtensionValue value{};
  value.ints[0] = command;
  value.ints[1] = static_cast<int>(args.size());
  // Slots after the last argument stay zero from the initialisation. Nothing reports whether the
  // device accepted the command.
  for (size_t i = 0; i < args.size(); ++i) value.ints[2 + i] = args[i];
  handle->setExtension(kAlgoKey, value);
}

// The folder is created and handed to the user even when no camera is connected; only the
// downloads need a handle.
void KrDevice::getParamFiles() {
  const QString folder = parameterFolder();
  if (!QDir(folder).exists()) {
    qDebug().noquote() << "dir.mkpath = " << folder;
    QDir().mkpath(folder);
    home_.handToUser(folder);
  }
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle) {
    std::printf("QN  ERROR    in [HIDE %i] : \"KrDevice::getParamFiles camera is null!\"\n", 649);
    std::fflush(stdout);
    return;
  }
  // Files of a previously connected scanner must not pass for this one's.
  for (const auto& file : kParamFiles) QFile::remove(folder + "/" + file.second);
  // The prefix is fetched once and reused for all seven requests.
  const std::string prefix = accessPrefix();
  for (const auto& file : kParamFiles) {
    const QString local = folder + "/" + file.second;
    const int result = download(*handle, prefix, file.first, KrUtil::qstringToString(local));
    // A zero result alone is not enough: the local file must also exist. Otherwise the file is
    // logged and not handed to the user.
    if (result != 0 || !QFileInfo::exists(local))
      qDebug() << "getParamFiles: missing parameter file" << file.second;
    else
      home_.handToUser(local);
  }
  // The receiver gets the folder even when some files failed. The stale copies were removed first,
  // so any file present came from this device.
  if (receiver_) receiver_->loadMatrixData(KrUtil::qstringToString(folder), 0, 0);
}

void KrDevice::readFile(std::shared_ptr<tz::ICamera> handle, const QString& devicePath, const QString& localPath) {
  if (!handle) return;
  download(*handle, accessPrefix(), devicePath.toStdString(), KrUtil::qstringToString(localPath));
}

void KrDevice::readDate(std::shared_ptr<tz::ICamera> handle, char* /*buffer*/, int /*length*/) {
  if (!handle) return;
  const std::string request = accessPrefix() + "/data/wpa_supplicant.config";
  int length = static_cast<int>(request.size());
  handle->getUserData(request.c_str(), &length);
}

// Builds one buffer: the head, a zero byte, then count bytes. For example, a 1000-byte file under
// a 40-character head sends 1041 bytes.
bool KrDevice::uploadData(const std::string& devicePath, const char* bytes, int count) {
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle || count < 0) return false;
  const std::string head = accessPrefix() + devicePath;
  if (head.size() > kMaxUploadHead) {
    qDebug("uploadData refused: the device path is too long");
    return false;
  }
  std::vector<char> buffer(head.begin(), head.end());
  buffer.push_back('\0');
  buffer.insert(buffer.end(), bytes, bytes + count);

  qDebug() << "update firmware! ---- setUserData start, file size : " << count;
  const int result = handle->setUserData(buffer.data(), static_cast<int>(buffer.size()));
  qDebug() << "update firmware! ---- setUserData end, errorCode: " << result;
  // sync is sent even after a refused transfer, and it passes the same allowed-list check as any
  // other shell text.
  const bool synced = executeSysCmd("sync");
  // A refused transfer is a failed upload, whatever "sync" says.
  return synced && result == 0;
}

bool KrDevice::uploadFile(const std::string& devicePath, const QString& localPath) {
  QFile file(localPath);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  // An empty file fails before anything is sent, so an empty image is never pushed to the device.
  if (bytes.isEmpty()) return false;
  return uploadData(devicePath, bytes.constData(), bytes.size());
}

// Copies are attempted whether or not the source files exist, and each destination is handed to
// the user in turn.
void KrDevice::saveParameters(const QString& folder) {
  const QString source = parameterFolder();
  for (const char* name : kProjectCopies) {
    KrUtil::copyFile(source + "/" + name, folder + "/" + name);
    home_.handToUser(folder + "/" + name);
  }
}

// The file lands in /tmp and is then moved by an allowed command; sync and a 50 ms wait come
// before the restart. The result is true even if the handle is gone by restart time.
bool KrDevice::writeAlgoFirmware(const QString& localPath) {
  if (!uploadFile("/tmp/preisp.rkl", localPath)) return false;
  if (!executeSysCmd("mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look")) return false;
  if (!executeSysCmd("sync")) return false;
  sleepFor(std::chrono::milliseconds(50));
  if (auto handle = cameraHandle()) handle->restartCamera();
  return true;
}

bool KrDevice::writeSysFirmware(const QString& modelCode, const QString& updaterPath, const QString& imagePath) {
  const bool a5 = modelCode == "A5";
  if (!a5 && modelCode != "A3") {
    // No updater exists for other models: nothing runs, so nothing may be waited for.
    qDebug() << "update firmware! ---- no firmware upgrade for model" << modelCode;
    return false;
  }
  // Set before the first upload. Each failing step clears it through fail, while success leaves it
  // set until writeReboot or clearUpdateFirmware.
  upgrading_ = true;
  const std::string updater = a5 ? "/tmp/webroot/up2" : "/tmp/webroot/up";
  auto fail = [&](const char* text) {
    if (a5) qDebug("%s", text);
    upgrading_ = false;
    return false;
  };
  if (!uploadFile(updater, updaterPath)) return fail("1. update firmware! ----  failed uploadFile /tmp/webroot/up2!");
  if (!uploadFile("/tmp/webroot/Firmware.img", imagePath))
    return fail("2. update firmware! ----  failed uploadFile /tmp/webroot/Firmware.img!");
  // The commands built here must match entries of kShellCommands character for character, or
  // executeSysCmd refuses them.
  if (!executeSysCmd("chmod 777 " + updater))
    return fail("3. update firmware! ----  failed execute chmod 777 /tmp/webroot/up2!");
  if (!executeSysCmd(updater + " -t 1 -r 0 -p /tmp/webroot/Firmware.img"))
    return fail("4. update firmware! ----  failed execute /tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img!");
  qDebug("update firmware! ---- finish the firmware upgrade process and wait for the restart!");
  return true;
}

bool KrDevice::writeReboot() {
  // The mark is cleared before the handle check, so it ends even when no camera is left to reboot.
  upgrading_ = false;
  if (!cameraHandle()) return false;
  return executeSysCmd("reboot");
}
