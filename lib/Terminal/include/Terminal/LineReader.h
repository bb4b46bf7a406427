// Lines of a file descriptor, read without ever taking anything past the line at hand
// off the descriptor, so that what follows stays there for whoever reads it next (a
// later dialog, or the installer that a relaunch puts in this process's place).
//
// A line is bounded: its first kMaxLineLength bytes are kept, and a longer line is read
// away to its end and given as one that was too long, without its text. Reading goes
// in blocks wherever the descriptor lets a block be read without taking more than the
// line: a regular file is read in blocks and then positioned back to just after the
// line; a pipe is looked at through a copy of its contents in a private pipe (tee)
// before the line is taken off it; a socket is peeked at; a terminal in canonical
// mode hands out at most one line per read. Anything else is read a byte at a time.
//
// The reader does not own the descriptor. Main thread only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qvd::platform {

class LineReader {
 public:
  // The longest line kept, in bytes, its line break not counted.
  static constexpr std::size_t kMaxLineLength = 4096;

  struct Line {
    std::string text;      // without its line break; empty when tooLong
    bool tooLong = false;  // longer than kMaxLineLength: read away, text not kept
  };

  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  int fd() const { return fd_; }
  // The end of input was met and nothing of a line waits.
  bool atEnd() const { return end_ && buffer_.empty() && !tooLong_ && !complete_; }

  // The next line, waiting for it; none at the end of input (a last line without a
  // line break still counts).
  std::optional<Line> readLine();

  // Reads what is there now, without waiting, up to the end of one line; false at the
  // end of input.
  bool readAvailable();

  // Whether more input is there to be read without waiting.
  bool ready() const;

  // Whether a whole line, or the rest before the end of input, waits.
  bool hasPendingLine() const { return complete_ || (end_ && (!buffer_.empty() || tooLong_)); }

  // The line that waits, when it is whole.
  std::optional<Line> takeLine();
  // The line that waits, whole or the rest before the end of input.
  std::optional<Line> takeRest();

 private:
  enum class Kind { unknown, file, canonicalTerminal, pipe, socket, bytes };

  // Reads one block that ends at the first line break at the latest, waiting for it;
  // false at the end of input.
  bool readBlock();
  // Takes up to `size` bytes off the descriptor, the first line break its last byte
  // at the latest: the count, 0 at the end of input, -1 on an error.
  long fetch(char* data, std::size_t size);
  long fetchFromFile(char* data, std::size_t size);
  long fetchFromPipe(char* data, std::size_t size);
  long fetchFromSocket(char* data, std::size_t size);
  long fetchByte(char* data);
  void append(const char* data, std::size_t size);
  Kind kind();

  int fd_;
  Kind kind_ = Kind::unknown;
  int copy_[2] = {-1, -1};  // the private pipe that a pipe's contents are copied into
  std::string buffer_;      // the line read so far, without its line break
  bool complete_ = false;   // a whole line waits
  bool tooLong_ = false;    // the line waiting is longer than the limit
  bool end_ = false;
};

}  // namespace qvd::platform
