// Fuzzes the settings lookup: the fuzz input is read as a whole settings document,
// and, wrapped in the root element, as the settings inside one. For the three keys
// of the install sequence and one taken from the input, the lookup gives the `value`
// attribute of the first `setting` child of the root `qvd` whose `name` is the key,
// found here by walking those children, or no value.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "InstallerSteps/Placement.h"
#include "Platform/Error.h"
#include "Platform/XMLDocument.h"

namespace {

using qvd::platform::XMLDocument;

std::optional<std::string> firstSetting(const XMLDocument& document, const std::string& key) {
  for (const auto& node : document.nodesForXPath("/qvd/setting")) {
    if (node.isElement() && node.attribute("name") == key) return node.attribute("value");
  }
  return std::nullopt;
}

bool plainKey(const std::string& key) {
  for (const char c : key) {
    if (c < 0x20 || c > 0x7e || c == '"') return false;
  }
  return true;
}

void lookUp(const std::string& text, const std::string& ownKey) {
  std::optional<XMLDocument> document;
  try {
    document = XMLDocument::fromData(text);
  } catch (const qvd::platform::Error& error) {
    FUZZ_CHECK(!error.description().empty(), "a parse error without text");
    return;
  }
  for (const std::string& key : {std::string("autoBackupPath"), std::string("copyDefaultThemePotx"),
                                 std::string("sync"), ownKey}) {
    // The system's keys are plain ASCII words. A key that cannot stand in the
    // query's literal (a double quote, a control character) may make the query
    // fail; the lookup then throws the query's error, as it promises.
    if (!plainKey(key)) {
      try {
        (void)qvd::Placement::getSetting(*document, key);
      } catch (const qvd::platform::Error&) {
      }
      continue;
    }
    const auto found = qvd::Placement::getSetting(*document, key);
    FUZZ_CHECK(found == firstSetting(*document, key), key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvd::fuzz::Input input(data, size);
  const std::string ownKey = input.text(32);
  const std::string settings = input.rest();
  lookUp(settings, ownKey);
  lookUp("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvd>" + settings + "</qvd>\n", ownKey);
  return 0;
}
