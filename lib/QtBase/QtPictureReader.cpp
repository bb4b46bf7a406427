// Picture files read with Qt's image formats (QtGui's reader; no application object
// of QtGui is needed).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>

#include "QtBase/QtBase.h"

namespace qvd::platform {

namespace {

class QtPictureReader final : public PictureReader {
 public:
  std::optional<PictureFacts> read(const std::string& data) override {
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    if (!reader.canRead()) return std::nullopt;
    QSize size = reader.size();
    const int frames = reader.imageCount();
    if (!size.isValid()) {
      const QImage first = reader.read();
      if (first.isNull()) return std::nullopt;
      size = first.size();
    }
    return PictureFacts{{static_cast<double>(size.width()), static_cast<double>(size.height())},
                        std::max(1, frames)};
  }
};

}  // namespace

PictureReader& qtPictureReader() {
  static auto* reader = new QtPictureReader;  // lives as long as the process
  return *reader;
}

}  // namespace qvd::platform
