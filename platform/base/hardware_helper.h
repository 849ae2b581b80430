// What a login request says about the machine the client runs on: an IPv4
// address and its interface's MAC address, the operating-system text and the
// CPU text. All operations are static and keep no state except the two host
// texts, which are read from /proc once per process and kept: a login on the
// event thread then costs neither a process start nor a file read.
//
// The OS text is the first line of /proc/version. The CPU text is the
// byte-wise smallest of the lines of /proc/cpuinfo that contain "name",
// followed by "[cores: N]", N being the number of distinct lines that contain
// "processor" ("model name\t: <model>[cores: 8]"). A file that cannot be read
// counts as empty: "" and "[cores: 0]".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vadro::quillmar {

class hardware_helper {
 public:
  hardware_helper() = delete;

  static constexpr std::size_t IP_TEXT_SIZE = 16;   // dotted IPv4 text and its zero
  static constexpr std::size_t MAC_TEXT_SIZE = 32;  // room callers give for the MAC text
  static constexpr const char* PROC_VERSION = "/proc/version";
  static constexpr const char* PROC_CPUINFO = "/proc/cpuinfo";

  // Finds the first IPv4 interface address (in the system's order) whose
  // dotted text begins with ip_mask (empty or null: any) and writes that text
  // into outip (at most IP_TEXT_SIZE bytes), then the interface's MAC address
  // as "%02X:%02X:%02X:%02X:%02X:%02X" into outmac (18 bytes). 0 when both
  // were written; -1 otherwise. Without a match neither buffer is touched;
  // when the MAC query fails only outip was written. Later entries are never
  // tried once one matched. Nothing is written past the text's terminator.
  static int get_host_ipmac(const char* ip_mask, char* outip, char* outmac);

  // The dotted texts of every IPv4 interface address, in the system's order
  // (what get_host_ipmac matches a mask against); empty, with an ERROR line,
  // when the system's list cannot be read.
  static std::vector<std::string> get_host_ips();

  // The MAC address text of the interface whose IPv4 text equals my_ip, or
  // "" (with an ERROR line) when there is none or it cannot be read.
  static std::string get_host_mac(const std::string& my_ip);

  // Runs cmd through the shell and returns its output up to the first line
  // feed (all of it when there is none); "" with an ERROR line when the
  // command cannot be started. Blocks until the command ends; nothing on the
  // login path uses it.
  static std::string execute_cmd(const std::string& cmd);

  // The OS and CPU texts of this machine, computed on the first call (from
  // any thread) and kept.
  static std::string get_os_info();
  static std::string get_cpu_info();

  // The rules behind get_os_info and get_cpu_info, on a given file's
  // contents or on a given file (a missing file reads as empty).
  static std::string os_info_from(std::string_view version_text);
  static std::string cpu_info_from(std::string_view cpuinfo_text);
  static std::string os_info_of_file(const char* path);
  static std::string cpu_info_of_file(const char* path);
};

}  // namespace vadro::quillmar
