/*
 * Gives the platform's errors their text. Error::what renders description() into a cached string.
 * PlatformError prints its domain, code, message, user info and any nested underlying error.
 * fileError maps the errno of a failed file operation onto a file error code and a message naming
 * the path's last component, keeping the full path in user info and a POSIX error, built by
 * posixError, as the underlying error.
 */
#include "Platform/Error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace qvd::platform {

// The cached what_ text is not copied; the next what() call rebuilds it from the copy's own
// description.
Error::Error(const Error&) : std::exception() {}
Error& Error::operator=(const Error&) {
  // Clearing the cache keeps stale text from the previous error from being returned.
  what_.clear();
  return *this;
}
Error::~Error() = default;

const char* Error::what() const noexcept {
  try {
    // The text is rebuilt on every call, so a returned pointer stays valid only until the next
    // what() on the same object.
    what_ = description();
  } catch (...) {
    // Because what() is noexcept, a description that throws falls back to fixed text.
    return "error";
  }
  return what_.c_str();
}

PlatformError::PlatformError(std::string domain, std::int64_t code,
                             std::string localizedDescription,
                             std::map<std::string, std::string> userInfo,
                             std::shared_ptr<const PlatformError> underlying)
    : domain_(std::move(domain)),
      code_(code),
      localizedDescription_(std::move(localizedDescription)),
      userInfo_(std::move(userInfo)),
      underlying_(std::move(underlying)) {}

std::string PlatformError::description() const {
  std::string text = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                     localizedDescription_ + "\"";
  // For example: Error Domain=D Code=2 "msg" UserInfo={NSFilePath=/a/b, NSUnderlyingError=Error
  // Domain=…}; the map prints its keys in sorted order, and the underlying error always comes
  // last.
  if (!userInfo_.empty() || underlying_) {
    text += " UserInfo={";
    bool first = true;
    for (const auto& [key, value] : userInfo_) {
      if (!first) text += ", ";
      text += key + "=" + value;
      first = false;
    }
    if (underlying_) {
      if (!first) text += ", ";
      // This recurses through the whole chain of underlying errors.
      text += "NSUnderlyingError=" + underlying_->description();
    }
    text += "}";
  }
  return text;
}

std::shared_ptr<const PlatformError> posixError(int err) {
  return std::make_shared<const PlatformError>(NSPOSIXErrorDomain, err, std::strerror(err));
}

namespace {

// Strips trailing slashes and keeps the text after the last one: "/a/b/" gives "b", "name" gives
// "name", and "/" gives "".
std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

PlatformError fileError(int err, const std::string& path, bool writing) {
  const std::string name = "\u201c" + lastComponent(path) + "\u201d";
  // Any errno not matched below keeps these unknown codes.
  std::int64_t code = writing ? fileWriteUnknown : fileReadUnknown;
  std::string text;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      code = writing ? fileNoSuchFile : fileReadNoSuchFile;
      text = "The file " + name + " couldn\u2019t be " + (writing ? "saved" : "opened") +
             " because there is no such file.";
      break;
    case EACCES:
    case EPERM:
      code = writing ? fileWriteNoPermission : fileReadNoPermission;
      text = "You don\u2019t have permission to " + std::string(writing ? "save" : "open") +
             " the file " + name + ".";
      break;
    case EEXIST:
    case ENOTEMPTY:
      // The same code is used whether reading or writing.
      code = fileWriteFileExists;
      text = "The file " + name +
             " couldn\u2019t be saved because a file with the same name "
             "already exists.";
      break;
    case ENOSPC:
    case EDQUOT:
      code = fileWriteOutOfSpace;
      text = "The file " + name + " couldn\u2019t be saved because there isn\u2019t enough space.";
      break;
    case EROFS:
      code = fileWriteVolumeReadOnly;
      text = "The file " + name + " couldn\u2019t be saved because the volume is read only.";
      break;
    case ENAMETOOLONG:
      // Either the name itself is longer than a folder holds, or the whole path is
      // longer than the host lets a path be.
      code = writing ? fileWriteInvalidFileName : fileReadInvalidFileName;
      // NAME_MAX is compared with the component's length in bytes.
      if (lastComponent(path).size() > NAME_MAX) {
        text = "The file name " + name + " is invalid because it is too long.";
      } else {
        text = "The file " + name + " couldn\u2019t be " + (writing ? "saved" : "opened") +
               " because its path is too long.";
      }
      break;
    case EISDIR:
    // EISDIR gets the unknown code and the generic message, as any unlisted errno does.
    default:
      text = "The file " + name + " couldn\u2019t be " + (writing ? "saved" : "opened") + ".";
      break;
  }
  return PlatformError(NSCocoaErrorDomain, code, text, {{"NSFilePath", path}}, posixError(err));
}

}  // namespace qvd::platform
