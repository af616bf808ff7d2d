/*
 * Builds the application's log, resource, home, settings and data paths as strings only, creating
 * nothing; configFilePath is built on settingsFolder, so both share one folder.
 */
#include "app/core/AppPaths.h"

#include <QCoreApplication>

#include "app/core/UserHome.h"
#include "platform/resources/ResourcesFolder.h"

namespace AppPaths {

QString logFolder() { return QString("%1/logs").arg(QCoreApplication::applicationDirPath()); }

QString logFilePath() { return logFolder() + "/log.txt"; }

QString resourcesFolder() { return QString::fromStdString(Platform::ResourcesFolder()); }

QString homeFolder() { return UserHome::process().folder(); }

// A home of "/u" gives "/u/tessarydata/config", and configFilePath adds "/config.xml".
QString settingsFolder(const QString& home) { return home + "/tessarydata/config"; }

QString configFilePath(const QString& home) { return settingsFolder(home) + "/config.xml"; }

QString dataFolder(const QString& home) { return home + "/tessarydata/data"; }

}  // namespace AppPaths
