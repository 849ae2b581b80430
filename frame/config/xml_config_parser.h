// Reads an XML configuration file (or text) with TinyXML-2 and answers
// lookups by slash-separated paths below the document's root element: the
// path a/b/c is the first child a of the start element, then its first child
// b, then its first child c. The start element is the one given, or the root
// when none is given; the root's own name is not part of a path.
//
// Elements are handed out as opaque handles into the parser's document,
// valid until the parser is destroyed or parses again (a new parse forgets
// the old root before it starts, so lookups never reach the old document).
// Lookups never fail loudly: a missing element, attribute or child gives
// null, "", an empty vector or an empty map; a null path or element gives the
// same empty results.
//
// One thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLVisitor;
}  // namespace tinyxml2

namespace vadro::config {

// Hands the visitor to each child node of ele in document order (through the
// child's own Accept), stopping at the first that returns false; ele itself
// is not visited, so a printer prints the content without ele's tags.
void inner_accept(const tinyxml2::XMLElement* ele, tinyxml2::XMLVisitor* visitor);

class xml_config_parser {
 public:
  using element = void*;
  // get_parameters: whole elements instead of their inner XML.
  enum { RETURN_KEY = 1 };

  xml_config_parser();
  ~xml_config_parser();
  xml_config_parser(const xml_config_parser&) = delete;
  xml_config_parser& operator=(const xml_config_parser&) = delete;

  // 0, or -1 with the error text set: "XMLDocument error id=<n> <name>
  // str1=<library text>", or "no root node!" for a document without element.
  int parse_file(const char* file);
  int parse_buffer(const char* buffer);
  // parse_buffer of the UTF-8 XML declaration followed by buffer.
  int parse_detail_buffer(const char* buffer);
  const std::string& get_error_message() const { return error_; }

  // The whole document as the library prints it.
  std::string get_string() const;

  std::string get_key(element ele) const;
  element get_element(const char* path, element ele = nullptr) const;
  std::string get_first_child_key(const char* path, element ele = nullptr) const;
  std::string get_attribute(const char* name, const char* path, element ele = nullptr) const;
  // The inner XML of the element at path; for an element holding only text,
  // that text.
  std::string get_parameter(const char* path, element ele = nullptr) const;
  // The inner text as a decimal number (strtol, trailing characters
  // ignored); defaultvalue when the text is empty.
  int get_parameter(const char* path, int defaultvalue, element ele = nullptr) const;
  std::string get_parameter(const char* path, const char* defaultvalue, element ele = nullptr) const;
  // The element at path and each following sibling of the same name (the
  // last component of path).
  std::vector<element> get_elements(const char* path, element ele = nullptr) const;
  std::vector<element> child_elements(element ele = nullptr) const;
  std::vector<std::string> get_attributes(const char* path, element ele = nullptr) const;
  std::vector<std::string> get_parameters(const char* path, element ele = nullptr,
                                          int return_key = 0) const;
  std::map<std::string, std::string> get_attribute_values(const char* path,
                                                          element ele = nullptr) const;

 private:
  int after_parse();
  const tinyxml2::XMLElement* find(const char* path, element ele) const;

  std::unique_ptr<tinyxml2::XMLDocument> xmldoc_;
  element root_ = nullptr;
  std::string error_;
};

}  // namespace vadro::config
