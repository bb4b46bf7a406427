/*
 * Reads a descriptor one line at a time and takes no byte past each line's break off the
 * descriptor, so whatever reads the descriptor next finds the following line intact. Each fetch
 * returns at most one piece of a line. A regular file is read ahead and then seeked back. A pipe
 * is copied with tee before only the line is read, and a socket is peeked. A canonical terminal
 * ends each read at the line, and anything else is read a byte at a time. readBlock gathers pieces
 * in buffer_ until one ends with a line feed (complete_) or the input ends (end_); takeLine or
 * takeRest then hands the line over and resets that state.
 */
#include "Terminal/LineReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvd::platform {

namespace {

// The most taken off the descriptor by one read: the size of a pipe's buffer.
constexpr std::size_t kBlockSize = 65536;

// Waits until `fd` has something to read (or has ended).
void waitForInput(int fd) {
  pollfd descriptor{fd, POLLIN, 0};
  while (::poll(&descriptor, 1, -1) < 0 && errno == EINTR) {
  }
}

// The length of `data` up to and with its first line break, or all of it.
std::size_t lineLength(const char* data, std::size_t size) {
  const void* found = std::memchr(data, '\n', size);
  return found == nullptr ? size
                          : static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
}

// True only for a terminal whose current settings have canonical line editing on; a failed
// tcgetattr counts as false.
bool isCanonicalTerminal(int fd) {
  termios settings{};
  return isatty(fd) != 0 && tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

}  // namespace

LineReader::LineReader(int fd) : fd_(fd) {}

LineReader::~LineReader() {
  for (const int end : copy_) {
    if (end >= 0) ::close(end);
  }
}

// Blocks until a whole line is buffered or input ends. At the end, an unterminated remainder is
// returned once, and nullopt follows when nothing is left.
std::optional<LineReader::Line> LineReader::readLine() {
  while (!complete_ && !end_) readBlock();
  return complete_ ? takeLine() : takeRest();
}

// Reads only while poll reports input at once, so it does not wait for more. It returns true until
// end of input has been seen; after that, takeRest gives the remainder.
bool LineReader::readAvailable() {
  while (!complete_ && !end_ && ready()) readBlock();
  return !end_;
}

bool LineReader::ready() const {
  pollfd descriptor{fd_, POLLIN, 0};
  int count;
  do {
    count = ::poll(&descriptor, 1, 0);
  } while (count < 0 && errno == EINTR);
  return count > 0;
}

// Gives nothing until a line feed has been read. A line over the limit comes with empty text and
// its too-long flag set.
std::optional<LineReader::Line> LineReader::takeLine() {
  if (!complete_) return std::nullopt;
  Line line{std::move(buffer_), tooLong_};
  buffer_.clear();
  complete_ = false;
  tooLong_ = false;
  return line;
}

std::optional<LineReader::Line> LineReader::takeRest() {
  if (complete_) return takeLine();
  // Nothing buffered and no dropped over-long text means the input ended right after a line break.
  if (buffer_.empty() && !tooLong_) return std::nullopt;
  Line line{std::move(buffer_), tooLong_};
  buffer_.clear();
  tooLong_ = false;
  return line;
}

bool LineReader::readBlock() {
  if (end_) return false;
  char block[kBlockSize];
  const long count = fetch(block, sizeof block);
  if (count <= 0) {
    end_ = true;
    return false;
  }
  const auto size = static_cast<std::size_t>(count);
  // Every fetch stops at the first line feed, so only the last byte can be one. It is dropped, and
  // a carriage return before it stays in the text.
  const bool lineEnds = block[size - 1] == '\n';
  append(block, lineEnds ? size - 1 : size);
  complete_ = lineEnds;
  return true;
}

void LineReader::append(const char* data, std::size_t size) {
  if (tooLong_) return;
  // Once the limit would be passed, the text is freed and later pieces of the same line are
  // ignored until the line is taken, so memory stays bounded.
  if (buffer_.size() + size > kMaxLineLength) {
    tooLong_ = true;
    std::string().swap(buffer_);
    return;
  }
  buffer_.append(data, size);
}

// The kind is found once. A regular file counts only if it seeks, and a pipe only if the private
// copy pipe could be made; any other descriptor is read bytewise.
LineReader::Kind LineReader::kind() {
  if (kind_ == Kind::unknown) {
    struct stat status {};
    kind_ = Kind::bytes;
    if (fstat(fd_, &status) == 0) {
      if (S_ISREG(status.st_mode) && lseek(fd_, 0, SEEK_CUR) >= 0) {
        kind_ = Kind::file;
      } else if (S_ISFIFO(status.st_mode) && pipe2(copy_, O_CLOEXEC) == 0) {
        kind_ = Kind::pipe;
      } else if (S_ISSOCK(status.st_mode)) {
        kind_ = Kind::socket;
      } else if (S_ISCHR(status.st_mode) && isatty(fd_) != 0) {
        kind_ = Kind::canonicalTerminal;
      }
    }
  }
  // A terminal's mode may change between two lines.
  if (kind_ == Kind::canonicalTerminal && !isCanonicalTerminal(fd_)) return Kind::bytes;
  return kind_;
}

long LineReader::fetch(char* data, std::size_t size) {
  while (true) {
    long count = 0;
    switch (kind()) {
      case Kind::file:
        count = fetchFromFile(data, size);
        break;
      case Kind::canonicalTerminal:
        // A read in canonical mode ends with the line at the latest.
        count = ::read(fd_, data, size);
        break;
      case Kind::pipe:
        count = fetchFromPipe(data, size);
        break;
      case Kind::socket:
        count = fetchFromSocket(data, size);
        break;
      case Kind::unknown:
      case Kind::bytes:
        count = fetchByte(data);
        break;
    }
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input may have been left non-blocking by another program.
      waitForInput(fd_);
      continue;
    }
    // Any error other than an interrupted or would-block read makes readBlock treat the input as
    // ended.
    return -1;
  }
}

long LineReader::fetchFromFile(char* data, std::size_t size) {
  const ssize_t count = ::read(fd_, data, size);
  if (count <= 0) return count;
  const std::size_t taken = lineLength(data, static_cast<std::size_t>(count));
  // Example: a read of 100 bytes whose first line feed is byte 9 keeps 10 bytes and seeks back 90,
  // leaving them for the next reader.
  const auto unused = static_cast<off_t>(static_cast<std::size_t>(count) - taken);
  if (unused > 0) lseek(fd_, -unused, SEEK_CUR);
  return static_cast<long>(taken);
}

long LineReader::fetchFromPipe(char* data, std::size_t size) {
  // A copy of what the pipe holds, left on it.
  const ssize_t copied = tee(fd_, copy_[1], size, 0);
  if (copied < 0) {
    if (errno == EINVAL) {
      kind_ = Kind::bytes;  // not a pipe tee can copy from after all
      return fetchByte(data);
    }
    return -1;
  }
  if (copied == 0) return 0;
  // The copy is drained completely, so the copy pipe starts empty for the next fetch; a failed or
  // empty read there ends the input.
  std::size_t have = 0;
  while (have < static_cast<std::size_t>(copied)) {
    const ssize_t count = ::read(copy_[0], data + have, static_cast<std::size_t>(copied) - have);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return -1;
    have += static_cast<std::size_t>(count);
  }
  // Then the line, and no more, off the pipe itself.
  const std::size_t taken = lineLength(data, have);
  // A read that stops early returns the part got so far; the rest of the line comes with the next
  // fetch.
  std::size_t done = 0;
  while (done < taken) {
    const ssize_t count = ::read(fd_, data + done, taken - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return done > 0 ? static_cast<long>(done) : count;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<long>(done);
}

long LineReader::fetchFromSocket(char* data, std::size_t size) {
  const ssize_t peeked = ::recv(fd_, data, size, MSG_PEEK);
  if (peeked < 0) {
    if (errno == ENOTSOCK) {
      kind_ = Kind::bytes;
      return fetchByte(data);
    }
    return -1;
  }
  if (peeked == 0) return 0;
  // MSG_PEEK leaves the bytes queued, so only the line's own bytes are then received.
  const std::size_t taken = lineLength(data, static_cast<std::size_t>(peeked));
  std::size_t done = 0;
  while (done < taken) {
    const ssize_t count = ::recv(fd_, data + done, taken - done, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return done > 0 ? static_cast<long>(done) : count;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<long>(done);
}

// A single byte per read can never pass a line break, whatever the descriptor.
long LineReader::fetchByte(char* data) {
  return ::read(fd_, data, 1);
}

}  // namespace qvd::platform
