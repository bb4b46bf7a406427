// Draws the installer bundle's resources and writes them into the folder given on the
// command line: Logo.png, RestartPP.png, DarkMode.gif, LightMode.gif and Colors.txt.
//
//   cmake --build build --target make_resources
//   QT_QPA_PLATFORM=offscreen build/tools/make_resources app/Resources
//
// The results are committed under app/Resources/, so the normal build never runs this
// program; a test redraws them and compares them byte for byte.
// Text is drawn in DejaVu Sans, from the two files of Debian's package fonts-dejavu-core
// (installed by scripts/setup.sh) named below and no other: fontconfig is given a
// configuration of ours that knows only those files, so neither the host's other fonts
// nor its font settings change a pixel.
//
// Qt writes no GIF, so the animated pictures go through the small GIF89a encoder of
// GifEncoder.h (one global colour table, LZW, NETSCAPE2.0 looping, per-frame delays, and
// frames that only carry the rectangle that changed). Every picture is read back with
// Qt's own readers before the program reports success.

#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <QTextStream>
#include <QtMath>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "GifEncoder.h"

namespace {

using qvd::gif::encodeGif;
using qvd::gif::Frame;
using qvd::gif::GifFrameRect;
using qvd::gif::IndexedFrames;
using qvd::gif::reduceColours;

// ---------------------------------------------------------------------------------------
// Colours

struct NamedColor {
  const char* name;
  QColor light;
  QColor dark;
};

// The brand red: deep enough for text on the near-white panel, lighter on the dark one.
const QColor kRedLight(0xC6, 0x2D, 0x3A);
const QColor kRedDark(0xFF, 0x6B, 0x72);
const QColor kBackgroundLight(0xF7, 0xF7, 0xF8);
const QColor kBackgroundDark(0x2B, 0x2B, 0x2E);

const std::array<NamedColor, 2> kNamedColors{{
    {"QV_Red", kRedLight, kRedDark},
    {"QV_Background", kBackgroundLight, kBackgroundDark},
}};

QString hex(const QColor& c) {
  return c.name(QColor::HexRgb).toUpper();
}

QColor mix(const QColor& a, const QColor& b, qreal t) {
  auto lerp = [t](int x, int y) { return qRound(x + (y - x) * t); };
  return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                lerp(a.alpha(), b.alpha()));
}

QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

// ---------------------------------------------------------------------------------------
// Text

const char* const kFontFamily = "DejaVu Sans";
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

QFont sansFont(int pixelSize, bool bold) {
  QFont font(kFontFamily);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

std::string& temporaryFolder() {
  static std::string folder;
  return folder;
}

void removeTemporaryFolder() {
  if (temporaryFolder().empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(temporaryFolder(), ignored);
}

// Has fontconfig know the font files above and nothing else (a configuration in a
// temporary folder, kept until the program ends); false, with the reason on standard
// error, when a file is missing. Runs before Qt starts.
bool useOnlyOurFonts() {
  char pattern[] = "/tmp/make_resources-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) {
    std::perror("make_resources: temporary folder");
    return false;
  }
  const std::string base = folder;
  const std::string fonts = base + "/fonts";
  if (mkdir(fonts.c_str(), 0700) != 0) {
    std::perror("make_resources: temporary folder");
    return false;
  }
  for (const char* file : kFontFiles) {
    if (access(file, R_OK) != 0) {
      std::fprintf(stderr,
                   "make_resources: %s is missing; install fonts-dejavu-core "
                   "(scripts/setup.sh does)\n",
                   file);
      return false;
    }
    const std::string name = std::strrchr(file, '/') + 1;
    if (symlink(file, (fonts + "/" + name).c_str()) != 0) {
      std::perror("make_resources: font link");
      return false;
    }
  }
  const std::string config = base + "/fonts.conf";
  std::FILE* out = std::fopen(config.c_str(), "w");
  if (out == nullptr) {
    std::perror("make_resources: font configuration");
    return false;
  }
  std::fprintf(out,
               "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>%s</dir>\n"
               "  <cachedir>%s/cache</cachedir>\n</fontconfig>\n",
               fonts.c_str(), base.c_str());
  std::fclose(out);
  setenv("FONTCONFIG_FILE", config.c_str(), 1);
  temporaryFolder() = base;
  return true;
}

// ---------------------------------------------------------------------------------------
// Shapes shared by several pictures

QPainterPath roundedRect(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// The Quorvale monogram: a ring with a slanted tail that cuts through its lower right,
// drawn in a square of kMonogramUnits a side and scaled into place. Path operations turn
// curves into polygons at a fixed precision, so the design space must be large.
constexpr qreal kMonogramUnits = 1024;

QPainterPath monogramPath() {
  const qreal u = kMonogramUnits;
  const QPointF centre(0.5 * u, 0.47 * u);
  const qreal outer = 0.285 * u;
  const qreal inner = 0.18 * u;
  QPainterPath ring;
  ring.addEllipse(centre, outer, outer);
  QPainterPath hole;
  hole.addEllipse(centre, inner, inner);
  ring = ring.subtracted(hole);

  QPainterPath tailLine;
  tailLine.moveTo(0.555 * u, 0.535 * u);
  tailLine.lineTo(0.745 * u, 0.725 * u);
  QPainterPathStroker tailStroker;
  tailStroker.setWidth(0.1 * u);
  tailStroker.setCapStyle(Qt::RoundCap);
  const QPainterPath tail = tailStroker.createStroke(tailLine);

  // A gap around the tail keeps it apart from the ring where they cross.
  QPainterPathStroker gapStroker;
  gapStroker.setWidth(0.175 * u);
  gapStroker.setCapStyle(Qt::FlatCap);
  QPainterPath gapLine;
  gapLine.moveTo(0.50 * u, 0.48 * u);
  gapLine.lineTo(0.80 * u, 0.78 * u);
  const QPainterPath gap = gapStroker.createStroke(gapLine);

  return ring.subtracted(gap).united(tail).simplified();
}

// The logo: the red monogram on a soft blush rounded square.
void drawLogo(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(Qt::NoPen);
  const qreal s = r.width();
  const QRectF tile = r.adjusted(s * 0.035, s * 0.035, -s * 0.035, -s * 0.035);
  const qreal radius = tile.width() * 0.225;

  QLinearGradient tileFill(tile.topLeft(), tile.bottomLeft());
  tileFill.setColorAt(0.0, QColor(0xFF, 0xF6, 0xF6));
  tileFill.setColorAt(1.0, QColor(0xF9, 0xDD, 0xDF));
  p.setBrush(tileFill);
  p.drawPath(roundedRect(tile, radius));

  // A fine rim keeps the tile's edge visible on light backgrounds.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0xC6, 0x2D, 0x3A, 56), qMax<qreal>(1.0, s / 128.0)));
  const qreal inset = qMax<qreal>(0.5, s / 256.0);
  p.drawPath(roundedRect(tile.adjusted(inset, inset, -inset, -inset), radius - inset));
  p.setPen(Qt::NoPen);

  QTransform toTile;
  toTile.translate(tile.left(), tile.top());
  toTile.scale(tile.width() / kMonogramUnits, tile.height() / kMonogramUnits);
  const QPainterPath mark = toTile.map(monogramPath());
  QLinearGradient markFill(tile.topLeft(), tile.bottomLeft());
  markFill.setColorAt(0.0, QColor(0xD9, 0x3A, 0x47));
  markFill.setColorAt(1.0, QColor(0xB5, 0x22, 0x30));
  p.setBrush(markFill);
  p.drawPath(mark);
  p.restore();
}

// ---------------------------------------------------------------------------------------
// Logo.png

QImage makeLogo() {
  QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  drawLogo(p, QRectF(0, 0, 256, 256));
  p.end();
  return image;
}

// ---------------------------------------------------------------------------------------
// RestartPP.png

// A generic slide-deck application icon: a teal rounded square holding a slide with a
// title line and a bar chart, standing on a small easel.
void drawDeckIcon(QPainter& p, const QRectF& r) {
  p.save();
  p.setPen(Qt::NoPen);
  const qreal s = r.width();
  const qreal radius = s * 0.225;

  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0.0, QColor(0x2F, 0xB8, 0xAC));
  fill.setColorAt(1.0, QColor(0x14, 0x7F, 0x78));
  p.setBrush(fill);
  p.drawPath(roundedRect(r, radius));

  // Soft light from above.
  QLinearGradient sheen(r.topLeft(), QPointF(r.left(), r.center().y()));
  sheen.setColorAt(0.0, QColor(255, 255, 255, 40));
  sheen.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setBrush(sheen);
  p.drawPath(roundedRect(r, radius));

  // Easel: a post under the slide and a foot.
  const QColor easel(0xE6, 0xF4, 0xF2);
  p.setBrush(easel);
  const qreal cx = r.center().x();
  p.drawRoundedRect(QRectF(cx - s * 0.022, r.top() + s * 0.66, s * 0.044, s * 0.14), s * 0.012,
                    s * 0.012);
  p.drawRoundedRect(QRectF(cx - s * 0.15, r.top() + s * 0.775, s * 0.30, s * 0.045), s * 0.022,
                    s * 0.022);

  // The slide, with a faint shadow under it.
  const QRectF slide(r.left() + s * 0.14, r.top() + s * 0.19, s * 0.72, s * 0.49);
  p.setBrush(QColor(0, 0, 0, 38));
  p.drawRoundedRect(slide.translated(0, s * 0.012), s * 0.035, s * 0.035);
  p.setBrush(Qt::white);
  p.drawRoundedRect(slide, s * 0.035, s * 0.035);

  // Title line and a shorter subtitle line.
  p.setBrush(QColor(0x3B, 0x4A, 0x54));
  p.drawRoundedRect(QRectF(slide.left() + s * 0.06, slide.top() + s * 0.06, s * 0.30, s * 0.045),
                    s * 0.0225, s * 0.0225);
  p.setBrush(QColor(0xC5, 0xD0, 0xD6));
  p.drawRoundedRect(QRectF(slide.left() + s * 0.06, slide.top() + s * 0.135, s * 0.19, s * 0.03),
                    s * 0.015, s * 0.015);

  // Bar chart on a base line.
  const qreal base = slide.bottom() - s * 0.06;
  const qreal barWidth = s * 0.07;
  const qreal gap = s * 0.03;
  const std::array<qreal, 4> heights{0.09, 0.15, 0.12, 0.20};
  const std::array<QColor, 4> colours{QColor(0x2F, 0xB8, 0xAC), QColor(0xF2, 0xA9, 0x3B),
                                      QColor(0x2F, 0xB8, 0xAC), QColor(0xD9, 0x3A, 0x47)};
  const qreal chartLeft = slide.right() - s * 0.06 - 4 * barWidth - 3 * gap;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const qreal h = s * heights[i];
    p.setBrush(colours[i]);
    p.drawRoundedRect(QRectF(chartLeft + i * (barWidth + gap), base - h, barWidth, h), s * 0.012,
                      s * 0.012);
  }
  p.setBrush(QColor(0xC5, 0xD0, 0xD6));
  p.drawRect(QRectF(slide.left() + s * 0.06, base, slide.width() - s * 0.12, s * 0.012));
  p.restore();
}

// A clockwise arc around a centre with an arrowhead at its end (angles in degrees,
// counter-clockwise from three o'clock, as Qt counts them).
void drawRestartArrow(QPainter& p, const QPointF& centre, qreal radius, qreal startDeg,
                      qreal sweepDeg, qreal width, const QColor& colour) {
  p.save();
  const qreal headLength = width * 2.1;
  const qreal headHalfWidth = width * 1.55;
  // The arc stops where the arrowhead's base begins.
  const qreal headSweep = qRadiansToDegrees(headLength / radius);
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath arc;
  arc.arcMoveTo(box, startDeg);
  arc.arcTo(box, startDeg, -(sweepDeg - headSweep));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(arc);

  // Round the arrow's tail.
  const qreal tailAngle = qDegreesToRadians(startDeg);
  const QPointF tail(centre.x() + radius * qCos(tailAngle), centre.y() - radius * qSin(tailAngle));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(tail, width / 2, width / 2);

  const qreal baseAngle = qDegreesToRadians(startDeg - (sweepDeg - headSweep));
  const QPointF base(centre.x() + radius * qCos(baseAngle), centre.y() - radius * qSin(baseAngle));
  const QPointF tangent(qSin(baseAngle), qCos(baseAngle));  // clockwise on screen
  const QPointF normal(qCos(baseAngle), -qSin(baseAngle));  // outwards
  QPainterPath head;
  head.moveTo(base + normal * headHalfWidth);
  head.lineTo(base + tangent * headLength);
  head.lineTo(base - normal * headHalfWidth);
  head.closeSubpath();
  QPainterPathStroker round;
  round.setWidth(width * 0.3);
  round.setJoinStyle(Qt::RoundJoin);
  p.drawPath(head.united(round.createStroke(head)));
  p.restore();
}

QImage makeRestartPicture() {
  const int width = 540;
  const int height = 622;
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  const QPointF centre(width / 2.0, 258);
  const qreal iconSize = 262;
  drawDeckIcon(p, QRectF(centre.x() - iconSize / 2, centre.y() - iconSize / 2, iconSize, iconSize));

  // A mid red reads on the light and on the dark dialog alike.
  const QColor red(0xDB, 0x3B, 0x48);
  drawRestartArrow(p, centre, 224, 62, 308, 22, red);

  // Caption in a pill.
  const QString caption = QStringLiteral("Quit and reopen");
  const QFont font = sansFont(34, true);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  const qreal textWidth = metrics.horizontalAdvance(caption);
  const QRectF pill(centre.x() - textWidth / 2 - 34, 530, textWidth + 68, 64);
  p.setPen(Qt::NoPen);
  p.setBrush(red);
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  p.setPen(Qt::white);
  p.drawText(pill, Qt::AlignCenter, caption);
  p.end();
  return image;
}

// ---------------------------------------------------------------------------------------
// DarkMode.gif and LightMode.gif: a settings list whose switch a pointer turns on.

struct Theme {
  QColor background;  // the panel's own background around the picture
  QColor card;
  QColor cardBorder;
  QColor title;
  QColor group;
  QColor groupBorder;
  QColor text;
  QColor secondaryText;
  QColor separator;
  QColor switchOff;
  QColor switchOn;
  QColor knob;
  QColor knobBorder;
  QColor focus;
};

const Theme kLightTheme{
    kBackgroundLight,         QColor(0xFF, 0xFF, 0xFF), QColor(0xDE, 0xDE, 0xE3),
    QColor(0x1C, 0x1C, 0x1F), QColor(0xF3, 0xF3, 0xF5), QColor(0xE4, 0xE4, 0xE8),
    QColor(0x1C, 0x1C, 0x1F), QColor(0x5C, 0x5C, 0x63), QColor(0xDC, 0xDC, 0xE1),
    QColor(0xCF, 0xCF, 0xD5), QColor(0x2E, 0x7B, 0xE8), QColor(0xFF, 0xFF, 0xFF),
    QColor(0xBE, 0xBE, 0xC6), QColor(0x2E, 0x7B, 0xE8)};

const Theme kDarkTheme{kBackgroundDark,          QColor(0x1E, 0x1E, 0x21), QColor(0x3C, 0x3C, 0x42),
                       QColor(0xF2, 0xF2, 0xF5), QColor(0x2A, 0x2A, 0x2F), QColor(0x38, 0x38, 0x3E),
                       QColor(0xED, 0xED, 0xF0), QColor(0xA4, 0xA4, 0xAC), QColor(0x3E, 0x3E, 0x45),
                       QColor(0x4C, 0x4C, 0x54), QColor(0x3D, 0x8B, 0xF2), QColor(0xF4, 0xF4, 0xF6),
                       QColor(0x3A, 0x3A, 0x40), QColor(0x5A, 0x9E, 0xF5)};

struct SceneState {
  QPointF pointer;  // tip of the pointer
  qreal knob = 0;   // 0 off .. 1 on
  bool pressed = false;
  qreal ring = -1;  // click ring: < 0 none, else 0 .. 1 as it widens and fades
};

const QRectF kSwitchRect(662, 203, 80, 44);

void drawPointer(QPainter& p, const QPointF& tip, bool pressed) {
  // A plain arrow pointer, white with a dark outline.
  static const std::array<QPointF, 7> kShape{
      {{0, 0}, {0, 27.5}, {6.6, 21.4}, {10.8, 31.0}, {15.0, 29.2}, {10.9, 19.8}, {19.6, 19.8}}};
  const qreal scale = pressed ? 1.22 : 1.32;
  QPainterPath shape;
  shape.moveTo(tip + kShape[0] * scale);
  for (std::size_t i = 1; i < kShape.size(); ++i) {
    shape.lineTo(tip + kShape[i] * scale);
  }
  shape.closeSubpath();
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 50));
  p.drawPath(shape.translated(1.5, 2.5));
  p.setPen(QPen(QColor(0x10, 0x10, 0x12), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(shape);
  p.restore();
}

QImage drawSettingsScene(const Theme& t, const SceneState& state) {
  QImage image(800, 300, QImage::Format_RGB32);
  image.fill(t.background);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The settings card.
  const QRectF card(10, 8, 780, 284);
  p.setPen(QPen(t.cardBorder, 2));
  p.setBrush(t.card);
  p.drawRoundedRect(card.adjusted(1, 1, -1, -1), 22, 22);

  p.setPen(t.title);
  p.setFont(sansFont(30, true));
  p.drawText(QPointF(44, 62), QStringLiteral("Files and Folders"));

  // The list group: the application row, a separator and the sub-row.
  const QRectF group(34, 84, 732, 186);
  p.setPen(QPen(t.groupBorder, 2));
  p.setBrush(t.group);
  p.drawRoundedRect(group.adjusted(1, 1, -1, -1), 16, 16);

  drawLogo(p, QRectF(56, 101, 54, 54));
  p.setPen(t.text);
  p.setFont(sansFont(27, true));
  p.drawText(QPointF(130, 138), QStringLiteral("Quorvale Installer"));

  // An open disclosure chevron at the row's right.
  p.setPen(QPen(t.secondaryText, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath chevron;
  chevron.moveTo(712, 123);
  chevron.lineTo(721, 132);
  chevron.lineTo(730, 123);
  p.drawPath(chevron);

  p.setPen(QPen(t.separator, 2));
  p.drawLine(QPointF(130, 177), QPointF(group.right() - 2, 177));

  p.setPen(t.text);
  p.setFont(sansFont(25, false));
  p.drawText(QPointF(130, 234), QStringLiteral("Group Containers"));

  // The switch.
  const qreal k = state.knob;
  const qreal eased = k * k * (3 - 2 * k);
  const QRectF& sw = kSwitchRect;
  p.setPen(Qt::NoPen);
  p.setBrush(mix(t.switchOff, t.switchOn, eased));
  p.drawRoundedRect(sw, sw.height() / 2, sw.height() / 2);
  const qreal knobSize = sw.height() - 6;
  const qreal knobX = sw.left() + 3 + eased * (sw.width() - 6 - knobSize);
  const QRectF knob(knobX, sw.top() + 3, knobSize, knobSize);
  p.setPen(QPen(mix(t.knobBorder, t.switchOn, eased), 1.2));
  p.setBrush(t.knob);
  p.drawEllipse(knob);

  if (state.ring >= 0) {
    const qreal r = 26 + 20 * state.ring;
    p.setPen(QPen(withAlpha(t.focus, qRound(190 * (1 - state.ring))), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(state.pointer, r, r);
  }
  drawPointer(p, state.pointer, state.pressed);
  p.end();
  return image;
}

std::vector<Frame> permissionAnimation(const Theme& theme) {
  const QPointF start(470, 118);
  // The click lands on the knob while it is off, so that the pointer does not hide it once
  // it has slid to the right.
  const QPointF target(kSwitchRect.left() + 24, kSwitchRect.center().y() + 2);
  std::vector<Frame> frames;
  SceneState s;
  s.pointer = start;
  frames.push_back({drawSettingsScene(theme, s), 100});
  const int moves = 5;
  for (int i = 1; i <= moves; ++i) {
    const qreal t = qreal(i) / moves;
    const qreal eased = t * t * (3 - 2 * t);
    s.pointer = start + (target - start) * eased;
    frames.push_back({drawSettingsScene(theme, s), 7});
  }
  s.pressed = true;
  s.ring = 0;
  frames.push_back({drawSettingsScene(theme, s), 14});
  s.pressed = false;
  const std::array<qreal, 3> slide{0.35, 0.7, 1.0};
  for (std::size_t i = 0; i < slide.size(); ++i) {
    s.knob = slide[i];
    s.ring = (i + 1) / 3.0;
    if (i + 1 == slide.size()) {
      s.ring = -1;
    }
    frames.push_back({drawSettingsScene(theme, s), i + 1 == slide.size() ? 260 : 5});
  }
  return frames;
}

// ---------------------------------------------------------------------------------------
// Output and checks

bool writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
      !file.flush()) {
    std::fprintf(stderr, "make_resources: cannot write %s: %s\n", path.toUtf8().constData(),
                 file.errorString().toUtf8().constData());
    return false;
  }
  return true;
}

bool fail(const QString& path, const char* what) {
  std::fprintf(stderr, "make_resources: check of %s failed: %s\n", path.toUtf8().constData(), what);
  return false;
}

bool writePng(const QString& path, const QImage& image) {
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "make_resources: cannot write %s\n", path.toUtf8().constData());
    return false;
  }
  QImageReader reader(path);
  const QImage back = reader.read();
  if (back.isNull() || back.size() != image.size()) {
    return fail(path, "Qt cannot read it back at its size");
  }
  std::printf("%s: %dx%d PNG\n", path.toUtf8().constData(), image.width(), image.height());
  return true;
}

// Encodes the frames, writes the file, and reads it back with Qt's GIF reader: frame
// count, size, looping, delays and every decoded pixel must match what was encoded.
bool writeGif(const QString& path, const std::vector<Frame>& frames) {
  const QSize size = frames.front().image.size();
  const IndexedFrames indexed = reduceColours(frames);
  std::vector<int> delays;
  for (const Frame& f : frames) {
    delays.push_back(f.delayCs);
  }
  std::vector<GifFrameRect> rects;
  const std::string data = encodeGif(size, indexed, delays, &rects);
  if (!writeFile(path, QByteArray(data.data(), static_cast<qsizetype>(data.size())))) {
    return false;
  }

  QImageReader reader(path, "gif");
  if (!reader.supportsAnimation()) {
    return fail(path, "not read as an animation");
  }
  if (reader.imageCount() != static_cast<int>(frames.size())) {
    return fail(path, "frame count differs");
  }
  if (reader.size() != size) {
    return fail(path, "size differs");
  }
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const QImage decoded = reader.read().convertToFormat(QImage::Format_RGB32);
    if (decoded.size() != size) {
      return fail(path, "a frame has another size");
    }
    if (reader.nextImageDelay() != delays[f] * 10) {
      return fail(path, "a frame delay differs");
    }
    const auto& expected = indexed.frames[f];
    for (int y = 0; y < size.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
      for (int x = 0; x < size.width(); ++x) {
        const QRgb want = indexed.palette[expected[static_cast<std::size_t>(y) * size.width() + x]];
        if ((row[x] & 0xFFFFFF) != (want & 0xFFFFFF)) {
          return fail(path, "decoded pixels differ from the encoded ones");
        }
      }
    }
  }
  // Qt reports a GIF that loops forever as -1.
  if (reader.loopCount() != -1) {
    return fail(path, "does not loop forever");
  }
  int totalCs = 0;
  for (int d : delays) {
    totalCs += d;
  }
  std::printf("%s: %dx%d GIF, %zu frames, %zu colours, %.2f s a loop, %zu bytes\n",
              path.toUtf8().constData(), size.width(), size.height(), frames.size(),
              indexed.palette.size(), totalCs / 100.0, data.size());
  for (std::size_t f = 0; f < rects.size(); ++f) {
    std::printf("  frame %zu: %dx%d at (%d, %d), %d cs\n", f, rects[f].rect.width(),
                rects[f].rect.height(), rects[f].rect.left(), rects[f].rect.top(),
                rects[f].delayCs);
  }
  return true;
}

bool writeColors(const QString& path) {
  QString text;
  QTextStream s(&text);
  s << "# Named colours of the installer: <name> <light #RRGGBB> <dark #RRGGBB>\n";
  for (const NamedColor& c : kNamedColors) {
    s << c.name << ' ' << hex(c.light) << ' ' << hex(c.dark) << '\n';
  }
  s.flush();
  if (!writeFile(path, text.toUtf8())) {
    return false;
  }
  std::printf("%s: %zu colours\n", path.toUtf8().constData(), kNamedColors.size());
  return true;
}

int draw(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: make_resources FOLDER\n"
      "Draws the installer bundle's resources (Logo.png, RestartPP.png, DarkMode.gif,\n"
      "LightMode.gif, Colors.txt) into the existing FOLDER, replacing files of those names.\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "make_resources: one output folder, and nothing else, is needed\n%s",
                 kUsage);
    return 2;
  }
  if (!QFileInfo(QString::fromLocal8Bit(argv[1])).isDir()) {
    std::fprintf(stderr, "make_resources: %s is not a folder\n", argv[1]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!useOnlyOurFonts()) return 1;
  const int status = draw(argc, argv);
  removeTemporaryFolder();
  return status;
}

namespace {

int draw(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (QFontInfo(sansFont(20, false)).family() != QLatin1String(kFontFamily)) {
    std::fprintf(stderr, "make_resources: %s cannot be loaded\n", kFontFamily);
    return 1;
  }
  auto file = [&folder](const char* name) { return folder + QLatin1Char('/') + name; };

  const bool ok = writePng(file("Logo.png"), makeLogo()) &&
                  writePng(file("RestartPP.png"), makeRestartPicture()) &&
                  writeGif(file("DarkMode.gif"), permissionAnimation(kDarkTheme)) &&
                  writeGif(file("LightMode.gif"), permissionAnimation(kLightTheme)) &&
                  writeColors(file("Colors.txt"));
  return ok ? 0 : 1;
}

}  // namespace
