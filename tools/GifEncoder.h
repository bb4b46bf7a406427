// A small GIF89a encoder for the installer's animated pictures, with the colour
// reduction it needs: the frames' colours reduced to one palette of at most 256 entries
// by median cut (no dithering, so flat areas stay flat and compress well), and an
// animation that loops forever, written with one global colour table, LZW, per-frame
// delays and frames that only carry the rectangle that changed. Qt reads GIFs but
// writes none. Stateless.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <string>
#include <vector>

namespace qvd::gif {

// One picture of an animation and how long it shows.
struct Frame {
  QImage image;
  int delayCs;  // hundredths of a second
};

// Frames in the colours of one palette.
struct IndexedFrames {
  std::vector<QRgb> palette;                      // at most 256 colours
  std::vector<std::vector<std::uint8_t>> frames;  // one index per pixel, row by row
};

// The frames' colours (alpha ignored) reduced to one palette: median cut over all the
// frames' colours, then each colour's nearest entry. Colours that fit in the palette
// keep their exact values. The frames are of one size.
IndexedFrames reduceColours(const std::vector<Frame>& frames);

// Where a frame of an encoded animation lies on the canvas, and its delay.
struct GifFrameRect {
  QRect rect;
  int delayCs;
};

// An animated GIF of the indexed frames, `size` each, that loops forever, with one delay
// (hundredths of a second) per frame. Each frame after the first carries only the
// rectangle in which it differs from the one before (a pixel where none differs) and
// leaves the rest on the canvas; `written`, when given, receives each frame's rectangle.
std::string encodeGif(const QSize& size, const IndexedFrames& indexed,
                      const std::vector<int>& delays, std::vector<GifFrameRect>* written);

}  // namespace qvd::gif
