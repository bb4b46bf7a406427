// XML documents with XPath queries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/URL.h"

namespace qvd::platform {

struct XMLDocumentData;
class FileManager;

// One node of a document; keeps its document alive.
class XMLNode {
 public:
  bool isElement() const;
  std::string name() const;
  // The text of an element's attribute; no value when the element lacks it.
  std::optional<std::string> attribute(const std::string& name) const;
  std::string stringValue() const;

 private:
  friend class XMLDocument;
  XMLNode(std::shared_ptr<XMLDocumentData> document, void* node)
      : document_(std::move(document)), node_(node) {}
  std::shared_ptr<XMLDocumentData> document_;
  void* node_;
};

// A well-formed XML 1.0 document, parsed strictly with no network access, no DTD
// loading and no entity substitution: an entity reference reads as written ("&name;"),
// except the five predefined ones and character references. Failures throw
// PlatformError (domain NSXMLParserErrorDomain, libxml2's error code).
class XMLDocument {
 public:
  // Reads the file at a file URL through `fileManager` and parses it.
  static XMLDocument contentsOfURL(const URL& url, FileManager& fileManager);
  static XMLDocument fromData(const std::string& data);

  // The nodes that an XPath 1.0 query selects, in document order.
  std::vector<XMLNode> nodesForXPath(const std::string& query) const;

 private:
  explicit XMLDocument(std::shared_ptr<XMLDocumentData> data) : data_(std::move(data)) {}
  std::shared_ptr<XMLDocumentData> data_;
};

}  // namespace qvd::platform
