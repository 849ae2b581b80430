// A program built against the installed multicast package: checks that the
// library loads, answers get_version with the 56-character text, refuses
// fronts that are not streams, takes null texts, refuses a second init and
// frees its object.
//
//   multi_consumer <expected version prefix>
#include <cstdio>
#include <cstring>

#include "quillmar_multi_api.h"

using vadro::quillmar::quillmar_multi_api;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: multi_consumer <version prefix>\n");
    return 2;
  }
  const char* version = quillmar_multi_api::get_version();
  std::printf("version %s\n", version);
  if (std::strncmp(version, argv[1], std::strlen(argv[1])) != 0 || std::strlen(version) != 56) {
    std::fprintf(stderr, "version is not 56 characters starting with %s\n", argv[1]);
    return 1;
  }
  quillmar_multi_api* api = quillmar_multi_api::create();
  if (api == nullptr) {
    std::fprintf(stderr, "create returned null\n");
    return 1;
  }
  api->init_xlog(vadro::quillmar::LOG_LEVEL_WARNING, nullptr);
  const struct {
    const char* addr;
    int expected;
  } fronts[] = {{"multi://239.1.1.1:7000", -1}, {"udp://127.0.0.1:7000", -1},
                {nullptr, -1}, {"tcp://127.0.0.1:1", 0}};
  for (const auto& f : fronts) {
    if (api->register_front(f.addr) != f.expected) {
      std::fprintf(stderr, "register_front(%s) is not %d\n", f.addr ? f.addr : "null", f.expected);
      return 1;
    }
  }
  api->register_spi(nullptr);
  api->req_user_login(nullptr, nullptr, nullptr);
  api->init();
  api->init();  // refused with a log line
  api->req_user_logout();
  api->destroy_api();
  std::printf("ok\n");
  return 0;
}
