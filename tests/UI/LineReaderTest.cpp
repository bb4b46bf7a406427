// The line reader on every kind of descriptor standard input can be: it takes one line
// and nothing after it, keeps at most a bounded line, and reads in blocks where the
// descriptor allows.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Terminal/LineReader.h"

namespace qvd::platform {
namespace {

// One end to read from, and a way to put text on it and to end it.
class Source {
 public:
  virtual ~Source() = default;
  virtual int readEnd() const = 0;
  virtual void put(const std::string& text) = 0;
  virtual void end() = 0;

  // What is left on the read end, without waiting for more.
  std::string unread() const {
    std::string text;
    char byte;
    while (true) {
      pollfd ready{readEnd(), POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0 || read(readEnd(), &byte, 1) != 1) return text;
      text += byte;
    }
  }
};

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(count, 0);
    done += static_cast<std::size_t>(count);
  }
}

// The reading end of a pipe, or one end of a pair of connected stream sockets; the test
// writes into the other.
class ConnectedSource : public Source {
 public:
  enum class Kind { pipe, socket };
  explicit ConnectedSource(Kind kind) {
    EXPECT_EQ(kind == Kind::pipe ? pipe(fds_) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  ~ConnectedSource() override {
    end();
    close(fds_[0]);
  }
  int readEnd() const override { return fds_[0]; }
  void put(const std::string& text) override { writeAll(fds_[1], text); }
  void end() override {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int writeEnd() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

// A regular file: the text is written first, then read from the start.
class FileSource : public Source {
 public:
  FileSource() : file_(std::tmpfile()) {}
  ~FileSource() override { std::fclose(file_); }
  int readEnd() const override { return fileno(file_); }
  void put(const std::string& text) override {
    const off_t at = lseek(readEnd(), 0, SEEK_CUR);
    ASSERT_EQ(pwrite(readEnd(), text.data(), text.size(), size_),
              static_cast<ssize_t>(text.size()));
    size_ += static_cast<off_t>(text.size());
    lseek(readEnd(), at, SEEK_SET);
  }
  void end() override {}

 private:
  std::FILE* file_;
  off_t size_ = 0;
};

// A terminal, canonical (a line at a time, as a shell leaves it) or raw.
class TerminalSource : public Source {
 public:
  explicit TerminalSource(bool canonical) {
    EXPECT_EQ(openpty(&controller_, &terminal_, nullptr, nullptr, nullptr), 0);
    termios settings{};
    tcgetattr(terminal_, &settings);
    if (canonical) {
      settings.c_lflag |= ICANON;
    } else {
      cfmakeraw(&settings);
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(terminal_, TCSANOW, &settings);
  }
  ~TerminalSource() override {
    close(terminal_);
    if (controller_ >= 0) close(controller_);
  }
  int readEnd() const override { return terminal_; }
  void put(const std::string& text) override { writeAll(controller_, text); }
  void end() override {
    if (controller_ >= 0) close(controller_);
    controller_ = -1;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// Puts a text on a source beside the reader (a pipe holds only so much), or before it
// for a file, whose reader would otherwise meet its end early.
class Writer {
 public:
  Writer(Source& source, std::string text) {
    if (dynamic_cast<FileSource*>(&source) != nullptr) {
      source.put(text);
    } else {
      thread_ = std::thread([&source, text = std::move(text)] { source.put(text); });
    }
  }
  ~Writer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Source>()> make;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"pipe", [] { return std::make_unique<ConnectedSource>(ConnectedSource::Kind::pipe); }},
      {"socket", [] { return std::make_unique<ConnectedSource>(ConnectedSource::Kind::socket); }},
      {"file", [] { return std::make_unique<FileSource>(); }},
      {"canonical terminal", [] { return std::make_unique<TerminalSource>(true); }},
      {"raw terminal", [] { return std::make_unique<TerminalSource>(false); }},
  };
  return all;
}

std::string textOf(const std::optional<LineReader::Line>& line) {
  if (!line) return "(end)";
  return line->tooLong ? "(too long)" : line->text;
}

TEST(LineReaderTest, TakesOneLineAndLeavesTheRestOnTheDescriptor) {
  for (const auto& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const auto source = kind.make();
    source->put("first answer\nsecond\nthird\n");
    {
      LineReader reader(source->readEnd());
      EXPECT_EQ(textOf(reader.readLine()), "first answer");
    }
    // A reader that comes after it (a relaunched installer) finds the next line.
    {
      LineReader reader(source->readEnd());
      EXPECT_EQ(textOf(reader.readLine()), "second");
    }
    EXPECT_EQ(source->unread(), "third\n");
  }
}

TEST(LineReaderTest, LinesInOrderThenTheLastWithoutALineBreakThenTheEnd) {
  for (const auto& kind : kinds()) {
    if (std::string(kind.name).find("terminal") != std::string::npos) continue;  // no end
    SCOPED_TRACE(kind.name);
    const auto source = kind.make();
    source->put("one\n\n  two \r\nlast");
    source->end();
    LineReader reader(source->readEnd());
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(textOf(reader.readLine()));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "  two \r", "last", "(end)", "(end)"}));
    EXPECT_TRUE(reader.atEnd());
  }
}

TEST(LineReaderTest, AnOverlongLineIsReadAwayAndTheNextOneIsWhole) {
  const std::string longest(LineReader::kMaxLineLength, 'a');
  for (const auto& kind : kinds()) {
    if (std::string(kind.name) == "canonical terminal") continue;  // the terminal's own limit
    SCOPED_TRACE(kind.name);
    const auto source = kind.make();
    Writer writer(*source,
                  longest + "\n" + longest + "b\n" + std::string(200000, 'c') + "\nnext\nrest\n");
    LineReader reader(source->readEnd());
    EXPECT_EQ(textOf(reader.readLine()), longest);
    EXPECT_EQ(textOf(reader.readLine()), "(too long)");
    EXPECT_EQ(textOf(reader.readLine()), "(too long)");
    EXPECT_EQ(textOf(reader.readLine()), "next");
    writer.join();
    EXPECT_EQ(source->unread(), "rest\n");
  }
}

TEST(LineReaderTest, ReadingWhatIsThereNeitherWaitsNorTakesMoreThanALine) {
  for (const auto& kind : kinds()) {
    if (std::string(kind.name) == "file") continue;  // a file has all of its text at once
    SCOPED_TRACE(kind.name);
    const auto source = kind.make();
    LineReader reader(source->readEnd());
    EXPECT_TRUE(reader.readAvailable());  // nothing there: returns at once
    EXPECT_FALSE(reader.hasPendingLine());
    source->put("can");
    EXPECT_TRUE(reader.readAvailable());
    EXPECT_FALSE(reader.hasPendingLine());
    source->put("cel\nhelp\n");
    EXPECT_TRUE(reader.readAvailable());
    ASSERT_TRUE(reader.hasPendingLine());
    EXPECT_EQ(textOf(reader.takeLine()), "cancel");
    EXPECT_FALSE(reader.hasPendingLine());
    EXPECT_EQ(source->unread(), "help\n");
  }
}

// The read system calls this process has made so far.
long readCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string name; io >> name;) {
    long value = 0;
    io >> value;
    if (name == "syscr:") return value;
  }
  return -1;
}

TEST(LineReaderTest, ALongLineIsReadInBlocks) {
  // Byte by byte, 4 MiB would take four million reads.
  const std::size_t size = 4 << 20;
  for (const auto& kind : kinds()) {
    const std::string name = kind.name;
    if (name != "pipe" && name != "file") continue;
    SCOPED_TRACE(name);
    const auto source = kind.make();
    Writer writer(*source, std::string(size, 'x') + "\nafter\n");
    LineReader reader(source->readEnd());
    const long before = readCalls();
    ASSERT_GE(before, 0);
    EXPECT_EQ(textOf(reader.readLine()), "(too long)");
    const long reads = readCalls() - before;
    writer.join();
    EXPECT_LT(reads, 4096) << reads << " reads for " << size << " bytes";
    EXPECT_EQ(textOf(reader.readLine()), "after");
  }
}

TEST(LineReaderTest, AStreamWithoutLineBreaksTakesBoundedMemory) {
  // Kept whole, 256 MiB would raise the peak by that much.
  const std::size_t size = 256 << 20;
  ConnectedSource source(ConnectedSource::Kind::pipe);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::thread writer([&] {
    const std::string chunk(1 << 20, 'x');
    for (std::size_t written = 0; written < size; written += chunk.size()) {
      writeAll(source.writeEnd(), chunk);
    }
    source.end();
  });
  LineReader reader(source.readEnd());
  EXPECT_EQ(textOf(reader.readLine()), "(too long)");
  EXPECT_EQ(textOf(reader.readLine()), "(end)");
  writer.join();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L << 10) << "KiB more at the peak";
}

}  // namespace
}  // namespace qvd::platform
