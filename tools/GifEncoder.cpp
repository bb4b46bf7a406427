/*
 * Turns a run of same-size pictures into an animated GIF in two steps. reduceColours counts every
 * pixel colour of all frames, with alpha forced opaque, and builds one palette by median cut. It
 * then maps each distinct colour to its nearest palette entry and rewrites each frame as a
 * row-major vector of palette indices. encodeGif takes those indices, with one delay per frame,
 * and writes the header, a power-of-two global colour table and a looping extension. For each
 * frame it writes the rectangle that changed, packed by lzwCompress through BitPacker and cut into
 * sub-blocks.
 */
#include "GifEncoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvd::gif {

namespace {

// ---------------------------------------------------------------------------------------
// Colour reduction: median cut over all frames' colours, then the nearest entry for each
// colour.

struct Bucket {
  // Half-open range [begin, end) of the colours vector; the buckets always partition that vector
  // between them.
  std::size_t begin;
  std::size_t end;
};

struct ColourCount {
  std::array<int, 3> rgb;
  std::uint64_t count;
};

// Each palette entry is the count-weighted mean of one bucket, so when there are no more distinct
// colours than maxColours, every bucket ends with one colour and keeps it exactly.
std::vector<QRgb> medianCutPalette(const std::unordered_map<QRgb, std::uint64_t>& histogram,
                                   std::size_t maxColours) {
  std::vector<ColourCount> colours;
  colours.reserve(histogram.size());
  for (const auto& [rgb, count] : histogram) {
    colours.push_back({{qRed(rgb), qGreen(rgb), qBlue(rgb)}, count});
  }
  // A stable start, whatever order the hash map gave.
  std::sort(colours.begin(), colours.end(),
            [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });

  // Returns the largest max minus min over the three channels and sets channel to it; a tie keeps
  // the earlier channel, and a one-colour bucket gives 0.
  auto widest = [&colours](const Bucket& b, int& channel) {
    int best = -1;
    for (int c = 0; c < 3; ++c) {
      int lo = 255;
      int hi = 0;
      for (std::size_t i = b.begin; i < b.end; ++i) {
        lo = std::min(lo, colours[i].rgb[c]);
        hi = std::max(hi, colours[i].rgb[c]);
      }
      if (hi - lo > best) {
        best = hi - lo;
        channel = c;
      }
    }
    return best;
  };

  std::vector<Bucket> buckets{{0, colours.size()}};
  while (buckets.size() < maxColours) {
    // Split the bucket with the widest spread of any channel.
    std::size_t pick = buckets.size();
    // Starting at 0 lets only buckets with some spread, i.e. two or more distinct colours, be
    // picked.
    int pickRange = 0;
    int pickChannel = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      int channel = 0;
      const int range = widest(buckets[i], channel);
      if (range > pickRange) {
        pick = i;
        pickRange = range;
        pickChannel = channel;
      }
    }
    if (pick == buckets.size()) {
      break;  // every bucket holds a single colour
    }
    Bucket& b = buckets[pick];
    // Ties on the chosen channel fall back to the whole colour, so the split point does not depend
    // on the earlier order.
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(b.begin),
              colours.begin() + static_cast<std::ptrdiff_t>(b.end),
              [pickChannel](const ColourCount& x, const ColourCount& y) {
                return x.rgb[pickChannel] != y.rgb[pickChannel]
                           ? x.rgb[pickChannel] < y.rgb[pickChannel]
                           : x.rgb < y.rgb;
              });
    std::uint64_t total = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      total += colours[i].count;
    }
    // The cut lands after the first colour where the running count reaches half the bucket's
    // total, and never before begin + 1 or at end, so both halves stay non-empty; counts 3, 1, 1
    // split into {3} and {1, 1}.
    std::uint64_t running = 0;
    std::size_t cut = b.begin + 1;
    for (std::size_t i = b.begin; i + 1 < b.end; ++i) {
      running += colours[i].count;
      cut = i + 1;
      if (running * 2 >= total) {
        break;
      }
    }
    const Bucket upper{cut, b.end};
    // b is shrunk before push_back because the push may reallocate buckets and leave b dangling.
    b.end = cut;
    buckets.push_back(upper);
  }

  std::vector<QRgb> palette;
  for (const Bucket& b : buckets) {
    std::array<std::uint64_t, 3> sum{};
    std::uint64_t n = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      for (int c = 0; c < 3; ++c) {
        sum[c] += static_cast<std::uint64_t>(colours[i].rgb[c]) * colours[i].count;
      }
      n += colours[i].count;
    }
    // Adding n / 2 rounds to nearest: a sum of 3 over a count of 2 gives 2.
    palette.push_back(
        qRgb(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n)));
  }
  return palette;
}

}  // namespace

IndexedFrames reduceColours(const std::vector<Frame>& frames) {
  std::unordered_map<QRgb, std::uint64_t> histogram;
  for (const Frame& f : frames) {
    for (int y = 0; y < f.image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(f.image.constScanLine(y));
      for (int x = 0; x < f.image.width(); ++x) {
        // The alpha bits are set so colours that differ only in alpha count as one; the lookup
        // below applies the same mask.
        ++histogram[row[x] | 0xFF000000u];
      }
    }
  }
  IndexedFrames out;
  out.palette = medianCutPalette(histogram, 256);

  // Nearest entries are found once per distinct colour, not once per pixel.
  std::unordered_map<QRgb, std::uint8_t> nearest;
  for (const auto& entry : histogram) {
    const QRgb rgb = entry.first;
    int best = 0;
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < out.palette.size(); ++i) {
      const int dr = qRed(rgb) - qRed(out.palette[i]);
      const int dg = qGreen(rgb) - qGreen(out.palette[i]);
      const int db = qBlue(rgb) - qBlue(out.palette[i]);
      // Squared channel differences weighted 2, 4 and 3; an exact palette match gives 0, and on a
      // tie the lower index wins.
      const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
      if (d < bestDistance) {
        bestDistance = d;
        best = static_cast<int>(i);
      }
    }
    nearest[rgb] = static_cast<std::uint8_t>(best);
  }
  for (const Frame& f : frames) {
    std::vector<std::uint8_t> indices;
    indices.reserve(static_cast<std::size_t>(f.image.width()) * f.image.height());
    for (int y = 0; y < f.image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(f.image.constScanLine(y));
      for (int x = 0; x < f.image.width(); ++x) {
        // Every masked pixel colour was counted above, so the lookup always finds it.
        indices.push_back(nearest.at(row[x] | 0xFF000000u));
      }
    }
    out.frames.push_back(std::move(indices));
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------
// GIF89a encoder

class BitPacker {
 public:
  // Collects codes least significant bit first and emits whole bytes; fewer than 8 bits wait
  // between calls, so codes of up to 12 bits stay well within 32 bits.
  explicit BitPacker(std::string& out) : out_(out) {}
  void put(unsigned code, int bits) {
    buffer_ |= static_cast<std::uint32_t>(code) << count_;
    count_ += bits;
    while (count_ >= 8) {
      out_.push_back(static_cast<char>(buffer_ & 0xFF));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits.
  void flush() {
    if (count_ > 0) {
      out_.push_back(static_cast<char>(buffer_ & 0xFF));
    }
    buffer_ = 0;
    count_ = 0;
  }

 private:
  std::string& out_;
  std::uint32_t buffer_ = 0;
  int count_ = 0;
};

// Variable-length LZW as GIF uses it: codes of minCodeSize + 1 up to 12 bits, least
// significant bit first; a clear code starts over when the table is full.
std::string lzwCompress(const std::vector<std::uint8_t>& pixels, int minCodeSize) {
  // With minCodeSize 8, clear is 256, end is 257 and the first free code is 258.
  const unsigned clearCode = 1u << minCodeSize;
  const unsigned endCode = clearCode + 1;
  const unsigned maxCodes = 4096;
  // next[prefix * 256 + symbol] is the code for prefix followed by symbol, 0 when absent.
  std::vector<std::uint16_t> next(maxCodes * 256, 0);
  std::string out;
  BitPacker bits(out);

  int codeSize = minCodeSize + 1;
  unsigned nextCode = endCode + 1;
  bits.put(clearCode, codeSize);
  if (pixels.empty()) {
    bits.put(endCode, codeSize);
    bits.flush();
    return out;
  }
  // prefix is the code of the longest string matched so far; a single index is its own code.
  unsigned prefix = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const unsigned symbol = pixels[i];
    const std::uint16_t known = next[prefix * 256 + symbol];
    if (known != 0) {
      prefix = known;
      continue;
    }
    bits.put(prefix, codeSize);
    // When the table is full, the clear code goes out at the current width, and the next string
    // starts again from the single symbol.
    if (nextCode < maxCodes) {
      next[prefix * 256 + symbol] = static_cast<std::uint16_t>(nextCode);
      // The reader widens its codes once its table reaches the next power of two; it
      // builds each entry one code later than we do, hence the comparison with the code
      // just assigned.
      if (nextCode == (1u << codeSize) && codeSize < 12) {
        ++codeSize;
      }
      ++nextCode;
    } else {
      bits.put(clearCode, codeSize);
      std::fill(next.begin(), next.end(), 0);
      codeSize = minCodeSize + 1;
      nextCode = endCode + 1;
    }
    prefix = symbol;
  }
  bits.put(prefix, codeSize);
  // The reader adds one more entry after the last code and may widen before the end code.
  if (nextCode == (1u << codeSize) && codeSize < 12) {
    ++codeSize;
  }
  bits.put(endCode, codeSize);
  bits.flush();
  return out;
}

void putLe16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Data split into runs of up to 255 bytes, each led by its length and ended by an empty block; 600
// bytes give 255, 255, 90 and a 0.
void putSubBlocks(std::string& out, const std::string& data) {
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(static_cast<char>(n));
    out.append(data, at, n);
  }
  out.push_back('\0');
}

}  // namespace

std::string encodeGif(const QSize& size, const IndexedFrames& indexed,
                      const std::vector<int>& delays, std::vector<GifFrameRect>* written) {
  // The smallest table size of at least two entries that holds the palette: 5 colours give 3 bits
  // and 8 entries, with the unused ones written black.
  int tableBits = 1;
  while ((1u << tableBits) < indexed.palette.size()) {
    ++tableBits;
  }
  // LZW starts at no fewer than 2 bits of code size, even for a two-entry table.
  const int minCodeSize = std::max(2, tableBits);
  const int w = size.width();

  std::string out = "GIF89a";
  putLe16(out, size.width());
  putLe16(out, size.height());
  // Global table present, with colour resolution and table size both stored as tableBits - 1.
  out.push_back(static_cast<char>(0x80 | ((tableBits - 1) << 4) | (tableBits - 1)));
  out.push_back('\0');  // background colour index
  out.push_back('\0');  // no pixel aspect ratio
  for (unsigned i = 0; i < (1u << tableBits); ++i) {
    const QRgb c = i < indexed.palette.size() ? indexed.palette[i] : 0;
    out.push_back(static_cast<char>(qRed(c)));
    out.push_back(static_cast<char>(qGreen(c)));
    out.push_back(static_cast<char>(qBlue(c)));
  }

  // NETSCAPE2.0 application extension: loop count 0, i.e. forever.
  out += "\x21\xFF\x0B";
  out += "NETSCAPE2.0";
  // Sub-block of 3 bytes: id 1, a loop count of 0 in little-endian order, then the terminator.
  out += std::string("\x03\x01\x00\x00\x00", 5);

  for (std::size_t f = 0; f < indexed.frames.size(); ++f) {
    const auto& pixels = indexed.frames[f];
    QRect rect(QPoint(0, 0), size);
    if (f > 0) {
      const auto& before = indexed.frames[f - 1];
      // Bounding box of the indices that changed since the previous frame. The inclusive corners
      // make x 3..6 and y 2..7 into QRect(3, 2, 4, 6), and no change gives a single pixel at the
      // origin.
      int left = w, top = size.height(), right = -1, bottom = -1;
      for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < w; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * w + x;
          if (pixels[at] != before[at]) {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
      }
      rect = right < 0 ? QRect(0, 0, 1, 1) : QRect(QPoint(left, top), QPoint(right, bottom));
    }
    if (written != nullptr) {
      // delays needs one entry for each frame.
      written->push_back({rect, delays[f]});
    }

    // Graphic control extension: leave the frame in place, no transparency.
    out += "\x21\xF9\x04";
    // Disposal method 1, leave in place, with no transparency flag; then the delay, an unused
    // transparent index and the terminator.
    out.push_back(static_cast<char>(1 << 2));
    putLe16(out, delays[f]);
    out.push_back('\0');
    out.push_back('\0');

    // Image descriptor without a local colour table, then the compressed pixels.
    out.push_back('\x2C');
    putLe16(out, rect.left());
    putLe16(out, rect.top());
    putLe16(out, rect.width());
    putLe16(out, rect.height());
    // No local table and not interlaced.
    out.push_back('\0');
    std::vector<std::uint8_t> region;
    region.reserve(static_cast<std::size_t>(rect.width()) * rect.height());
    // rect.bottom() and rect.right() are inclusive, hence <= and the + 1.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      const auto* row = pixels.data() + static_cast<std::size_t>(y) * w;
      region.insert(region.end(), row + rect.left(), row + rect.right() + 1);
    }
    out.push_back(static_cast<char>(minCodeSize));
    putSubBlocks(out, lzwCompress(region, minCodeSize));
  }
  // GIF trailer.
  out.push_back('\x3B');
  return out;
}

}  // namespace qvd::gif
