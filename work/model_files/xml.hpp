#pragma once
// The XML layer of model files: safe parsing of untrusted members, serialisation, and the few
// element lookups the readers and the writer make. Elements are libxml2 nodes owned by the
// document they belong to.
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexbay::model_files {

using XmlElement = xmlNode*;

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// libxml2's global set-up, once per process; parse_xml calls it, and a program that reads model
// files on several threads may call it first on its main thread.
void init_xml();

// Parses a member of an untrusted package with libxml2's default size and depth limits, blank
// text kept, no entity substitution, no DTD loading and no network access. A document with a
// document type declaration is refused, as is one that is not well-formed; both raise UserError
// naming `member` (and the line where known). The document's URL is set to `member`.
XmlDocument parse_xml(std::string_view bytes, const std::string& member);

// The root element in UTF-8 after an XML declaration of version 1.0 and encoding UTF-8.
std::string serialize_xml(XmlElement root);

// The member an element was parsed from (the document URL) and its line, 0 when unknown.
std::string member_of(XmlElement element);
long line_of(XmlElement element);

// Element names: `ns` is a namespace URI, empty for an element outside any namespace.
bool has_name(XmlElement element, std::string_view ns, std::string_view local);
// The first direct child element, or nullptr; all direct child elements, in document order.
XmlElement first_child(XmlElement parent, std::string_view ns, std::string_view local);
std::vector<XmlElement> child_elements(XmlElement parent, std::string_view ns, std::string_view local);

// An attribute value outside any namespace, or in namespace `ns`.
std::optional<std::string> attribute(XmlElement element, const char* name);
std::optional<std::string> attribute(XmlElement element, const char* ns, const char* name);

// "{uri}local" for an attribute in a namespace, the bare name otherwise.
std::string attribute_key(const xmlAttr* attr);
std::string attribute_value(const xmlAttr* attr);

// Sets an attribute keyed as attribute_key writes it; a namespace the element cannot see is
// declared on the element itself.
void set_attribute(XmlElement element, std::string_view key, const std::string& value);

}  // namespace wexbay::model_files
