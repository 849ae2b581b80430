// Both installed libraries in one program: each carries its own framework,
// so setting one library's log touches nothing of the other's.
//
//   both_libraries <scratch folder>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "quillmar_multi_api.h"
#include "quillmar_tcp_api.h"

using vadro::quillmar::quillmar_multi_api;
using vadro::quillmar::quillmar_tcp_api;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: both_libraries <scratch folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (std::strcmp(quillmar_tcp_api::get_version(), quillmar_multi_api::get_version()) != 0) {
    std::fprintf(stderr, "the two libraries' versions differ: %s / %s\n",
                 quillmar_tcp_api::get_version(), quillmar_multi_api::get_version());
    return 1;
  }
  quillmar_tcp_api* tcp = quillmar_tcp_api::create(dir.c_str());
  quillmar_multi_api* multi = quillmar_multi_api::create();
  const std::string tcp_log = dir + "/tcp.log";
  const std::string multi_log = dir + "/multi.log";
  tcp->init_xlog(vadro::quillmar::LOG_LEVEL_ERROR, tcp_log.c_str());
  multi->init_xlog(vadro::quillmar::LOG_LEVEL_INFO, multi_log.c_str());

  // Each new object logs its version at INFO: only the multicast log takes it.
  quillmar_multi_api* multi2 = quillmar_multi_api::create();
  // A folder of its own: the first object holds the id file of `dir` locked.
  const std::string dir2 = dir + "/second";
  quillmar_tcp_api* tcp2 = quillmar_tcp_api::create(dir2.c_str());
  multi2->destroy_api();
  tcp2->destroy_api();
  multi->destroy_api();
  tcp->destroy_api();

  const std::string t = read_file(tcp_log);
  const std::string m = read_file(multi_log);
  int status = 0;
  if (!has(m, "quillmar_multi_api version[")) {
    std::fprintf(stderr, "the multicast log lacks its version line\n");
    status = 1;
  }
  if (has(m, "qmt_api_impl") || has(t, "qmm_api_impl") || has(t, "quillmar_multi_api")) {
    std::fprintf(stderr, "one library's lines reached the other's log\n");
    status = 1;
  }
  if (has(t, "INFO ")) {
    std::fprintf(stderr, "the TCP log took INFO lines at level error\n");
    status = 1;
  }
  std::printf("---- tcp.log\n%s---- multi.log\n%s", t.c_str(), m.c_str());
  return status;
}
