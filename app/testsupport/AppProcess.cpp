/*
 * Runs the application under test as a child process and drives it over X11. It finds the child's
 * mapped top-level window by title and _NET_WM_PID, sends close requests and key presses, reads a
 * window's pixels back and reaps the child. One display connection, opened lazily by connection()
 * and closed in the destructor, serves every call. start must run first: the window search
 * defaults to its process id, and waitForExit needs it. If the child is still unreaped when the
 * object goes, the destructor kills and reaps it.
 */
#include "app/testsupport/AppProcess.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace app_testsupport {
namespace {

using Clock = std::chrono::steady_clock;

bool Expired(Clock::time_point start, int timeoutMs) {
  return Clock::now() - start > std::chrono::milliseconds(timeoutMs);
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The process id a client set on its window (_NET_WM_PID), -1 when none.
long WindowPid(Display* display, Window window) {
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Xlib returns 32-bit-format property data as an array of long, hence the cast; any other shape
  // or count leaves -1.
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success && data && count == 1 && format == 32)
    pid = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return pid;
}

// A mapped top-level window of that title belonging to the process (several tests may run
// the application on one display at once).
Window FindMapped(Display* display, const QByteArray& title, pid_t owner) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are searched, and the loop stops at the first match.
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (!XFetchName(display, children[i], &name) || !name) continue;
    const bool same = title == name;
    XFree(name);
    XWindowAttributes attributes;
    // The pid check runs before the attribute read, so a window of another process costs no extra
    // request.
    if (same && WindowPid(display, children[i]) == owner &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Returning 0 drops the error; Xlib's default handler would end the test process.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

AppProcess::AppProcess(QString program, QStringList environment, QString logFile)
    : program_(std::move(program)), environment_(std::move(environment)), logFile_(std::move(logFile)) {}

AppProcess::~AppProcess() {
  // A failed start sets pid_ to -1, so nothing is killed here.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void* AppProcess::connection() {
  if (!display_) {
    // The handler is process-wide and is installed before the first request.
    XSetErrorHandler(&IgnoreXErrors);  // a window may vanish between two requests
    display_ = XOpenDisplay(nullptr);
  }
  return display_;
}

bool AppProcess::start() {
  // Connected before the child starts, as any desktop client would be: a bare X server that
  // loses its last client resets itself, which would stall the application's reconnection
  // after its short-lived screen probe by about half a second.
  connection();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each entry is NAME=VALUE: "DISPLAY=:1" sets the variable, "QT_SCALE_FACTOR=" removes it, and
  // an entry without '=' is skipped.
  for (const QString& entry : environment_) {
    const int eq = entry.indexOf('=');
    if (eq < 0) continue;
    const QString name = entry.left(eq), value = entry.mid(eq + 1);
    if (value.isEmpty())
      env.remove(name);
    else
      env.insert(name, value);
  }
  std::vector<QByteArray> envText;
  for (const QString& name : env.keys()) envText.push_back((name + "=" + env.value(name)).toLocal8Bit());
  std::vector<char*> envp;
  // envp points into envText's buffers, so envText must stay alive until posix_spawn returns.
  for (QByteArray& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  QByteArray program = program_.toLocal8Bit();
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray log = logFile_.isEmpty() ? QByteArray("/dev/null") : logFile_.toLocal8Bit();
  // stdout goes to the log (created with mode 0644 and truncated), or to /dev/null when no log is
  // set; the next line copies it onto stderr.
  posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure through its return value, and -1 keeps the destructor and
  // waitForExit from acting on a stale id.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

unsigned long AppProcess::waitForWindow(const QString& title, int timeoutMs, pid_t owner) {
  auto* display = static_cast<Display*>(connection());
  if (!display) return 0;
  const QByteArray name = title.toUtf8();
  const auto start = Clock::now();
  do {
    // A positive owner searches another process's windows; otherwise the search uses the child
    // started here.
    if (Window w = FindMapped(display, name, owner > 0 ? owner : pid_)) return w;
    Pause();
  } while (!Expired(start, timeoutMs));
  return 0;
}

bool AppProcess::requestClose(unsigned long window) {
  auto* display = static_cast<Display*>(connection());
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // This is the message a window manager sends for its close button, so the application treats it
  // as a user's close.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

bool AppProcess::pressKey(unsigned long window, unsigned long keysym) {
  auto* display = static_cast<Display*>(connection());
  if (!display) return false;
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  bool sent = true;
  for (int type : {KeyPress, KeyRelease}) {
    event.xkey.type = type;
    // XSendEvent is evaluated before the && so the release is sent even when the press failed; the
    // result is false if either send failed.
    sent = XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event) != 0 &&
           sent;
  }
  XFlush(display);
  return sent;
}

bool AppProcess::closeConfirmed(unsigned long window, int timeoutMs, const char* questionTitle) {
  if (!requestClose(window)) return false;
  // Waits for the question window by its title and answers it with the y key; if the question
  // never appears, the result is false.
  const unsigned long question = waitForWindow(questionTitle, timeoutMs);
  return question && pressKey(question, XK_y);
}

int AppProcess::waitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto start = Clock::now();
  do {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Returns -2 when the child ended by a signal and -1 on timeout. Once reaped, the destructor
      // leaves the process alone.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (!Expired(start, timeoutMs));
  return -1;
}

QImage AppProcess::grab(unsigned long window) {
  auto* display = static_cast<Display*>(connection());
  XWindowAttributes a;
  if (!display || !XGetWindowAttributes(display, window, &a)) return {};
  // Other tests show windows on the same display, and with no window manager a covered part of
  // a window reads back as what covers it. Redirected, the window draws into a pixmap of its
  // own, which is read whole; the server asks the application to repaint it then.
  if (window != redirected_) {
    int event = 0, error = 0;
    if (XCompositeQueryExtension(display, &event, &error))
      XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
    redirected_ = window;
  }
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return {};
  QImage shot(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // With 24-bit masks (0xff0000, 0xff00, 0xff), the pixel 0x336699 becomes qRgb(0x33, 0x66,
      // 0x99).
      shot.setPixel(x, y, qRgb((p & image->red_mask) >> 16, (p & image->green_mask) >> 8,
                               p & image->blue_mask));
    }
  XDestroyImage(image);
  return shot;
}

bool AppProcess::waitForPreviews(unsigned long window, int timeoutMs, QImage* shot) {
  const auto start = Clock::now();
  for (;;) {
    const QImage image = grab(window);
    // The last grab is handed out even on timeout, so a caller can inspect what was on screen.
    if (shot) *shot = image;
    if (!image.isNull() && BothPreviewsPainted(image)) return true;
    if (Expired(start, timeoutMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool BothPreviewsPainted(const QImage& shot) {
  // Both regions lie in the left fifth. For 1280 x 800, w = 256, and the regions are (0,0,256,266)
  // and (0,400,256,240); each must be more than 20% painted.
  const int w = shot.width() / 5, h = shot.height();
  return PaintedShare(shot, QRect(0, 0, w, h / 3)) > 0.2 &&
         PaintedShare(shot, QRect(0, h / 2, w, h * 3 / 10)) > 0.2;
}

double PaintedShare(const QImage& shot, const QRect& area) {
  // The area is clipped to the image, and an area wholly outside it counts as unpainted.
  const QRect r = area & shot.rect();
  if (r.isEmpty()) return 0;
  QHash<QRgb, long> counts;
  long most = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) most = std::max(most, ++counts[shot.pixel(x, y) & 0xffffff]);
  const double all = double(r.width()) * r.height();
  // The share is the fraction of pixels differing from the commonest colour: 100 pixels with 70 of
  // the background give 0.3, and a uniform fill gives 0.
  return (all - double(most)) / all;
}

}  // namespace app_testsupport
