// Test support for the flow streams: a temporary directory, whole-file
// reads and writes, content-file records built by hand and hex text for
// readable byte comparisons.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace vadro::test_support {

// A fresh directory under the temporary directory, removed with the object.
class temp_dir {
 public:
  explicit temp_dir(const char* prefix = "vadro_flow") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// "00 00 00 03 61": two hex digits a byte, blank separated.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string be16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

inline std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                     static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// One content-file record: index, size (both big-endian), body.
inline std::string con_record(uint32_t index, const std::string& body) {
  return be32(index) + be32(static_cast<uint32_t>(body.size())) + body;
}

// A content file as its bytes say, read without the flow: the phase and the
// body of each index (a later record of an index replaces an earlier one).
// whole is false when bytes remain that make no whole record.
struct con_content {
  uint16_t phase = 0;
  std::map<uint32_t, std::string> packages;
  bool whole = true;

  // The run of indexes held from 0.
  uint32_t run() const {
    uint32_t n = 0;
    while (packages.count(n) != 0) ++n;
    return n;
  }
  // The body of index, "" when the file does not hold it.
  std::string at(uint32_t index) const {
    const auto it = packages.find(index);
    return it == packages.end() ? "" : it->second;
  }
};

inline con_content parse_con(const std::string& bytes) {
  con_content out;
  if (bytes.size() < 2) {
    out.whole = bytes.empty();
    return out;
  }
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  out.phase = static_cast<uint16_t>(byte(0) << 8 | byte(1));
  size_t pos = 2;
  while (bytes.size() - pos >= 8) {
    const uint32_t index =
        byte(pos) << 24 | byte(pos + 1) << 16 | byte(pos + 2) << 8 | byte(pos + 3);
    const uint32_t size =
        byte(pos + 4) << 24 | byte(pos + 5) << 16 | byte(pos + 6) << 8 | byte(pos + 7);
    if (bytes.size() - pos - 8 < size) break;
    out.packages[index] = bytes.substr(pos + 8, size);
    pos += 8 + size;
  }
  out.whole = pos == bytes.size();
  return out;
}

// The content file at path, read without a flow, is whole and holds the
// phase and exactly the packages given.
inline ::testing::AssertionResult con_holds(const std::string& path, uint16_t phase,
                                            const std::map<uint32_t, std::string>& packages) {
  const con_content content = parse_con(read_bytes(path));
  if (!content.whole) return ::testing::AssertionFailure() << path << " ends in a torn record";
  if (content.phase != phase) return ::testing::AssertionFailure() << "phase " << content.phase;
  for (const auto& [index, body] : packages) {
    if (content.at(index) != body) {
      return ::testing::AssertionFailure() << "index " << index << " holds [" << content.at(index)
                                           << "], not [" << body << "]";
    }
  }
  if (content.packages.size() != packages.size()) {
    return ::testing::AssertionFailure() << content.packages.size() << " packages, not "
                                         << packages.size();
  }
  return ::testing::AssertionSuccess();
}

// prefix followed by the decimal i ("p7"). Built by appending: g++ 12 at
// -O3 warns falsely on a literal + std::to_string.
inline std::string numbered(const char* prefix, uint64_t i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

// prefix0 .. prefix<n-1> under the indexes 0 .. n-1.
inline std::map<uint32_t, std::string> numbered_packages(const char* prefix, uint32_t n) {
  std::map<uint32_t, std::string> out;
  for (uint32_t i = 0; i < n; ++i) out[i] = numbered(prefix, i);
  return out;
}

// The text of the std::runtime_error f throws.
inline std::string thrown_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Runs f while no file of the process may grow at all (the file-size limit
// at 0 standing in for a full disk; SIGXFSZ ignored from then on), then
// lifts the limit: the text f threw, as thrown_text. For a forked child:
// the limit is the whole process's.
inline std::string thrown_with_a_full_disk(const std::function<void()>& f) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{0, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return "(setrlimit failed)";
  const std::string thrown = thrown_text(f);
  lim.rlim_cur = RLIM_INFINITY;
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return "(setrlimit failed)";
  return thrown;
}

// Polls done every millisecond until it holds or the limit passes.
template <class Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vadro::test_support
