// The start-up configuration of a platform program: its command line
// (version, help and the configuration file), its XML configuration file,
// the process log set up from that file, and per-topic settings looked up by
// topic id and name.
//
// The client libraries carry this class and never call it. The version and
// help options print their text and end the process with status 0: that is
// what a platform program asks for when it runs parse(); a library that only
// carries the class never reaches that path.
//
// Used by one thread during start-up; keeps no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "frame/config/command_parser.h"
#include "frame/config/xml_config_parser.h"

namespace vadro::quillmar {

class qm_config_manager {
 public:
  struct addr_key {
    uint16_t topicid;
    std::string name;
    bool operator<(const addr_key& o) const {
      return topicid != o.topicid ? topicid < o.topicid : name < o.name;
    }
  };
  using ADDR_MAP = std::map<addr_key, std::string>;

  static constexpr const char* DEFAULT_EXE_CONFIG = "../config/exe_config.xml";

  qm_config_manager();

  // 0 when the program may run; -1 after a bad command line (usage printed),
  // an unreadable or malformed file or an unregistered topic (FATAL line).
  // -v and -h end the process (see above).
  int parse(const char* exe_name, int argc, char** argv);

  // "" when nothing is stored for the pair.
  std::string get_topic_addr(const std::string& item, uint16_t topic_id) const;
  // A further long option with an optional argument; before parse().
  int register_opt(const char* opt_str, const char* default_value, const char* comment);
  const char* get_opt_argv(const char* opt_str) const { return cmd_parser_.get_opt_argv(opt_str); }
  void dump() const;

  const std::string& get_exe_name() const { return exe_name_; }
  const std::string& get_log_level() const { return loglevel_; }
  const std::string& get_log_file() const { return log_file_; }
  const std::string& get_log_dir() const { return log_dir_; }
  config::command_parser& get_cmd_parser() { return cmd_parser_; }
  config::xml_config_parser& get_exe_xml_parser() { return exe_xml_parser_; }
  const char* get_exe_config() const { return cmd_parser_.get_opt_argv("exe_config"); }

 private:
  void init_xlog();
  int init_topic_config();

  std::string exe_name_;
  std::string loglevel_;
  std::string log_file_;
  std::string log_dir_;
  config::command_parser cmd_parser_;
  config::xml_config_parser exe_xml_parser_;
  ADDR_MAP addrs_;
};

}  // namespace vadro::quillmar
