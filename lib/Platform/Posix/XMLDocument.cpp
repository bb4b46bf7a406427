// XML documents on libxml2: strict XML 1.0, no network, no DTD loading, no entity
// substitution, no XInclude. A document is immutable once parsed; its nodes share it.
// libxml2 is initialised once; documents may be used from one thread at a time.
#include "Platform/XMLDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/FileManager.h"

namespace qvd::platform {

// Owns the parsed libxml2 tree. The document and every node it hands out share it, so xmlFreeDoc
// runs once, when the last of them goes; copying is deleted for that reason.
struct XMLDocumentData {
  explicit XMLDocumentData(xmlDocPtr parsed) : document(parsed) {}
  ~XMLDocumentData() { xmlFreeDoc(document); }
  XMLDocumentData(const XMLDocumentData&) = delete;
  XMLDocumentData& operator=(const XMLDocumentData&) = delete;

  xmlDocPtr document;
};

namespace {

// Only network access is switched off. The flags that would load a DTD, substitute entities or
// process XInclude stay unset, so entity references stay reference nodes, which appendText writes
// back as "&name;".
constexpr int kParseOptions = XML_PARSE_NONET;  // and nothing that loads or substitutes

// xmlInitParser runs once, even when several threads parse for the first time together.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

const char* text(const xmlChar* value) {
  return value == nullptr ? "" : reinterpret_cast<const char*>(value);
}

// The first error that libxml2 reports, in place of its console output.
struct ErrorCapture {
  int code = 0;
  int line = 0;
  std::string message;

  // Keeps only the first error of level error or fatal, ignoring warnings, and trims the newlines
  // and spaces that end libxml2's messages.
  void take(const xmlError* error) {
    if (code != 0 || error == nullptr || error->level < XML_ERR_ERROR) return;
    code = error->code;
    line = error->line;
    message = text(reinterpret_cast<const xmlChar*>(error->message));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
  }
};

// Reaches the capture through the parser's _private, which fromData sets before reading.
void captureParserError(void* context, xmlErrorPtr error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  static_cast<ErrorCapture*>(parser->_private)->take(error);
}

void captureXPathError(void* capture, xmlErrorPtr error) {
  static_cast<ErrorCapture*>(capture)->take(error);
}

PlatformError parseError(const ErrorCapture& capture) {
  const int code = capture.code != 0 ? capture.code : XML_ERR_INTERNAL_ERROR;
  const std::string message =
      capture.message.empty() ? "The document could not be parsed" : capture.message;
  std::map<std::string, std::string> userInfo = {{"NSXMLParserErrorMessage", message}};
  std::string description = message;
  if (capture.line > 0) {
    userInfo["NSXMLParserErrorLineNumber"] = std::to_string(capture.line);
    description = "Line " + std::to_string(capture.line) + ": " + message;
  }
  return PlatformError(NSXMLParserErrorDomain, code, description, std::move(userInfo));
}

// The text of a node list; an entity reference stays as written ("&name;").
void appendText(xmlNodePtr node, std::string& out) {
  // Walks the siblings and, for elements, their children, in document order; comments and
  // processing instructions add nothing. "<a>x<b>y</b>&e;</a>" gives "xy&e;".
  for (; node != nullptr; node = node->next) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        out += text(node->content);
        break;
      case XML_ENTITY_REF_NODE:
        out += std::string("&") + text(node->name) + ";";
        break;
      case XML_ELEMENT_NODE:
        appendText(node->children, out);
        break;
      default:
        break;
    }
  }
}

// Uses the prefix as written in the document, as in "xlink:href"; a default namespace, which has
// no prefix, gives the bare name.
std::string qualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string result = text(name);
  if (ns != nullptr && ns->prefix != nullptr) result = std::string(text(ns->prefix)) + ":" + result;
  return result;
}

}  // namespace

bool XMLNode::isElement() const {
  return static_cast<xmlNodePtr>(node_)->type == XML_ELEMENT_NODE;
}

// Element and attribute names are qualified, a processing instruction gives its target, and any
// other node gives an empty name.
std::string XMLNode::name() const {
  const auto* node = static_cast<xmlNodePtr>(node_);
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return qualifiedName(node->name, node->ns);
    case XML_PI_NODE:
      return text(node->name);
    default:
      return {};
  }
}

// Compares against the prefixed name, so "href" does not find "xlink:href". The first match wins,
// and a node that is not an element has no attributes.
std::optional<std::string> XMLNode::attribute(const std::string& name) const {
  const auto* node = static_cast<xmlNodePtr>(node_);
  if (node->type != XML_ELEMENT_NODE) return std::nullopt;
  // Only attributes written in the document; defaults of a DTD are not applied.
  for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    if (qualifiedName(attribute->name, attribute->ns) == name) {
      std::string value;
      appendText(attribute->children, value);
      return value;
    }
  }
  return std::nullopt;
}

// Elements, attributes and the document give their descendant text. Text, comment and other nodes
// give their own content, or "" when there is none.
std::string XMLNode::stringValue() const {
  const auto* node = static_cast<xmlNodePtr>(node_);
  std::string value;
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
      appendText(node->children, value);
      break;
    case XML_ENTITY_REF_NODE:
      value = std::string("&") + text(node->name) + ";";
      break;
    default:
      value = text(node->content);
      break;
  }
  return value;
}

// Only file URLs are read. Errors from reading the file pass through unchanged; parse errors are
// thrown again with the same domain, code and text, plus NSFilePath.
XMLDocument XMLDocument::contentsOfURL(const URL& url, FileManager& fileManager) {
  if (!url.isFileURL()) {
    throw PlatformError(NSCocoaErrorDomain, fileReadUnsupportedScheme,
                        "The URL \u201c" + url.absoluteString() + "\u201d is not a file URL.",
                        {{"NSURL", url.absoluteString()}});
  }
  const std::string path = url.path();
  const std::string data = fileManager.contentsOfFile(path);
  try {
    return fromData(data);
  } catch (const PlatformError& error) {
    auto userInfo = error.userInfo();
    userInfo["NSFilePath"] = path;
    throw PlatformError(error.domain(), error.code(), error.localizedDescription(),
                        std::move(userInfo), error.underlyingError());
  }
}

XMLDocument XMLDocument::fromData(const std::string& data) {
  initialiseLibrary();
  ErrorCapture capture;
  // xmlCtxtReadMemory takes an int length, hence the INT_MAX limit; empty input is refused before
  // libxml2 sees it.
  if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX)) {
    capture.code = data.empty() ? XML_ERR_DOCUMENT_EMPTY : XML_ERR_INTERNAL_ERROR;
    capture.message = data.empty() ? "Document is empty" : "Document is too large";
    throw parseError(capture);
  }
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> parser(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
  if (!parser) throw parseError(capture);
  // Both are set before the read, so every error of this parse reaches `capture`, which outlives
  // the parser.
  parser->_private = &capture;
  parser->sax->serror = captureParserError;
  xmlDocPtr document = xmlCtxtReadMemory(parser.get(), data.data(), static_cast<int>(data.size()),
                                         nullptr, nullptr, kParseOptions);
  // A tree returned for input that is not well-formed is still refused and freed.
  if (document == nullptr || parser->wellFormed == 0) {
    xmlFreeDoc(document);
    throw parseError(capture);
  }
  return XMLDocument(std::make_shared<XMLDocumentData>(document));
}

std::vector<XMLNode> XMLDocument::nodesForXPath(const std::string& query) const {
  ErrorCapture capture;
  // A NUL would cut the query short at c_str(), so such a query is refused rather than run
  // shortened.
  if (query.find('\0') != std::string::npos) {
    capture.code = XML_XPATH_EXPR_ERROR;
    capture.message = "Invalid expression";
  }
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(
      xmlXPathNewContext(data_->document), xmlXPathFreeContext);
  // capture.code stays 0 here when only the context could not be made.
  if (!context || capture.code != 0) {
    throw PlatformError(NSXMLParserErrorDomain, capture.code, "Invalid XPath query",
                        {{"NSXMLParserErrorMessage", capture.message}});
  }
  // Routes XPath errors into `capture` for the message thrown below.
  context->userData = &capture;
  context->error = captureXPathError;
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context.get()),
      xmlXPathFreeObject);
  // Expressions that give a number, string or boolean, such as "count(//a)", are refused like
  // invalid ones.
  if (!result || result->type != XPATH_NODESET) {
    const std::string message = !result ? capture.message : "The query does not select nodes";
    throw PlatformError(NSXMLParserErrorDomain, capture.code,
                        "Invalid XPath query \u201c" + query + "\u201d: " + message,
                        {{"NSXMLParserErrorMessage", message}});
  }
  std::vector<XMLNode> nodes;
  xmlNodeSetPtr set = result->nodesetval;
  if (set == nullptr) return nodes;
  // Sorts the nodes into document order.
  xmlXPathNodeSetSort(set);
  for (int i = 0; i < set->nodeNr; ++i) {
    // Namespace nodes are copies owned by the result; they are not handed out.
    if (set->nodeTab[i]->type == XML_NAMESPACE_DECL) continue;
    // Each node keeps data_, so the document outlives the vector even after the XMLDocument is
    // gone.
    nodes.push_back(XMLNode(data_, set->nodeTab[i]));
  }
  return nodes;
}

}  // namespace qvd::platform
