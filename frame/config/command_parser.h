// A registry of command-line options (long name, argument rule, comment,
// default, callback) and a parser that runs an argument vector through
// getopt_long against it. Options whose id is an ASCII letter are also taken
// in short form; options registered by name only get ids from 0xFF01 up.
// Parsed values are kept by long name; a callback runs as its option is met.
//
// A library never ends its host: a refused registration prints its reason
// and returns -1. parse() uses getopt_long's process-wide scanning state and
// never resets it, so a process parses one argument vector once.
//
// Used by one thread during start-up; keeps no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace vadro::config {

class command_parser {
 public:
  // (option id, long name, argument text or null)
  using opt_func = std::function<void(int, const char*, const char*)>;

  // The long-option table has 128 entries, the last one the terminator.
  static constexpr std::size_t MAX_OPT_NUM = 127;
  // Room of the long name and of the comment, terminator included: longer
  // names are refused, longer comments cut.
  static constexpr std::size_t OPT_STR_SIZE = 128;
  static constexpr std::size_t COMMENT_SIZE = 256;
  static constexpr int OPT_MARK_BASE = 0xFF00;

  struct opt_info {
    int required_arg;     // getopt_long's has_arg: 0 none, 1 required, 2 optional
    std::string opt_str;  // long name, without "--"
    std::string comment;  // help text
  };

  // 0, or -1 after printing the reason to the standard output: a duplicate
  // id, a null, empty or too long name, or a full table.
  int register_opt(int opt_char, const char* opt_str, bool required_arg, bool optional,
                   const opt_func* f, const char* comment);
  int register_opt(int opt_char, const char* opt_str, bool required_arg, const opt_func& f,
                   const char* comment);
  // A long option with an optional argument and a default value.
  int register_opt(int opt_char, const char* opt_str, const char* default_value,
                   const char* comment);
  int register_opt(const char* opt_str, const char* default_value, const char* comment);

  // 0, or -1 when an option was not recognised or lacked its argument
  // (getopt_long has then printed its message to the standard error).
  int parse(int argc, char** argv);

  // The parsed value or the default; "" when there is none. Valid until the
  // same name is stored again.
  const char* get_opt_argv(const char* opt_str) const;

  void usage(const char* exe_name) const;
  void dump() const;

 private:
  std::map<int, opt_func> opt_func_;
  std::map<int, opt_info> opts_;
  int opt_mark_ = OPT_MARK_BASE;
  std::map<std::string, std::string> opt_values_;
};

}  // namespace vadro::config
