#pragma once

#include <QString>

// The folders and files of the application outside a project, built in one place.
namespace AppPaths {

// "<application folder>/logs": the log handler's folder.
QString logFolder();
// "<application folder>/logs/log.txt": the current log file (the handler writes it, the bug
// report attaches it).
QString logFilePath();
// The bundle's read-only Resources folder, ending in "/" (default config.xml, translations).
QString resourcesFolder();
// The user's home folder (UserHome::process()): every path in the home starts here.
QString homeFolder();
// "<home>/tessarydata/config" and the settings file "config.xml" in it.
QString settingsFolder(const QString& home = homeFolder());
QString configFilePath(const QString& home = homeFolder());
// "<home>/tessarydata/data": the scanner's parameter files and files copied from it.
QString dataFolder(const QString& home = homeFolder());

}  // namespace AppPaths
