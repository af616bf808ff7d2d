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
// "<home>/tessarydata/config" and the settings file "config.xml" in it.
QString settingsFolder();
QString configFilePath();
// "<home>/tessarydata/data": the scanner's parameter files and files copied from it.
QString dataFolder();

}  // namespace AppPaths
