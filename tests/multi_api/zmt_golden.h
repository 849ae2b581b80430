// The reference bytes of gen_zmt_golden.py for the multi_api tests: packets
// and compressed-integer vectors packed with struct from the packet header
// and record tables, read once per test program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/python_script.h"

namespace vadro::quillmar::test {

inline std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Lines "<key> <hex>" of the script's output for `what`.
inline std::vector<std::pair<std::string, std::string>> golden_lines(const char* what) {
  std::string text;
  std::string script = test_support::script_beside(__FILE__, "gen_zmt_golden.py");
  // A compiler cache may give __FILE__ relative to the build folder, one or
  // two levels above where ctest runs the program.
  for (int up = 0; up < 3 && script[0] != '/' && access(script.c_str(), R_OK) != 0; ++up) {
    script = "../" + script;
  }
  if (!test_support::run_python_script(script, what, &text)) {
    ADD_FAILURE() << text;
    return {};
  }
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string key, hex;
  while (in >> key >> hex) out.emplace_back(key, from_hex(hex));
  return out;
}

// The named packets (and single entry bodies named entry_*).
inline const std::map<std::string, std::string>& golden_packets() {
  static const std::map<std::string, std::string> packets = [] {
    std::map<std::string, std::string> m;
    for (auto& [name, bytes] : golden_lines("packets")) m[name] = bytes;
    return m;
  }();
  return packets;
}

inline std::string golden(const std::string& name) {
  const auto& packets = golden_packets();
  auto it = packets.find(name);
  if (it == packets.end()) {
    ADD_FAILURE() << "no reference packet " << name;
    return {};
  }
  return it->second;
}

}  // namespace vadro::quillmar::test
