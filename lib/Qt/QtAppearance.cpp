// The appearance on Qt 6.4, which has no colour-scheme API: QVD_APPEARANCE
// ("dark"/"light", in any case) when it chooses one, else the lightness of the
// palette's window colour. The
// dark palette is ours, on the Fusion style's.
#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>

#include "QtPrivate.h"

namespace qvd::platform {

namespace qt {

namespace {

QStyle& fusionStyle() {
  static QStyle* style = QStyleFactory::create("Fusion");  // lives as long as the process
  return *style;
}

}  // namespace

Appearance currentAppearance() {
  if (const auto chosen = chosenAppearance()) return *chosen;
  if (QCoreApplication::instance() == nullptr ||
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return Appearance::light;
  }
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                              : Appearance::light;
}

QPalette paletteFor(Appearance appearance) {
  QPalette palette = fusionStyle().standardPalette();
  if (appearance == Appearance::light) return palette;
  const QColor window(0x2b, 0x2b, 0x2d);
  const QColor base(0x1e, 0x1e, 0x20);
  const QColor text(0xf2, 0xf2, 0xf2);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4e));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Highlight, accentColor(appearance));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5e));
  palette.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x4c));
  palette.setColor(QPalette::Mid, QColor(0x3a, 0x3a, 0x3c));
  palette.setColor(QPalette::Dark, QColor(0x1c, 0x1c, 0x1e));
  palette.setColor(QPalette::Shadow, Qt::black);
  return palette;
}

QColor accentColor(Appearance appearance) {
  return appearance == Appearance::dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff);
}

QColor defaultButtonColor(Appearance appearance) {
  // Deeper than the accent, so that a white title stands at 5.7:1 (light) and 5.1:1
  // (dark), above the 4.5:1 that text needs.
  return appearance == Appearance::dark ? QColor(0x17, 0x68, 0xe0) : QColor(0x0a, 0x60, 0xd8);
}

}  // namespace qt

void qtSetAppearance(Appearance appearance) {
  setenv("QVD_APPEARANCE", appearance == Appearance::dark ? "dark" : "light", 1);
  QApplication::setPalette(qt::paletteFor(appearance));
}

}  // namespace qvd::platform
