// A platform theme plugin as Qt lists them (its metadata names the platform theme
// interface and the theme that the tests ask for), which leaves a trace when it is
// loaded.
#include <QObject>
#include <QtPlugin>

#include "RogueTrace.h"

class RogueThemePlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE
                        "RoguePlugin.json")
};

#include "RogueThemePlugin.moc"
