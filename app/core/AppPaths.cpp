#include "app/core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/resources/ResourcesFolder.h"

namespace AppPaths {

QString logFolder() { return QString("%1/logs").arg(QCoreApplication::applicationDirPath()); }

QString logFilePath() { return logFolder() + "/log.txt"; }

QString resourcesFolder() { return QString::fromStdString(Platform::ResourcesFolder()); }

QString settingsFolder() { return QDir::homePath() + "/tessarydata/config"; }

QString configFilePath() { return settingsFolder() + "/config.xml"; }

QString dataFolder() { return QDir::homePath() + "/tessarydata/data"; }

}  // namespace AppPaths
