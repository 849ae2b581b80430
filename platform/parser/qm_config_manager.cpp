#include "platform/parser/qm_config_manager.h"

#include <cstdio>
#include <cstdlib>

#include "frame/log/xlog.h"
#include "platform/parser/qm_version.h"
#include "platform/protocol/topic_id_manager.h"

namespace vadro::quillmar {

namespace {

bool level_on(uint8_t level) {
  return (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & level) != 0;
}

}  // namespace

qm_config_manager::qm_config_manager() {
  cmd_parser_.register_opt(
      'v', "version", false,
      [](int, const char*, const char*) {
        std::printf("quillmar_version[%s] build time[%s %s], vadro_frame_version[%s]\n",
                    QUILLMAR_PLATFORM_VERSION, QUILLMAR_BUILD_DATE, QUILLMAR_BUILD_TIME,
                    VADRO_FRAME_VERSION);
        std::exit(0);
      },
      "version");
  cmd_parser_.register_opt(
      'h', "help", false,
      [this](int, const char*, const char*) {
        cmd_parser_.usage(exe_name_.c_str());
        std::exit(0);
      },
      "help");
  cmd_parser_.register_opt("exe_config", DEFAULT_EXE_CONFIG, "exe_config xml");
}

int qm_config_manager::register_opt(const char* opt_str, const char* default_value,
                                    const char* comment) {
  return cmd_parser_.register_opt(opt_str, default_value, comment);
}

int qm_config_manager::parse(const char* exe_name, int argc, char** argv) {
  exe_name_ = exe_name != nullptr ? exe_name : "";
  if (cmd_parser_.parse(argc, argv) != 0) {
    cmd_parser_.usage(argc > 0 && argv != nullptr ? argv[0] : exe_name_.c_str());
    return -1;
  }
  const char* file = get_exe_config();
  if (exe_xml_parser_.parse_file(file) != 0) {
    if (level_on(log::XLOG_FATAL)) {
      log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_FATAL,
                                           "%s, parse config file[%s] failed, error[%s]\n",
                                           exe_name_.c_str(), file,
                                           exe_xml_parser_.get_error_message().c_str());
    }
    return -1;
  }
  init_xlog();
  if (init_topic_config() != 0) return -1;
  auto* out = log::xlog_impl::get_instance();
  if (level_on(log::XLOG_INFO)) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO, "vadro_frame version[%s]\n",
              VADRO_FRAME_VERSION);
  }
  if (level_on(log::XLOG_INFO)) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO, "quillmar version[%s] build time[%s %s]\n",
              QUILLMAR_PLATFORM_VERSION, QUILLMAR_BUILD_DATE, QUILLMAR_BUILD_TIME);
  }
  if (level_on(log::XLOG_INFO)) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO, "--------start [%s] -------\n",
              exe_name_.c_str());
  }
  return 0;
}

void qm_config_manager::init_xlog() {
  const std::string own = exe_name_ + "/xlog";
  loglevel_ = exe_xml_parser_.get_attribute("loglevel", own.c_str());
  log_dir_ = exe_xml_parser_.get_attribute("log_dir", own.c_str());
  if (loglevel_.empty()) loglevel_ = exe_xml_parser_.get_attribute("loglevel", "common_env/xlog");
  if (log_dir_.empty()) log_dir_ = exe_xml_parser_.get_attribute("log_dir", "common_env/xlog");
  log_file_ = log_dir_ + "/" + exe_name_ + ".log";

  auto* common = log::log_common::get_instance();
  if (!loglevel_.empty()) common->set_log_level(log::DEFAULT_XLOG_MODEL, loglevel_.c_str());
  // Without a configured directory the log stays where it is rather than
  // landing in the file system's root.
  if (!log_dir_.empty()) common->set_log_file(log::DEFAULT_XLOG_MODEL, log_file_.c_str());
}

int qm_config_manager::init_topic_config() {
  auto* topics = topic_id_manager::get_instance();
  for (auto* e : exe_xml_parser_.get_elements("topics/topic")) {
    auto attrs = exe_xml_parser_.get_attribute_values(nullptr, e);
    const std::string name = attrs["topicid"];
    const uint16_t id = topics->get_id(name.c_str());
    if (id == datastruct::str_id_mapping::ID_NULL) {
      if (level_on(log::XLOG_FATAL)) {
        log::xlog_impl::get_instance()->xlog(
            log::DEFAULT_XLOG_MODEL, log::XLOG_FATAL,
            "%s, topicid[%s] not registed, please check qm_common\n", exe_name_.c_str(),
            name.c_str());
      }
      return -1;
    }
    for (const auto& [attr, value] : attrs) {
      if (attr == "topicid") continue;
      addrs_[addr_key{id, attr}] = value;
      VADRO_LOG_TRACE("qm_config_manager::%s, [topicid:0X%04X-%s\t%s:%s]\n",
                      static_cast<unsigned>(id), name.c_str(), attr.c_str(), value.c_str());
    }
  }
  return 0;
}

std::string qm_config_manager::get_topic_addr(const std::string& item, uint16_t topic_id) const {
  auto it = addrs_.find(addr_key{topic_id, item});
  return it != addrs_.end() ? it->second : "";
}

void qm_config_manager::dump() const {
  auto* out = log::xlog_impl::get_instance();
  if (level_on(log::XLOG_DEBUG)) {
    out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG,
              "-------------- qm_config_manager -------------------\n");
  }
  cmd_parser_.dump();
  if (level_on(log::XLOG_DEBUG)) out->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_DEBUG, "\n");
}

}  // namespace vadro::quillmar
