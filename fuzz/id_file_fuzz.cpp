// The id file's reader: any content either reads as the number it spells,
// when it is 1 to 10 decimal digits within 32 bits, or is refused (the flow
// then starts from 0). Checked against strtoull on the same text, and once
// more through a real id file, locked and read as a flow reads it. The text
// a warning shows is one printable line of bounded length.
#include <fcntl.h>
#include <unistd.h>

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

// The reference: digits only, 1 to 10 of them, value below 2^32.
bool reference(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return false;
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
  const bool valid = reference(text, want);
  uint32_t got = 12345;
  check(id_file::parse(text.data(), text.size(), got) == valid);
  if (valid) check(got == want);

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
  // An empty file is a new one: 0, not refused.
  check(read_ok == (valid || text.empty()));
  check(read_value == (valid ? want : 0));
  if (!read_ok) check(read_shown == shown.substr(0, read_shown.size()) || size > 33);
  return 0;
}
