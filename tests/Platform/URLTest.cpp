/*
 * Checks how URLComponents builds URLs from a scheme, a path and query items, and how URL makes
 * and edits file URLs. It also checks that URL::fromString accepts only absolute URLs and how
 * percentDecode handles escapes. A local helper splits a URL's query at & and =, then decodes each
 * part. The tests can then compare what was encoded with what a reader of the URL gets back.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/URL.h"

namespace qvd::platform {
namespace {

// The query items of a URL as a mail program reads them.
std::vector<std::pair<std::string, std::string>> queryOf(const URL& url) {
  const std::string& text = url.absoluteString();
  std::vector<std::pair<std::string, std::string>> items;
  const auto question = text.find('?');
  if (question == std::string::npos) return items;
  std::size_t start = question + 1;
  // Using <= lets a query that ends in ? or & still yield one final empty item; for "a?b=1", start
  // is 2, the item is "b=1", start becomes 6 and the loop ends.
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const auto equals = item.find('=');
    // value() throws std::bad_optional_access when a part is not valid percent-encoding, which
    // gtest reports as a failure.
    items.emplace_back(percentDecode(item.substr(0, equals)).value(),
                       percentDecode(item.substr(equals + 1)).value());
    start = end + 1;
  }
  return items;
}

TEST(URLComponents, MailtoQueryItemsRoundTripUnchanged) {
  const std::vector<std::string> bodies = {
      "",
      "Error Domain=NSCocoaErrorDomain Code=513\n  \"You don\xE2\x80\x99t have permission\"\r\n"
      "    inner & more = 100% + done?#",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80 tabs\tand/slashes;:@!$'()*,[]~._-",
  };
  for (const auto& body : bodies) {
    URLComponents components;
    components.scheme = "mailto";
    components.path = "support@quorvale.com";
    components.queryItems = {{"subject", "QV install issues macOS 27.0.1"}, {"body", body}};
    const auto url = components.url();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "mailto");
    EXPECT_EQ(url->path(), "support@quorvale.com");
    const auto items = queryOf(*url);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0],
              (std::pair<std::string, std::string>{"subject", "QV install issues macOS 27.0.1"}));
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>{"body", body}));
    // Every byte must be printable ASCII other than space; where char is signed, bytes of 0x80 and
    // above compare below 0 and fail as well.
    for (const char c : url->absoluteString()) {
      EXPECT_TRUE(c > 0x20 && c < 0x7F) << "unencoded byte " << int(c);
    }
  }
}

TEST(URLComponents, EncodesEverythingOutsideTheUnreservedSet) {
  URLComponents components{"mailto",
                           "support@quorvale.com",
                           {{"subject", "QV install issues macOS 14.4.1"}, {"body", "a\nb"}}};
  // Space becomes %20 and newline becomes %0A, while the unreserved '.' is left as it is.
  EXPECT_EQ(components.url()->absoluteString(),
            "mailto:support@quorvale.com?subject=QV%20install%20issues%20macOS%2014.4.1"
            "&body=a%0Ab");
  // An item with an empty value keeps its '=', while an item whose value is nullopt is written as
  // the bare name.
  components.queryItems = {{"body", ""}, {"flag", std::nullopt}};
  EXPECT_EQ(components.url()->absoluteString(), "mailto:support@quorvale.com?body=&flag");
}

TEST(URLComponents, PartsThatFormNoURL) {
  // The scheme is empty, starts with a digit, contains a space or contains non-ASCII bytes: none
  // of these gives a URL.
  for (const char* scheme : {"", "1mail", "mail to", "m\xC3\xA4il"}) {
    EXPECT_FALSE((URLComponents{scheme, "a@b.c", {}}.url().has_value())) << scheme;
  }
  // A path that begins with // gives no URL, while a scheme containing dots and a hyphen is
  // accepted.
  EXPECT_FALSE((URLComponents{"mailto", "//a@b.c", {}}.url().has_value()));
  EXPECT_EQ((URLComponents{"x-apple.systempreferences", "com.apple.preference.security", {}}
                 .url()
                 ->absoluteString()),
            "x-apple.systempreferences:com.apple.preference.security");
}

TEST(URL, FileURLsCarryMacPaths) {
  const URL url = URL::fileURL("/Library/Application Support/Quorvale/qvdsync.app", true);
  // The directory flag adds a trailing '/' to the string form, but path() leaves it off; the space
  // appears as %20 only in the string form.
  EXPECT_EQ(url.absoluteString(), "file:///Library/Application%20Support/Quorvale/qvdsync.app/");
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.path(), "/Library/Application Support/Quorvale/qvdsync.app");
  EXPECT_EQ(url.appendingPathComponent("Contents").path(),
            "/Library/Application Support/Quorvale/qvdsync.app/Contents");
  EXPECT_EQ(url.deletingLastPathComponent().path(), "/Library/Application Support/Quorvale");

  const URL odd = URL::fileURL("/a/100% sure?#x");
  // %, space, ? and # are escaped in the string form so they are not read as an escape, a query or
  // a fragment; path() returns them decoded.
  EXPECT_EQ(odd.absoluteString(), "file:///a/100%25%20sure%3F%23x");
  EXPECT_EQ(odd.path(), "/a/100% sure?#x");
  EXPECT_EQ(URL::fileURL("/").path(), "/");
  // Appending a component with the directory flag, then a file, then deleting the last component
  // leads back to the folder with no trailing slash.
  EXPECT_EQ(URL::fileURL("/Users/tester/Library/Application Support")
                .appendingPathComponent("com.quorvale.presentations.installer", true)
                .appendingPathComponent("installed")
                .deletingLastPathComponent()
                .path(),
            "/Users/tester/Library/Application Support/com.quorvale.presentations.installer");
}

TEST(URL, ParsesOnlyAbsoluteURLs) {
  EXPECT_EQ(URL::fromString("x-apple.systempreferences:com.apple.preference.security?"
                            "Privacy_FilesAndFolders")
                ->scheme(),
            "x-apple.systempreferences");
  // The scheme is matched regardless of case, and path() decodes %20.
  EXPECT_EQ(URL::fromString("FILE:///tmp/a%20b")->path(), "/tmp/a b");
  EXPECT_TRUE(URL::fromString("FILE:///tmp")->isFileURL());
  // Each text is rejected: it is empty, has no scheme, is a bare path, has an empty scheme, holds
  // a raw space, holds a bad or short escape, or holds a raw non-ASCII byte.
  for (const char* text : {"", "no scheme", "/tmp/file", ":empty", "mailto:a b", "mailto:%zz",
                           "mailto:%4", "mailto:\xC3\xA4"}) {
    EXPECT_FALSE(URL::fromString(text).has_value()) << text;
  }
}

TEST(URL, PercentDecoding) {
  // Hex digits decode in either case, and '+' stays '+' instead of becoming a space.
  EXPECT_EQ(percentDecode("a%20b%0A%e2%82%AC+"), "a b\n\xE2\x82\xAC+");
  EXPECT_EQ(percentDecode(""), "");
  for (const char* text : {"%", "%2", "%zz", "a%g0"}) {
    EXPECT_FALSE(percentDecode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace qvd::platform
