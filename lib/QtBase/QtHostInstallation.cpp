// Qt's plugins and configuration from the host's Qt installation only. Qt looks for
// both beside the program's executable too: a qt.conf there, and plugin folders
// (platforms/, imageformats/ and the others) in the executable's folder. The
// installer's executable lies in its bundle's Contents/MacOS, which is no place to load
// code or configuration from.
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>
#include <mutex>

#include "QtBase/QtBase.h"

// The built-in ":/qt/etc/qt.conf", which Qt reads in place of any qt.conf on disk. At
// the global scope, where the resource's registration is declared.
static void registerBuiltInConfigurationOnce() {
  Q_INIT_RESOURCE(QtBase);
}

static void registerBuiltInConfiguration() {
  static std::once_flag once;
  std::call_once(once, registerBuiltInConfigurationOnce);
}

namespace qvd::platform {

std::string hostQtPluginFolder() {
  registerBuiltInConfiguration();
  return QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
}

void keepQtToTheHostInstallation() {
  QCoreApplication::setLibraryPaths({QString::fromStdString(hostQtPluginFolder())});
}

}  // namespace qvd::platform
