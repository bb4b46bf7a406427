// A platform plugin as Qt lists them (its metadata names the platform interface and
// the platforms the installer uses), which leaves a trace when it is loaded.
#include <QObject>
#include <QtPlugin>

#include "RogueTrace.h"

class RoguePlatformPlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "RoguePlugin.json")
};

#include "RoguePlatformPlugin.moc"
