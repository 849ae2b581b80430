// The id file's reader: any content either reads as the number it starts
// with (white space skipped, digits up to the first other byte, within 32
// bits) or is refused (the flow then starts from 0): a sign, no digit, more
// than 32 bits, or digits that run to the end of a cut text. Checked against
// strtoull on the same text, and once more through a real id file, locked
// and read as a flow reads it, from its first READ_LEN bytes. The text a
// warning shows is one printable line of bounded length.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frame/flowstream/id_file.h"

namespace {

using vadro::flowstream::id_file;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The reference, on the standard library's own pieces.
bool reference(const std::string& text, bool cut, uint32_t& value) {
  const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos || text[first] < '0' || text[first] > '9') return false;
  std::size_t end = text.find_first_not_of("0123456789", first);
  if (end == std::string::npos) {
    if (cut) return false;
    end = text.size();
  }
  const std::string digits = text.substr(first, end - first);
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Never destroyed: the exit handler that removes it runs after static
// objects are gone.
const std::string& folder() {
  static const std::string* dir = [] {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/id_file_fuzz_XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr);
    return new std::string(tmpl);
  }();
  static const bool cleaned = (std::atexit([] { std::filesystem::remove_all(*dir); }), true);
  (void)cleaned;
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  uint32_t want = 0;
  const bool valid = reference(text, false, want);
  uint32_t got = 12345;
  check(id_file::parse(text.data(), text.size(), false, got) == valid);
  check(got == (valid ? want : 12345));

  const std::string shown = id_file::shown(text.data(), text.size(), 32);
  check(shown.size() <= 32 * 4 + 3);
  for (char c : shown) check(c >= 0x20 && c < 0x7f);

  // The same through a file, as a flow opens it.
  const std::string path = folder() + "/seq.id";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  ::close(fd);
  id_file f;
  check(f.init(folder().c_str(), "seq"));
  check(f.open(false) == 0);
  uint32_t read_value = 777;
  std::string read_shown;
  const bool read_ok = f.read(read_value, read_shown);
  const std::size_t read_len = size < id_file::READ_LEN ? size : id_file::READ_LEN;
  uint32_t read_want = 0;
  const bool read_valid = reference(text.substr(0, read_len), read_len == id_file::READ_LEN, read_want);
  // An empty file is a new one: 0, not refused.
  check(read_ok == (read_valid || text.empty()));
  check(read_value == (read_valid ? read_want : 0));
  if (!read_ok) check(read_shown == shown.substr(0, read_shown.size()) || size > 33);
  return 0;
}
