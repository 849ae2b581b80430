// Checks JSON text with an independent strict parser: Python's json module,
// run through tests/support/json_members.py. Tests compare the members it
// reports with the values of the record that was written.
#pragma once

#include <string>
#include <vector>

namespace vadro::test_support {

struct json_member {
  std::string name;   // nested members as "outer.inner"
  std::string kind;   // int, float, str, null or object
  std::string value;  // the parsed value as text (floats read back exactly)
};

// True when text is one valid JSON object; its members, in text order, go
// to *members. Otherwise false, with the parser's complaint in *error.
bool parse_json_members(const std::string& text, std::vector<json_member>* members,
                        std::string* error);

}  // namespace vadro::test_support
