/*
 * Tests XMLDocument on parsing data, selecting nodes with XPath, and refusing data that is not
 * well-formed XML. Entities must stay unexpanded and unloaded, and file URLs are read through a
 * file manager. Parse and query failures are PlatformErrors in NSXMLParserErrorDomain, while a
 * missing file gives a Cocoa file error. The settings are setting elements, and a helper collects
 * their value attributes in document order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Doubles/FaultyFileManager.h"
#include "Platform/Error.h"
#include "Platform/URL.h"
#include "Platform/XMLDocument.h"
#include "Sandbox/Sandbox.h"

namespace qvd::platform {
namespace {

std::vector<std::string> values(const XMLDocument& document, const std::string& query) {
  std::vector<std::string> found;
  for (const auto& node : document.nodesForXPath(query)) {
    found.push_back(node.attribute("value").value_or("<none>"));
  }
  return found;
}

TEST(XMLDocument, SettingsAreFoundInDocumentOrder) {
  const auto document = XMLDocument::fromData(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- settings -->\n"
      "<qvd>\n"
      "  <setting name=\"sync\" value=\"1\"/>\n"
      "  <group><setting name=\"sync\" value=\"nested\"/></group>\n"
      "  <setting name=\"sync\" value=\"second\"/>\n"
      "  <setting name=\"autoBackupPath\" value=\"~/Documents/Quorvale \xC3\xA4&amp;&lt;\"/>\n"
      "  <setting name=\"empty\" value=\"\"/>\n"
      "  <setting name=\"novalue\">text</setting>\n"
      "</qvd>\n");
  // The child path skips the setting nested in group; the // query below finds it too, between the
  // other two in document order.
  EXPECT_EQ(values(document, "/qvd/setting[@name=\"sync\"]"),
            (std::vector<std::string>{"1", "second"}));
  EXPECT_EQ(values(document, "//setting[@name='sync']"),
            (std::vector<std::string>{"1", "nested", "second"}));
  // &amp; and &lt; are decoded in attribute values, and non-ASCII bytes pass through unchanged.
  EXPECT_EQ(values(document, "/qvd/setting[@name=\"autoBackupPath\"]"),
            std::vector<std::string>{"~/Documents/Quorvale \xC3\xA4&<"});
  EXPECT_EQ(values(document, "/qvd/setting[@name=\"empty\"]"), std::vector<std::string>{""});
  const auto novalue = document.nodesForXPath("/qvd/setting[@name=\"novalue\"]");
  ASSERT_EQ(novalue.size(), 1u);
  EXPECT_TRUE(novalue[0].isElement());
  EXPECT_EQ(novalue[0].name(), "setting");
  EXPECT_EQ(novalue[0].attribute("value"), std::nullopt);
  EXPECT_EQ(novalue[0].stringValue(), "text");
  // Attribute comparison is case-sensitive.
  EXPECT_TRUE(document.nodesForXPath("/qvd/setting[@name=\"SYNC\"]").empty());

  // XPath positions start at 1, so setting[1] is the first setting child; an attribute node is not
  // an element, and its string value is the attribute's text.
  const auto attributes = document.nodesForXPath("/qvd/setting[1]/@value");
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_FALSE(attributes[0].isElement());
  EXPECT_EQ(attributes[0].stringValue(), "1");
}

TEST(XMLDocument, RejectsWhatIsNotWellFormed) {
  // Each entry breaks well-formedness: nothing or only whitespace, an unclosed or mismatched
  // element, two roots, a repeated attribute, an unquoted value, an undefined entity, a control
  // character, stray bytes, or text with no element.
  const char* documents[] = {
      "",
      "   ",
      "<qvd>",
      "<qvd><setting name=\"a\" value=\"1\"></qvd>",
      "<qvd/><qvd/>",
      "<qvd><setting name=\"a\" name=\"b\"/></qvd>",
      "<qvd><setting name=a/></qvd>",
      "<qvd>&undefined;</qvd>",
      "<qvd>\x01</qvd>",
      "<qvd>\xFF\xFE</qvd>",
      "plain text",
  };
  for (const char* data : documents) {
    try {
      XMLDocument::fromData(data);
      ADD_FAILURE() << "accepted: " << data;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.domain(), NSXMLParserErrorDomain) << data;
      EXPECT_NE(error.code(), 0) << data;
      EXPECT_FALSE(error.localizedDescription().empty()) << data;
    }
  }
}

TEST(XMLDocument, EntitiesAreNeitherSubstitutedNorLoaded) {
  sandbox::Sandbox sandbox;
  sandbox.writeFile("/secret.txt", "SECRET");
  sandbox.writeFile("/defaults.dtd",
                    "<!ATTLIST setting value CDATA \"from-dtd\">\n<!ENTITY ext \"EXTERNAL\">\n");
  const std::string secret = "file://" + sandbox.host("/secret.txt");
  const std::string dtd = "file://" + sandbox.host("/defaults.dtd");

  // The expected values keep &word; literally, in the attribute as well as in the text, so an
  // internal entity is not replaced.
  const auto internal = XMLDocument::fromData(
      "<!DOCTYPE qvd [<!ENTITY word \"expanded\">]>\n"
      "<qvd><setting name=\"a\" value=\"x&word;y\">&word;</setting></qvd>");
  const auto nodes = internal.nodesForXPath("/qvd/setting");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].attribute("value"), "x&word;y");
  EXPECT_EQ(nodes[0].stringValue(), "&word;");

  // An external entity naming the secret file; whatever the text ends up holding, it must not hold
  // that file's contents.
  const auto external = XMLDocument::fromData("<!DOCTYPE qvd [<!ENTITY file SYSTEM \"" + secret +
                                              "\">]>\n"
                                              "<qvd><setting name=\"a\">&file;</setting></qvd>");
  EXPECT_EQ(external.nodesForXPath("/qvd/setting")[0].stringValue().find("SECRET"),
            std::string::npos);

  // The external DTD would default value to from-dtd; the missing attribute shows the DTD was not
  // loaded.
  const auto withDtd = XMLDocument::fromData("<!DOCTYPE qvd SYSTEM \"" + dtd +
                                             "\">\n<qvd><setting name=\"a\"/></qvd>");
  EXPECT_EQ(withDtd.nodesForXPath("/qvd/setting")[0].attribute("value"), std::nullopt);
}

TEST(XMLDocument, NestedEntitiesDoNotBlowUp) {
  // Each of nine levels holds ten references to the level below, so l9 would expand to 10^9 copies
  // of "lol", about 3 GB.
  std::string dtd = "<!DOCTYPE qvd [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    dtd += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) dtd += "&l" + std::to_string(level - 1) + ";";
    dtd += "\">";
  }
  dtd += "]>";
  // Either outcome passes, parsing without expanding or a PlatformError; only another exception, a
  // crash or running out of memory fails the test.
  try {
    const auto document =
        XMLDocument::fromData(dtd + "<qvd><setting name=\"&l9;\" value=\"&l9;\"/></qvd>");
    const auto nodes = document.nodesForXPath("/qvd/setting[@name = 'x']");
    EXPECT_TRUE(nodes.empty());
  } catch (const PlatformError&) {
    // Refusing the document is as good.
  }
}

TEST(XMLDocument, QueriesThatSelectNoNodesOrAreInvalidFail) {
  const auto document = XMLDocument::fromData("<qvd><setting name=\"a\"/></qvd>");
  // An unclosed predicate, an expression that yields a number instead of nodes, an empty query and
  // malformed syntax must each throw.
  for (const char* query : {"/qvd/setting[", "count(/qvd/setting)", "", "@@"}) {
    try {
      document.nodesForXPath(query);
      ADD_FAILURE() << "accepted: " << query;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.domain(), NSXMLParserErrorDomain) << query;
    }
  }
}

TEST(XMLDocument, ReadsAFileURLThroughTheFileManager) {
  sandbox::Sandbox sandbox;
  // Program.xml under kAddInFolder is read before anything is written to it, so the sandbox must
  // already hold it with sync set to 1.
  const std::string program = std::string(sandbox::Sandbox::kAddInFolder) + "/Program";
  doubles::FaultyFileManager files;
  const auto document = XMLDocument::contentsOfURL(URL::fileURL(program + "/Program.xml"), files);
  EXPECT_EQ(values(document, "/qvd/setting[@name=\"sync\"]"), std::vector<std::string>{"1"});
  // Exactly one contentsOfFile call is recorded, for the file's macOS path.
  EXPECT_EQ(files.callsOf(doubles::FileOperation::contentsOfFile),
            (std::vector<doubles::FileCall>{
                {doubles::FileOperation::contentsOfFile, program + "/Program.xml", ""}}));

  try {
    XMLDocument::contentsOfURL(URL::fileURL(program + "/Missing.xml"), files);
    ADD_FAILURE() << "a missing file was read";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), fileReadNoSuchFile);
    // The error names the path that was asked for.
    EXPECT_EQ(error.userInfo().at("NSFilePath"), program + "/Missing.xml");
  }

  // Overwrites the file with unclosed elements, so the same read now fails while parsing.
  sandbox.writeFile(program + "/Program.xml", "<qvd>\n<setting name=\"sync\" value=\"1\">\n");
  try {
    XMLDocument::contentsOfURL(URL::fileURL(program + "/Program.xml"), files);
    ADD_FAILURE() << "a malformed file was read";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.domain(), NSXMLParserErrorDomain);
    // A parse error from a file still carries the file's path, and its description mentions a
    // line.
    EXPECT_EQ(error.userInfo().at("NSFilePath"), program + "/Program.xml");
    EXPECT_NE(error.description().find("Line "), std::string::npos) << error.description();
  }
}

}  // namespace
}  // namespace qvd::platform
