/*
 * Wraps libxml2 for reading, searching, editing and writing the XML members of a package.
 * parse_xml turns bytes into a document and refuses any that carries a DOCTYPE; the lookup helpers
 * then walk the tree by namespace and local name, and serialize_xml writes a tree back as UTF-8.
 * Elements are plain pointers into their document, so they are valid only while it lives.
 * Namespaced attributes are named by keys of the form {uri}name, which attribute_key makes and
 * set_attribute takes apart.
 */
#include "work/model_files/xml.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/errors.hpp"

namespace wexbay::model_files {
namespace {

const char* const MODULE = "model_files";

// Set by the SAX hook below on the thread that parses; a DOCTYPE stops the parser at once, so no
// entity declaration is ever read.
thread_local bool doctype_seen = false;

// Replaces libxml2's own handler for a DOCTYPE. Stopping the parser does not tell the caller why,
// so the flag carries the reason back to parse_xml.
void on_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  doctype_seen = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Errors are read from the context after the parse; nothing is printed.
void on_error(void*, xmlErrorPtr) {}

struct ContextFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// libxml2 ends its messages with a line break, which would otherwise land in the middle of the
// error text.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The static object below starts the library while the program loads. parse_xml calls init_xml as
// well, which covers a parse that runs before this object is built.
struct XmlStartup {
  XmlStartup() { init_xml(); }
} xml_startup;

const char* text_of(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
const xmlChar* xml_text(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

}  // namespace

void init_xml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

XmlDocument parse_xml(std::string_view bytes, const std::string& member) {
  init_xml();
  // The parser takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw UserError(MODULE, "This 3MF's member " + member + " is too large to read; re-export it from your slicer");
  }
  std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) throw std::bad_alloc();
  ctxt->sax->internalSubset = on_internal_subset;
  ctxt->sax->serror = on_error;
  ctxt->sax->warning = nullptr;
  ctxt->sax->error = nullptr;
  // The flag outlives a parse, so one left by an earlier document on this thread has to be
  // cleared.
  doctype_seen = false;
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: entities stay unexpanded and the
  // default limits hold. Blank text is kept so untouched parts are written back unchanged.
  const int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
  // The member name is passed as the document's URL, which is where member_of finds it later.
  XmlDocument doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    member.c_str(), nullptr, options));
  // Tested before the document itself, because a stopped parse may also leave no usable tree and
  // would then be reported as malformed XML.
  if (doctype_seen) {
    throw UserError(MODULE, "This 3MF's member " + member +
                                " carries a document type declaration, which a 3MF never needs; "
                                "re-export it from your slicer");
  }
  if (!doc || !xmlDocGetRootElement(doc.get())) {
    std::string detail;
    if (const xmlError* error = xmlCtxtGetLastError(ctxt.get()); error && error->message) {
      detail = " (";
      if (error->line > 0) detail += "line " + std::to_string(error->line) + ": ";
      detail += trimmed(error->message) + ")";
    }
    throw UserError(MODULE, "This 3MF's member " + member + " is not well-formed XML" + detail +
                                "; re-export it from your slicer");
  }
  return doc;
}

std::string serialize_xml(XmlElement root) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
  if (!buffer) throw std::bad_alloc();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (!save) throw std::bad_alloc();
  // Writes the root element and what is below it; comments or processing instructions beside the
  // root are not included. The declaration is left out by option and added by hand below.
  const long written = xmlSaveTree(save, root);
  // Closing flushes the output into the buffer, so the content may be read only after this.
  xmlSaveClose(save);
  if (written < 0) throw Error(MODULE, "An XML member could not be written.");
  std::string out = "<?xml version='1.0' encoding='UTF-8'?>\n";
  out.append(text_of(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
  return out;
}

std::string member_of(XmlElement element) {
  if (element && element->doc && element->doc->URL) return text_of(element->doc->URL);
  return {};
}

long line_of(XmlElement element) { return element ? xmlGetLineNo(element) : 0; }

bool has_name(XmlElement element, std::string_view ns, std::string_view local) {
  if (!element || element->type != XML_ELEMENT_NODE || !element->name) return false;
  if (local != text_of(element->name)) return false;
  // An empty ns asks for an element outside every namespace; one whose namespace has an empty URI
  // counts as that too.
  if (ns.empty()) return element->ns == nullptr || element->ns->href == nullptr || !*element->ns->href;
  return element->ns && element->ns->href && ns == text_of(element->ns->href);
}

XmlElement first_child(XmlElement parent, std::string_view ns, std::string_view local) {
  if (!parent) return nullptr;
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (has_name(child, ns, local)) return child;
  }
  return nullptr;
}

std::vector<XmlElement> child_elements(XmlElement parent, std::string_view ns, std::string_view local) {
  std::vector<XmlElement> out;
  if (!parent) return out;
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (has_name(child, ns, local)) out.push_back(child);
  }
  return out;
}

// An empty attribute gives an empty string and a missing one gives nullopt, so callers can tell
// them apart.
std::optional<std::string> attribute(XmlElement element, const char* name) {
  if (!element) return std::nullopt;
  // Only an attribute outside every namespace, as a plain attribute name means in XML.
  for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
    if (attr->ns == nullptr && std::strcmp(text_of(attr->name), name) == 0) return attribute_value(attr);
  }
  return std::nullopt;
}

std::optional<std::string> attribute(XmlElement element, const char* ns, const char* name) {
  if (!element) return std::nullopt;
  for (xmlAttr* attr = element->properties; attr; attr = attr->next) {
    if (attr->ns && attr->ns->href && std::strcmp(text_of(attr->ns->href), ns) == 0 &&
        std::strcmp(text_of(attr->name), name) == 0) {
      return attribute_value(attr);
    }
  }
  return std::nullopt;
}

std::string attribute_key(const xmlAttr* attr) {
  if (attr->ns && attr->ns->href) {
    return std::string("{") + text_of(attr->ns->href) + "}" + text_of(attr->name);
  }
  return text_of(attr->name);
}

std::string attribute_value(const xmlAttr* attr) {
  // The common case of a single text child needs no allocation by libxml2.
  const xmlNode* child = attr->children;
  if (child && !child->next && child->type == XML_TEXT_NODE && child->content) return text_of(child->content);
  // Reached for an empty value, or one split over several text and entity nodes, which are joined
  // with the entities replaced. The result is allocated by libxml2 and must be released with
  // xmlFree.
  xmlChar* value = xmlNodeListGetString(attr->doc, attr->children, 1);
  std::string out = value ? text_of(value) : "";
  xmlFree(value);
  return out;
}

// Sets or replaces one attribute. A key such as {uri}x is split at the first closing brace into
// namespace and local name; a key without that form is used whole as a plain name.
void set_attribute(XmlElement element, std::string_view key, const std::string& value) {
  if (key.size() > 1 && key.front() == '{') {
    const std::size_t close = key.find('}');
    if (close != std::string_view::npos) {
      const std::string uri(key.substr(1, close - 1));
      const std::string local(key.substr(close + 1));
      xmlNs* ns = xmlSearchNsByHref(element->doc, element, xml_text(uri.c_str()));
      if (!ns || !ns->prefix) {
        // A default namespace cannot hold attributes: declare a prefix on the element.
        std::string prefix = "ns0";
        // Tries ns0, ns1, ns2 and so on until one is not bound at this element, so no prefix in
        // scope is redefined. If ns0 and ns1 are taken, the result is ns2.
        for (int k = 1; xmlSearchNs(element->doc, element, xml_text(prefix.c_str())); ++k) {
          prefix = "ns" + std::to_string(k);
        }
        ns = xmlNewNs(element, xml_text(uri.c_str()), xml_text(prefix.c_str()));
      }
      if (!xmlSetNsProp(element, ns, xml_text(local.c_str()), xml_text(value.c_str()))) throw std::bad_alloc();
      return;
    }
  }
  // A string_view need not end in a zero byte, which libxml2 relies on, so the key is copied.
  const std::string name(key);
  if (!xmlSetNsProp(element, nullptr, xml_text(name.c_str()), xml_text(value.c_str()))) throw std::bad_alloc();
}

}  // namespace wexbay::model_files
