// What Qt widgets show, read back for tests: a label's runs of text, and picture files
// made to measure.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <string>
#include <vector>

namespace qvd::doubles {

// One run of a label's rich text as Qt lays it out.
struct LabelFragment {
  std::string text;
  bool bold = false;
  bool underlined = false;
  int pixelSize = 0;
  QColor color;
};

// The runs of a label's rich text in order; `plain`, when given, gets the whole text.
inline std::vector<LabelFragment> labelFragments(const QLabel& label,
                                                 std::string* plain = nullptr) {
  QTextDocument document;
  document.setHtml(label.text());
  if (plain != nullptr) *plain = document.toPlainText().toStdString();
  std::vector<LabelFragment> fragments;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      fragments.push_back({fragment.text().toStdString(), format.fontWeight() >= QFont::Bold,
                           format.fontUnderline(), format.font().pixelSize(),
                           format.foreground().color()});
    }
  }
  return fragments;
}

// The bytes of a grey PNG picture of the size; readable as a picture whatever the
// extension of the file it is written to.
inline std::string pngOfSize(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::gray);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace qvd::doubles
