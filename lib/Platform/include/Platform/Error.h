// The common base of every error of the system, and the platform's own error.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>

namespace qvd::platform {

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

// Every error the system throws derives from Error: the exception family, the
// database layer's error and platform errors. An Error is immutable once made; it
// is thrown by value and held by shared pointer where another error keeps it as
// its cause (share() makes that copy). description() is its text form, the text
// that the log and the support e-mail show.
class Error : public std::exception {
 public:
  Error() = default;
  Error(const Error& other);
  Error& operator=(const Error& other);
  ~Error() override;

  virtual std::string description() const = 0;
  virtual ErrorPtr share() const = 0;

  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

// Helper for the concrete error classes: share() as a copy of the most derived type.
template <class Derived, class Base = Error>
class SharedError : public Base {
 public:
  using Base::Base;
  ErrorPtr share() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* NSXMLParserErrorDomain = "NSXMLParserErrorDomain";

// Codes of file errors in the Cocoa domain, numbered as the platform numbers them.
enum CocoaErrorCode : std::int64_t {
  fileNoSuchFile = 4,
  fileLocking = 255,
  fileReadUnknown = 256,
  fileReadNoPermission = 257,
  fileReadInvalidFileName = 258,
  fileReadCorruptFile = 259,
  fileReadNoSuchFile = 260,
  fileReadUnsupportedScheme = 262,
  fileReadTooLarge = 263,
  fileWriteUnknown = 512,
  fileWriteNoPermission = 513,
  fileWriteInvalidFileName = 514,
  fileWriteFileExists = 516,
  fileWriteOutOfSpace = 640,
  fileWriteVolumeReadOnly = 642,
};

// A failure of the platform: a domain, a code, a localized description, optional
// user information (for example the file's path) and an optional underlying error.
// File operations fail with a Cocoa-domain error whose underlying error is the
// POSIX error (domain NSPOSIXErrorDomain, code errno).
class PlatformError : public SharedError<PlatformError> {
 public:
  PlatformError(std::string domain, std::int64_t code, std::string localizedDescription,
                std::map<std::string, std::string> userInfo = {},
                std::shared_ptr<const PlatformError> underlying = nullptr);

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  const std::map<std::string, std::string>& userInfo() const { return userInfo_; }
  const std::shared_ptr<const PlatformError>& underlyingError() const { return underlying_; }

  // Error Domain=<domain> Code=<code> "<localized description>" UserInfo={...}
  std::string description() const override;

 private:
  std::string domain_;
  std::int64_t code_;
  std::string localizedDescription_;
  std::map<std::string, std::string> userInfo_;
  std::shared_ptr<const PlatformError> underlying_;
};

// The POSIX error for errno value `err`, and a Cocoa file error for a failed
// operation on `path` (macOS path) whose cause is `err`. The one place where errno
// values are mapped to the platform's file error codes.
std::shared_ptr<const PlatformError> posixError(int err);
PlatformError fileError(int err, const std::string& path, bool writing);

}  // namespace qvd::platform
