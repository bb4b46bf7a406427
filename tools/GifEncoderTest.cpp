// The GIF encoder, read back by Qt's own GIF reader: every frame, its delay and the
// looping come back as encoded, colours that fit in a palette come back exact, and
// others come back near; a frame carries only what changed.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GifEncoder.h"

namespace qvd::gif {
namespace {

QImage drawn(const QSize& size, const std::function<QRgb(int x, int y)>& colourAt) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, colourAt(x, y));
  }
  return image;
}

struct Decoded {
  std::vector<QImage> frames;
  std::vector<int> delaysMs;
  int loopCount = 0;
};

Decoded decoded(const std::string& gif) {
  QByteArray bytes(gif.data(), static_cast<qsizetype>(gif.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  Decoded result;
  for (int i = 0, count = reader.imageCount(); i < count; ++i) {
    result.frames.push_back(reader.read().convertToFormat(QImage::Format_RGB32));
    result.delaysMs.push_back(reader.nextImageDelay());
  }
  result.loopCount = reader.loopCount();
  return result;
}

// The largest difference of a channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  }
  return largest;
}

TEST(GifEncoder, QtsReaderGetsBackEveryFrameAsEncoded) {
  const QRgb red = qRgb(200, 30, 40);
  const QRgb white = qRgb(255, 255, 255);
  const auto checker = [=](int x, int y) { return (x + y) % 2 == 0 ? red : white; };
  // 256 colours in an order that repeats no run, so that the LZW table fills and starts
  // over many times.
  const auto noise = [](int x, int y) {
    const unsigned n =
        (static_cast<unsigned>(x) * 7919u + static_cast<unsigned>(y) * 104729u) * 2654435761u >> 24;
    return qRgb(static_cast<int>(n), static_cast<int>(255 - n), static_cast<int>(n * 3 % 256));
  };
  const auto withBox = [=](int x, int y) {
    return x >= 3 && x <= 6 && y >= 2 && y <= 7 ? red : qRgb(10, 20, 30);
  };
  const auto gradient = [](int x, int y) { return qRgb(x * 4, y * 4, 128); };
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    int nearWithin;            // 0: exact
    std::vector<QRect> rects;  // each frame's rectangle; none: not looked at
  };
  const std::vector<Case> cases = {
      {"one colour", {{drawn({5, 3}, [=](int, int) { return red; }), 40}}, 0, {QRect(0, 0, 5, 3)}},
      {"an unchanged frame",
       {{drawn({8, 8}, checker), 100}, {drawn({8, 8}, checker), 7}},
       0,
       {QRect(0, 0, 8, 8), QRect(0, 0, 1, 1)}},
      {"a changed rectangle",
       {{drawn({16, 10}, [](int, int) { return qRgb(10, 20, 30); }), 5},
        {drawn({16, 10}, withBox), 260}},
       0,
       {QRect(0, 0, 16, 10), QRect(3, 2, 4, 6)}},
      {"256 colours of noise",
       {{drawn({200, 200}, noise), 10},
        {drawn({200, 200}, [&](int x, int y) { return noise(x + 1, y); }), 10}},
       0,
       {}},
      {"more colours than a palette holds", {{drawn({64, 64}, gradient), 10}}, 16, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QSize size = c.frames.front().image.size();
    const IndexedFrames indexed = reduceColours(c.frames);
    EXPECT_LE(indexed.palette.size(), 256u);
    std::vector<int> delays;
    for (const auto& frame : c.frames) delays.push_back(frame.delayCs);
    std::vector<GifFrameRect> rects;
    const Decoded back = decoded(encodeGif(size, indexed, delays, &rects));
    ASSERT_EQ(back.frames.size(), c.frames.size());
    EXPECT_EQ(back.loopCount, -1) << "loops forever";
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      EXPECT_EQ(back.delaysMs[f], delays[f] * 10);
      ASSERT_EQ(back.frames[f].size(), size);
      EXPECT_LE(largestDifference(back.frames[f], c.frames[f].image), c.nearWithin);
      EXPECT_EQ(rects[f].delayCs, delays[f]);
    }
    if (!c.rects.empty()) {
      std::vector<QRect> written;
      for (const auto& rect : rects) written.push_back(rect.rect);
      EXPECT_EQ(written, c.rects);
    }
  }
}

}  // namespace
}  // namespace qvd::gif
