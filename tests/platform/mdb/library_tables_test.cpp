// The tables each client library carries, seen from outside after dlopen:
// loading registers the six tables (and nothing warns), and the library's
// own factory lists them, makes each by name and refuses an unknown one.
//
// The factory is not exported (the library exports its API class alone),
// so the test finds the library's hidden factory functions in the file's
// own symbol table and calls them at their load address. This program has
// the same headers and compiler as the library, so the objects agree in
// layout; it reads the library's log from the standard output, where an
// unconfigured library writes every level.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/tplmdb/table.h"
#include "frame/tplmdb/table_factory.h"

namespace vadro::tplmdb {
namespace {

// The libraries this build made, from the build system.
std::vector<std::string> libraries() {
  std::vector<std::string> out;
#ifdef QUILLMAR_TCP_API_SO
  out.emplace_back(QUILLMAR_TCP_API_SO);
#endif
#ifdef QUILLMAR_MULTI_API_SO
  out.emplace_back(QUILLMAR_MULTI_API_SO);
#endif
  return out;
}

// Values of the named symbols in the file's static symbol table.
std::map<std::string, ElfW(Addr)> find_symbols(const std::string& path,
                                               const std::vector<std::string>& names) {
  std::map<std::string, ElfW(Addr)> found;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  struct stat st {};
  ::fstat(fd, &st);
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return found;
  const char* base = static_cast<const char*>(map);
  const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base);
  const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const auto* syms = reinterpret_cast<const ElfW(Sym)*>(base + sections[i].sh_offset);
    const char* strtab = base + sections[sections[i].sh_link].sh_offset;
    const size_t count = sections[i].sh_size / sizeof(ElfW(Sym));
    for (size_t k = 0; k < count; ++k) {
      const char* name = strtab + syms[k].st_name;
      for (const auto& wanted : names) {
        if (wanted == name && syms[k].st_value != 0) found[wanted] = syms[k].st_value;
      }
    }
  }
  ::munmap(map, size);
  return found;
}

// Sends the standard output to a temporary file for the object's life.
class captured_stdout {
 public:
  captured_stdout() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~captured_stdout() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  FILE* file_;
  int saved_ = -1;
};

const char* const kInstance =
    "_ZZN5vadro7pattern9singletonINS_6tplmdb13table_factoryEE12get_instanceEvE8instance";
const char* const kCreate =
    "_ZN5vadro6tplmdb13table_factory12create_tableEPKcPNS_6memory8mem_poolE";
const char* const kDump = "_ZNK5vadro6tplmdb13table_factory4dumpEv";

using create_fn = table* (*)(void* factory, const char* name, void* pool);
using dump_fn = void (*)(const void* factory);

class LibraryTables : public ::testing::TestWithParam<std::string> {};

TEST_P(LibraryTables, LoadRegistersTheSixTables) {
  const std::string& path = GetParam();
  void* handle = nullptr;
  std::string load_log;
  {
    captured_stdout out;
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    load_log = out.text();
  }
  ASSERT_NE(handle, nullptr) << ::dlerror();
  // Registries built in whatever order the units start: nothing missing,
  // nothing twice.
  EXPECT_EQ(load_log.find("WARN "), std::string::npos) << load_log;
  EXPECT_EQ(load_log.find("ERROR"), std::string::npos) << load_log;

  link_map* lm = nullptr;
  ASSERT_EQ(::dlinfo(handle, RTLD_DI_LINKMAP, &lm), 0);
  const auto symbols = find_symbols(path, {kInstance, kCreate, kDump});
  ASSERT_EQ(symbols.size(), 3u) << "the library's symbol table lacks the factory";
  const char* at = reinterpret_cast<const char*>(lm->l_addr);
  void* factory = *reinterpret_cast<void* const*>(at + symbols.at(kInstance));
  ASSERT_NE(factory, nullptr) << "the factory was not built at load";
  // The library's own copy, not this program's.
  ASSERT_NE(factory, static_cast<void*>(table_factory::get_instance()));
  auto create = reinterpret_cast<create_fn>(reinterpret_cast<uintptr_t>(at + symbols.at(kCreate)));
  auto dump = reinterpret_cast<dump_fn>(reinterpret_cast<uintptr_t>(at + symbols.at(kDump)));

  std::string dump_log;
  {
    captured_stdout out;
    dump(factory);
    dump_log = out.text();
  }
  const char* lines[] = {
      "DEBUG ========== table_factory::dump ==========\n",
      "DEBUG     table creator[depth_market_data]\n",
      "DEBUG     table creator[ins_price_encode_info]\n",
      "DEBUG     table creator[multi_address]\n",
      "DEBUG     table creator[user]\n",
      "DEBUG     table creator[user_right]\n",
      "DEBUG     table creator[user_sub_product]\n",
  };
  std::size_t pos = 0;
  for (const char* line : lines) {
    const std::size_t found = dump_log.find(line, pos);
    ASSERT_NE(found, std::string::npos) << line << "in\n" << dump_log;
    pos = found + 1;
  }
  int creators = 0;
  for (auto i = dump_log.find("table creator["); i != std::string::npos;
       i = dump_log.find("table creator[", i + 1)) {
    ++creators;
  }
  EXPECT_EQ(creators, 6) << dump_log;

  for (const char* name : {"user", "user_right", "user_sub_product", "depth_market_data",
                           "multi_address", "ins_price_encode_info"}) {
    SCOPED_TRACE(name);
    table* t = create(factory, name, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name(), name);
    EXPECT_EQ(t->get(FORMAT_CSV, "1", 0), nullptr);
    if (std::strcmp(name, "user_sub_product") == 0) {
      ASSERT_NE(t->add(FORMAT_CSV, "1,IF,7,1,09:30:00", 0), nullptr);
      EXPECT_NE(t->get_index("user_sub_product_user_id_index", "1", FORMAT_CSV), nullptr);
      EXPECT_EQ(t->get_index("user_sub_product_user_id_index", "2", FORMAT_CSV), nullptr);
    }
    delete t;
  }

  std::string error_log;
  {
    captured_stdout out;
    EXPECT_EQ(create(factory, "users", nullptr), nullptr);
    error_log = out.text();
  }
  EXPECT_NE(error_log.find("ERROR table_factory:create_table, none table[users]\n"),
            std::string::npos)
      << error_log;
}

INSTANTIATE_TEST_SUITE_P(Built, LibraryTables, ::testing::ValuesIn(libraries()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           // The file's name, not its folders': a tree under
                           // a folder named multi-... names both "multi".
                           const std::string file =
                               info.param.substr(info.param.find_last_of('/') + 1);
                           return file.find("multi") != std::string::npos ? "multi" : "tcp";
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LibraryTables);

}  // namespace
}  // namespace vadro::tplmdb
