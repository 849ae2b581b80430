#include "platform/base/hardware_helper.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "frame/log/xlog.h"
#include "frame/system/error.h"

namespace vadro::quillmar {

namespace {

// The dotted text of an IPv4 entry into text (IP_TEXT_SIZE bytes); false for
// an entry without an address or of another family.
bool ipv4_text(const ifaddrs* entry, char* text) {
  if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) return false;
  const auto* addr = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
  return inet_ntop(AF_INET, &addr->sin_addr, text, hardware_helper::IP_TEXT_SIZE) != nullptr;
}

enum class mac_query { ok, no_socket, no_address };

// Asks for the hardware address of interface ifname and writes its first six
// bytes as text into mac (MAC_TEXT_SIZE bytes). *err gets errno when no
// socket could be opened.
mac_query query_mac(const char* ifname, char* mac, int* err) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return mac_query::no_socket;
  }
  ifreq request{};
  std::memcpy(request.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  const int rc = ioctl(fd, SIOCGIFHWADDR, &request);
  close(fd);
  if (rc != 0) return mac_query::no_address;
  const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
  std::snprintf(mac, hardware_helper::MAC_TEXT_SIZE, "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1],
                hw[2], hw[3], hw[4], hw[5]);
  return mac_query::ok;
}

// The whole file; empty when it cannot be opened. /proc files report no
// size, so read to the end.
std::string read_file(const char* path) {
  std::string text;
  FILE* file = std::fopen(path, "rbe");
  if (file == nullptr) return text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  return text;
}

}  // namespace

int hardware_helper::get_host_ipmac(const char* ip_mask, char* outip, char* outmac) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    const int err = errno;
    VADRO_LOG_ERROR("hardware_helper::%s, getifaddrs failed! err[%d-%s]\n", err,
                    system::error::get_error_msg(err));
    return -1;
  }
  const char* mask = ip_mask != nullptr ? ip_mask : "";
  const std::size_t mask_len = std::strlen(mask);
  int result = -1;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    char ip[IP_TEXT_SIZE];
    if (!ipv4_text(entry, ip) || std::strncmp(ip, mask, mask_len) != 0) continue;
    std::memcpy(outip, ip, std::strlen(ip) + 1);
    char mac[MAC_TEXT_SIZE];
    int err = 0;
    switch (query_mac(entry->ifa_name, mac, &err)) {
      case mac_query::ok:
        std::memcpy(outmac, mac, std::strlen(mac) + 1);
        result = 0;
        break;
      case mac_query::no_socket:
        VADRO_LOG_ERROR("hardware_helper::%s, create socket error! err[%d-%s]\n", err,
                        system::error::get_error_msg(err));
        break;
      case mac_query::no_address:
        VADRO_LOG_ERROR("hardware_helper::%s, get hardware address failed!\n");
        break;
    }
    break;
  }
  freeifaddrs(list);
  return result;
}

std::vector<std::string> hardware_helper::get_host_ips() {
  std::vector<std::string> ips;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    const int err = errno;
    VADRO_LOG_ERROR("hardware_helper::%s, getifaddrs failed! err[%d-%s]\n", err,
                    system::error::get_error_msg(err));
    return ips;
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    char ip[IP_TEXT_SIZE];
    if (ipv4_text(entry, ip)) ips.emplace_back(ip);
  }
  freeifaddrs(list);
  return ips;
}

std::string hardware_helper::get_host_mac(const std::string& my_ip) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    const int err = errno;
    VADRO_LOG_ERROR("hardware_helper::%s, getifaddrs failed! err[%d-%s]\n", err,
                    system::error::get_error_msg(err));
    return "";
  }
  std::string result;
  bool found = false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    char ip[IP_TEXT_SIZE];
    if (!ipv4_text(entry, ip) || my_ip != ip) continue;
    found = true;
    char mac[MAC_TEXT_SIZE];
    int err = 0;
    switch (query_mac(entry->ifa_name, mac, &err)) {
      case mac_query::ok:
        VADRO_LOG_DEBUG("hardware_helper::%s, MAC address[%s]\n", mac);
        result = mac;
        break;
      case mac_query::no_socket:
        VADRO_LOG_ERROR("hardware_helper::%s, create socket error! err[%d-%s]\n", err,
                        system::error::get_error_msg(err));
        break;
      case mac_query::no_address:
        VADRO_LOG_ERROR("hardware_helper::%s, get hardware address failed!\n");
        break;
    }
    break;
  }
  freeifaddrs(list);
  if (!found) VADRO_LOG_ERROR("hardware_helper::%s, ip_addr[%s] not found!\n", my_ip.c_str());
  return result;
}

std::string hardware_helper::execute_cmd(const std::string& cmd) {
  FILE* pipe = popen(cmd.c_str(), "re");  // not inherited by other programs
  if (pipe == nullptr) {
    VADRO_LOG_ERROR("hardware_helper::%s, failed to execute system cmd[%s]\n", cmd.c_str());
    return "";
  }
  std::string output;
  char piece[255];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof(piece), pipe)) > 0;) output.append(piece, n);
  pclose(pipe);
  const std::size_t line_end = output.find('\n');
  if (line_end != std::string::npos) output.resize(line_end);
  return output;
}

std::string hardware_helper::get_os_info() {
  static const std::string info = os_info_of_file(PROC_VERSION);
  return info;
}

std::string hardware_helper::get_cpu_info() {
  static const std::string info = cpu_info_of_file(PROC_CPUINFO);
  return info;
}

std::string hardware_helper::os_info_from(std::string_view version_text) {
  return std::string(version_text.substr(0, version_text.find('\n')));
}

std::string hardware_helper::cpu_info_from(std::string_view cpuinfo_text) {
  // string_view compares bytes as unsigned values, as a byte-order sort does.
  std::string_view first_name;
  bool have_name = false;
  std::set<std::string_view> processors;
  while (!cpuinfo_text.empty()) {
    const std::size_t line_end = cpuinfo_text.find('\n');
    const std::string_view line = cpuinfo_text.substr(0, line_end);
    cpuinfo_text.remove_prefix(line_end == std::string_view::npos ? cpuinfo_text.size()
                                                                  : line_end + 1);
    if (line.find("name") != std::string_view::npos && (!have_name || line < first_name)) {
      first_name = line;
      have_name = true;
    }
    if (line.find("processor") != std::string_view::npos) processors.insert(line);
  }
  return std::string(first_name) + "[cores: " + std::to_string(processors.size()) + "]";
}

std::string hardware_helper::os_info_of_file(const char* path) {
  return os_info_from(read_file(path));
}

std::string hardware_helper::cpu_info_of_file(const char* path) {
  return cpu_info_from(read_file(path));
}

}  // namespace vadro::quillmar
