/*
 * Parses a bracketed key line: "[-HKEY_CURRENT_USER\A]" gives the name HKEY_CURRENT_USER\A and the
 * type delete_; without the minus, the type is add.
 */
#include "Registry/RegKey.h"

#include "Helpers/Extensions.h"
#include "Helpers/Regex.h"

namespace qvd {

RegKey::RegKey(const std::string& line) {
  name = Regex::matchAndReplace(line, "^\\s*\\[(.*)\\]\\s*$", "$1");
  type = String::startsWith(name, "-") ? RegType::delete_ : RegType::add;
  name = String::trimStart(name, "-");
}

}  // namespace qvd
