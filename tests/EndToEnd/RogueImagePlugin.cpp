// An image-format plugin as Qt lists them (its metadata names the image-format
// interface and a format of its own), which leaves a trace when it is loaded.
#include <QObject>
#include <QtPlugin>

#include "RogueTrace.h"

class RogueImagePlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "RoguePlugin.json")
};

#include "RogueImagePlugin.moc"
