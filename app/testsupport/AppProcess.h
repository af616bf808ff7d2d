#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <sys/types.h>

// One run of the application executable on the current X display, for the start-and-close
// test and the start-up benchmark: start it, find its window, grab the window's pixels, ask it
// to close as the title-bar button does, and wait for the process to end.
namespace app_testsupport {

class AppProcess {
 public:
  // `environment`: "NAME=value" entries set on top of this process's environment; "NAME="
  // removes the variable. The output goes to `logFile` (empty: discarded).
  AppProcess(QString program, QStringList environment, QString logFile = {});
  // Kills the process when it still runs.
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  bool start();
  pid_t pid() const { return pid_; }

  // The id of this process's mapped top-level window of that title, 0 when none showed
  // within the time. `owner`: another process's window instead (one this process started).
  unsigned long waitForWindow(const QString& title, int timeoutMs, pid_t owner = 0);
  // Sends the window manager's close request (WM_DELETE_WINDOW) to the window.
  bool requestClose(unsigned long window);
  // A press and release of the key (an X key symbol, XK_y say) sent to the window.
  bool pressKey(unsigned long window, unsigned long keysym);
  // Closes the main window as a user does: the close request, then "y" (Yes) in the question
  // box titled "Tips" (or its translation, `questionTitle`) that it opens. False when no such
  // box showed within the time.
  bool closeConfirmed(unsigned long window, int timeoutMs, const char* questionTitle = "Tips");
  // The exit status; -1 when the process still runs after the time, -2 when a signal ended it.
  int waitForExit(int timeoutMs);
  // The window's own pixels, covered parts too (null image when the window is gone).
  QImage grab(unsigned long window);
  // Grabs the window every 50 ms until both previews are painted (BothPreviewsPainted);
  // true when they were within the time. `shot` gets the last grab.
  bool waitForPreviews(unsigned long window, int timeoutMs, QImage* shot = nullptr);

 private:
  QString program_;
  QStringList environment_;
  QString logFile_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  void* display_ = nullptr;  // the X connection (Display*), opened on first use
  unsigned long redirected_ = 0;  // the window last given a pixmap of its own
  void* connection();
};

// The share of pixels in the rectangle that differ from its most frequent colour: how much of a
// preview is painted (an empty one is its panel's plain colour).
double PaintedShare(const QImage& shot, const QRect& area);
// The scan view's two previews in the window's left fifth (colour above, in the top third;
// infrared below, from the middle down), each at least a fifth painted.
bool BothPreviewsPainted(const QImage& shot);

}  // namespace app_testsupport
