#include "frame/config/command_parser.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/log/xlog.h"

namespace vadro::config {

namespace {

bool is_letter(int id) { return (id >= 'A' && id <= 'Z') || (id >= 'a' && id <= 'z'); }

bool debug_on() {
  return (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) &
          log::XLOG_DEBUG) != 0;
}

}  // namespace

int command_parser::register_opt(int opt_char, const char* opt_str, bool required_arg,
                                 bool optional, const opt_func* f, const char* comment) {
  const char* name = opt_str != nullptr ? opt_str : "";
  if (opts_.count(opt_char) != 0) {
    std::printf("register_opt error, duplicate opt_char[%d], opt_str[%s], required_arg[%d], optional[%d]\n",
                opt_char, name, required_arg ? 1 : 0, optional ? 1 : 0);
    return -1;
  }
  if (name[0] == '\0' || std::strlen(name) >= OPT_STR_SIZE) {
    std::printf("register_opt error, opt_str[%s] empty or longer than %zu characters, opt_char[%d]\n",
                name, OPT_STR_SIZE - 1, opt_char);
    return -1;
  }
  if (opts_.size() >= MAX_OPT_NUM) {
    std::printf("register_opt error, more than %zu options, opt_char[%d], opt_str[%s]\n",
                MAX_OPT_NUM, opt_char, name);
    return -1;
  }
  opt_info info;
  info.required_arg = optional ? optional_argument : (required_arg ? required_argument : no_argument);
  info.opt_str = name;
  if (comment != nullptr) {
    info.comment = comment;
    if (info.comment.size() >= COMMENT_SIZE) {
      info.comment.resize(COMMENT_SIZE - 1);
      std::printf("register_opt warning, comment of opt_str[%s] cut to %zu characters\n", name,
                  COMMENT_SIZE - 1);
    }
  }
  opts_.emplace(opt_char, std::move(info));
  if (f != nullptr && *f) opt_func_[opt_char] = *f;
  return 0;
}

int command_parser::register_opt(int opt_char, const char* opt_str, bool required_arg,
                                 const opt_func& f, const char* comment) {
  return register_opt(opt_char, opt_str, required_arg, false, &f, comment);
}

int command_parser::register_opt(int opt_char, const char* opt_str, const char* default_value,
                                 const char* comment) {
  if (register_opt(opt_char, opt_str, false, true, nullptr, comment) != 0) return -1;
  opt_values_[opt_str] = default_value != nullptr ? default_value : "";
  return 0;
}

int command_parser::register_opt(const char* opt_str, const char* default_value,
                                 const char* comment) {
  if (register_opt(opt_mark_ + 1, opt_str, default_value, comment) != 0) return -1;
  ++opt_mark_;
  return 0;
}

int command_parser::parse(int argc, char** argv) {
  if (opts_.empty()) return 0;

  std::vector<option> long_opts;
  long_opts.reserve(opts_.size() + 1);
  std::string short_opts;
  for (const auto& [id, info] : opts_) {
    long_opts.push_back(option{info.opt_str.c_str(), info.required_arg, nullptr, id});
    if (is_letter(id)) {
      short_opts += static_cast<char>(id);
      if (info.required_arg != no_argument) short_opts += ':';
    }
  }
  long_opts.push_back(option{nullptr, 0, nullptr, 0});

  bool failed = false;
  int index = 0;
  for (int c; (c = getopt_long(argc, argv, short_opts.c_str(), long_opts.data(), &index)) != -1;) {
    auto it = opts_.find(c);
    if (it == opts_.end()) {
      failed = true;
      continue;
    }
    auto f = opt_func_.find(c);
    if (f != opt_func_.end()) f->second(c, it->second.opt_str.c_str(), optarg);
    opt_values_[it->second.opt_str] = optarg != nullptr ? optarg : "";
  }
  return failed ? -1 : 0;
}

const char* command_parser::get_opt_argv(const char* opt_str) const {
  if (opt_str == nullptr) return "";
  auto it = opt_values_.find(opt_str);
  return it != opt_values_.end() ? it->second.c_str() : "";
}

void command_parser::usage(const char* exe_name) const {
  std::printf("usage: %s [options]\n", exe_name != nullptr ? exe_name : "");
  for (const auto& [id, info] : opts_) {
    char opt_text[16];
    if (is_letter(id)) {
      std::snprintf(opt_text, sizeof(opt_text), "-%c", static_cast<char>(id));
    } else {
      std::snprintf(opt_text, sizeof(opt_text), "0X%04X", static_cast<unsigned>(id));
    }
    if (info.required_arg == optional_argument) {
      std::printf("       [%-6s]  [--%-14s]    optional_arg[ true ]     %s\n", opt_text,
                  info.opt_str.c_str(), info.comment.c_str());
    } else {
      std::printf("       %-8s  --%-16s    required_arg[ %s ]    %s\n", opt_text,
                  info.opt_str.c_str(), info.required_arg == required_argument ? " true" : "false",
                  info.comment.c_str());
    }
  }
}

void command_parser::dump() const {
  auto* out = log::xlog_impl::get_instance();
  if (debug_on()) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
              "-------------- cmd config -------------------\n");
  }
  for (const auto& [name, value] : opt_values_) {
    if (debug_on()) {
      out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "           %s=%s\n", name.c_str(),
                value.c_str());
    }
  }
}

}  // namespace vadro::config
