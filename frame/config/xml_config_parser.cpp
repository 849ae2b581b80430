#include "frame/config/xml_config_parser.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vadro::config {

using tinyxml2::XMLElement;

namespace {

XMLElement* as_element(xml_config_parser::element e) { return static_cast<XMLElement*>(e); }

// The text after the last "/", or the whole path.
const char* last_component(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

std::string print_inner(const XMLElement* e) {
  tinyxml2::XMLPrinter printer(nullptr, false, 0);
  inner_accept(e, &printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

std::string print_whole(const XMLElement* e) {
  tinyxml2::XMLPrinter printer(nullptr, false, 0);
  e->Accept(&printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

}  // namespace

void inner_accept(const XMLElement* ele, tinyxml2::XMLVisitor* visitor) {
  if (ele == nullptr || visitor == nullptr) return;
  for (const tinyxml2::XMLNode* node = ele->FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (!node->Accept(visitor)) break;
  }
}

xml_config_parser::xml_config_parser()
    : xmldoc_(std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE)) {}

xml_config_parser::~xml_config_parser() = default;

int xml_config_parser::parse_file(const char* file) {
  // The document is emptied by every load: forget the root first.
  root_ = nullptr;
  if (file == nullptr) {
    error_ = "no file name!";
    return -1;
  }
  xmldoc_->LoadFile(file);
  return after_parse();
}

int xml_config_parser::parse_buffer(const char* buffer) {
  root_ = nullptr;
  xmldoc_->Parse(buffer != nullptr ? buffer : "");
  return after_parse();
}

int xml_config_parser::parse_detail_buffer(const char* buffer) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  if (buffer != nullptr) text += buffer;
  return parse_buffer(text.c_str());
}

int xml_config_parser::after_parse() {
  const tinyxml2::XMLError id = xmldoc_->ErrorID();
  if (id != tinyxml2::XML_SUCCESS) {
    char number[16];
    std::snprintf(number, sizeof(number), "id=%d ", static_cast<int>(id));
    error_ = "XMLDocument error ";
    error_ += number;
    // Names and texts come from the library itself: their ids differ
    // between releases.
    error_ += tinyxml2::XMLDocument::ErrorIDToName(id);
    const char* detail = xmldoc_->ErrorStr();
    if (detail != nullptr && detail[0] != '\0') {
      error_ += " str1=";
      error_ += detail;
    }
    return -1;
  }
  root_ = xmldoc_->FirstChildElement();
  if (root_ == nullptr) {
    error_ = "no root node!";
    return -1;
  }
  return 0;
}

std::string xml_config_parser::get_string() const {
  tinyxml2::XMLPrinter printer(nullptr, false, 0);
  xmldoc_->Print(&printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

std::string xml_config_parser::get_key(element ele) const {
  if (ele == nullptr) return "";
  const char* name = as_element(ele)->Name();
  return name != nullptr ? name : "";
}

xml_config_parser::element xml_config_parser::get_element(const char* path, element ele) const {
  XMLElement* cur = as_element(ele != nullptr ? ele : root_);
  if (path == nullptr || path[0] == '\0') return cur;
  if (cur == nullptr) {
    std::fprintf(stderr, "xml_config_parser::%s, root_ is NULL\n", "get_element");
    return nullptr;
  }
  const char* start = path;
  for (const char* slash; (slash = std::strchr(start, '/')) != nullptr; start = slash + 1) {
    const std::string key(start, slash);
    if (key.empty()) {
      std::fprintf(stderr, "xml_config_parser::%s, key is empty\n", "get_element");
      return nullptr;
    }
    cur = cur->FirstChildElement(key.c_str());
    if (cur == nullptr) {
      std::fprintf(stderr, "xml_config_parser::%s, no element for key[%s]\n", "get_element",
                   key.c_str());
      return nullptr;
    }
  }
  if (start[0] == '\0') return nullptr;
  return cur->FirstChildElement(start);
}

const XMLElement* xml_config_parser::find(const char* path, element ele) const {
  return as_element(get_element(path, ele));
}

std::string xml_config_parser::get_first_child_key(const char* path, element ele) const {
  const XMLElement* e = find(path, ele);
  const XMLElement* child = e != nullptr ? e->FirstChildElement() : nullptr;
  return child != nullptr ? child->Name() : "";
}

std::string xml_config_parser::get_attribute(const char* name, const char* path,
                                             element ele) const {
  const XMLElement* e = find(path, ele);
  if (e == nullptr || name == nullptr) return "";
  const char* value = e->Attribute(name);
  return value != nullptr ? value : "";
}

std::string xml_config_parser::get_parameter(const char* path, element ele) const {
  const XMLElement* e = find(path, ele);
  return e != nullptr ? print_inner(e) : "";
}

int xml_config_parser::get_parameter(const char* path, int defaultvalue, element ele) const {
  const std::string text = get_parameter(path, ele);
  if (text.empty()) return defaultvalue;
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::string xml_config_parser::get_parameter(const char* path, const char* defaultvalue,
                                             element ele) const {
  std::string text = get_parameter(path, ele);
  if (text.empty()) return defaultvalue != nullptr ? defaultvalue : "";
  return text;
}

std::vector<xml_config_parser::element> xml_config_parser::get_elements(const char* path,
                                                                        element ele) const {
  std::vector<element> out;
  if (path == nullptr) return out;
  const char* name = last_component(path);
  for (XMLElement* e = as_element(get_element(path, ele)); e != nullptr;
       e = e->NextSiblingElement(name)) {
    out.push_back(e);
  }
  return out;
}

std::vector<xml_config_parser::element> xml_config_parser::child_elements(element ele) const {
  std::vector<element> out;
  XMLElement* parent = as_element(ele != nullptr ? ele : root_);
  if (parent == nullptr) return out;
  for (XMLElement* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    out.push_back(e);
  }
  return out;
}

std::vector<std::string> xml_config_parser::get_attributes(const char* path, element ele) const {
  std::vector<std::string> out;
  const XMLElement* e = find(path, ele);
  if (e == nullptr) return out;
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    out.emplace_back(a->Name());
  }
  return out;
}

std::vector<std::string> xml_config_parser::get_parameters(const char* path, element ele,
                                                           int return_key) const {
  std::vector<std::string> out;
  for (element e : get_elements(path, ele)) {
    out.push_back(return_key == RETURN_KEY ? print_whole(as_element(e)) : print_inner(as_element(e)));
  }
  return out;
}

std::map<std::string, std::string> xml_config_parser::get_attribute_values(const char* path,
                                                                           element ele) const {
  std::map<std::string, std::string> out;
  const XMLElement* e = find(path, ele);
  if (e == nullptr) return out;
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
    out[a->Name()] = a->Value();
  }
  return out;
}

}  // namespace vadro::config
