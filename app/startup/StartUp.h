#pragma once

#include <QList>
#include <QRect>

class Configure;
class Prompter;

// The steps of the application's start that decide something: the display scale and the
// start-up tip. `main` runs them in order around building the application object.
namespace StartUp {

// True when a screen's logical geometry is exactly 3840 x 2160. Writes the debug lines
// "Number of screens: ", one "Screen<n>:<w>,<h>" per screen up to the first such screen,
// and then "GetScreenInfo: 4k".
bool hasFourKScreen(const QList<QRect>& screens);

// Lists the screens through a short-lived application object and, when one is a 4K screen,
// sets "QT_SCALE_FACTOR" to "2" for the whole process (over a value already set). Must run
// before the real application object exists. True when the factor was set.
bool chooseDisplayScale(int& argc, char** argv);

// Shows the connection-mode tip while the setting "wifiModeTips" read as a decimal integer is
// not 0 (absent, empty or non-numeric: no tip). Its answer is stored: "0" after No (do not
// remind me again), "1" after Yes or closing the window. True when the tip was shown.
bool showStartupTip(Configure& configure, Prompter& prompter);

// Before the window goes: the device side stops (Singleton::uninit; nothing more when the
// window's close already ran it), then the three views are unbound, so that neither the
// driver's samplers nor the processor can paint into a view being freed.
void releaseViews();

}  // namespace StartUp
