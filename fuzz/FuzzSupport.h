// Shared pieces of the fuzz harnesses: a check that stops the run with a message,
// and a reader that takes typed arguments from the fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Stops the run (libFuzzer reports it as a crash and keeps the input) when
// `condition` is false.
#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) ::qvd::fuzz::fail(__FILE__, __LINE__, #condition, (what)); \
  } while (false)

namespace qvd::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              const std::string& what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Reads arguments from the front of a fuzz input. Past the end every read gives
// zero or the empty text, so any input is a complete list of arguments.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  bool empty() const { return position_ >= size_; }

  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(data_[position_++]); }

  // A small signed number, -128 to 127 (one byte), for offsets and counts.
  std::int64_t smallNumber() { return static_cast<std::int8_t>(byte()); }

  // A text of at most `limit` bytes, its length given by the byte in front of it.
  std::string text(std::size_t limit = 255) {
    std::size_t length = byte();
    if (length > limit) length = limit;
    if (length > size_ - position_) length = size_ - position_;
    std::string result(data_ + position_, length);
    position_ += length;
    return result;
  }

  // Everything that is left.
  std::string rest() {
    std::string result(data_ + position_, size_ - position_);
    position_ = size_;
    return result;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace qvd::fuzz
