// A program built against the installed package through pkg-config alone:
// checks that the library loads, answers get_version, makes and frees an API
// object in a flow folder, and that its exception reaches the caller.
//
//   pkg_consumer <flow folder> <expected version prefix>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "quillmar_tcp_api.h"

using vadro::quillmar::quillmar_tcp_api;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pkg_consumer <flow folder> <version prefix>\n");
    return 2;
  }
  const std::string flow = argv[1];
  const char* version = quillmar_tcp_api::get_version();
  std::printf("version %s\n", version);
  if (std::strncmp(version, argv[2], std::strlen(argv[2])) != 0) {
    std::fprintf(stderr, "version does not start with %s\n", argv[2]);
    return 1;
  }

  quillmar_tcp_api* api = quillmar_tcp_api::create(flow.c_str());
  if (api == nullptr) {
    std::fprintf(stderr, "create returned null\n");
    return 1;
  }
  api->destroy_api();
  const std::string id_file = flow + "/quillmar_tcp_api.id";
  if (std::FILE* f = std::fopen(id_file.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "create left no %s\n", id_file.c_str());
    return 1;
  }

  // The library's std::runtime_error is caught here: the exception's type
  // information is shared through the C++ runtime, not the library. A flow
  // folder that is a file cannot hold the id file.
  try {
    quillmar_tcp_api* refused = quillmar_tcp_api::create(id_file.c_str());
    std::fprintf(stderr, "create in a file as folder did not throw\n");
    refused->destroy_api();
    return 1;
  } catch (const std::runtime_error& e) {
    std::printf("refused: %s\n", e.what());
  }
  return 0;
}
