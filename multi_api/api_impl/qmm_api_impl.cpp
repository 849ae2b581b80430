#include "multi_api/api_impl/qmm_api_impl.h"

#include <exception>
#include <functional>
#include <memory>

#include "frame/log/xlog.h"

namespace vadro::quillmar {

qmm_api_impl::qmm_api_impl(const net::requester_settings& session_settings,
                           const multi_suber_settings& channel_settings)
    : api_thread_("qmm_api_impl", "------"),
      adapter_(),
      multi_jit_(),
      md_flow_(),
      md_table_(10),
      multi_suber_(&api_thread_.thread(), &md_flow_, channel_settings),
      quillmar_suber_(&api_thread_.thread(), &md_flow_, &adapter_, &multi_jit_, session_settings),
      multi_dealer_(&md_table_, &multi_jit_),
      quillmar_dealer_(&md_table_),
      loss_checker_(&api_thread_.thread(), &md_flow_) {
  if (log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL) & log::XLOG_INFO) {
    log::xlog_impl::get_instance()->xlog(log::DEFAULT_XLOG_MODEL, log::XLOG_INFO,
                                         "quillmar_multi_api version[%s]\n", get_version());
  }

  using std::placeholders::_1;
  using std::placeholders::_2;
  multi_suber_.set_channel_status_callback(
      std::bind(&qmm_quillmar_suber::on_multi_channel_status, &quillmar_suber_, _1),
      std::bind(&qmm_quillmar_suber::on_multi_channel_warning, &quillmar_suber_),
      std::bind(&qmm_quillmar_suber::on_multi_channel_recover, &quillmar_suber_));
  quillmar_suber_.set_callback(
      std::bind(&vadro_multi_suber::register_multi_address, &multi_suber_, _1, _2),
      std::bind(&vadro_multi_suber::set_report_interval, &multi_suber_, _1),
      std::bind(&vadro_multi_suber::start_check_mchannel, &multi_suber_),
      std::bind(&qmm_instrument_md_table::on_ins_price_info, &md_table_, _1),
      std::bind(&qmm_api_impl::stop_service, this));
  loss_checker_.set_callback(
      [this](uint32_t begin, uint32_t end) {
        quillmar_suber_.req_retransmit_md(static_cast<int>(begin), static_cast<int>(end));
      },
      std::bind(&vadro_multi_suber::is_active, &multi_suber_));
  md_flow_.set_doubt_callback([this](const char* why) {
    // Already on TCP, the front asked went silent: ask it again.
    if (!multi_suber_.is_active() && md_flow_.front_silent()) {
      quillmar_suber_.ask_tcp_delivery();
      return;
    }
    multi_suber_.on_flow_doubt(why);
  });
  md_flow_.set_read_callback(std::bind(&vadro_multi_md_dealer::on_inc_md, &multi_dealer_, _1),
                             std::bind(&quillmar_md_dealer::on_full_md, &quillmar_dealer_, _1));
  multi_dealer_.set_md_callback(std::bind(&qmm_api_adapter::on_depth_md, &adapter_, _1, _2));
  quillmar_dealer_.set_md_callback(std::bind(&qmm_api_adapter::on_depth_md, &adapter_, _1, _2));
}

qmm_api_impl::~qmm_api_impl() = default;

void qmm_api_impl::destroy_api() {
  if (api_thread_.destroy_api()) delete this;
}

void qmm_api_impl::init() { api_thread_.init(); }

void qmm_api_impl::init_xlog(API_LOG_LEVEL log_level, const char* log_file) {
  api_thread_.init_xlog(log_level, log_file);
}

void qmm_api_impl::register_spi(quillmar_multi_spi* spi) { adapter_.register_callback(spi); }

int qmm_api_impl::register_front(const char* addr) {
  try {
    return quillmar_suber_.register_address(addr);
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmm_api_impl::%s, front refused! %s\n", e.what());
    return -1;
  }
}

void qmm_api_impl::req_user_login(const char* user_name, const char* password,
                                  const char* host_mask) {
  try {
    auto ev = std::make_shared<user_login_event>(
        user_login_event{text_copy(user_name), text_copy(password), text_copy(host_mask)});
    if (!api_thread_.thread().post([this, ev] { on_req_user_login(*ev); })) {
      VADRO_LOG_ERROR("qmm_api_impl::%s, not posted to the api thread!\n");
    }
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmm_api_impl::%s, request dropped! %s\n", e.what());
  }
}

void qmm_api_impl::req_user_logout() {
  try {
    if (!api_thread_.thread().post([this] { on_req_user_logout(); })) {
      VADRO_LOG_ERROR("qmm_api_impl::%s, not posted to the api thread!\n");
    }
  } catch (const std::exception& e) {
    VADRO_LOG_ERROR("qmm_api_impl::%s, request dropped! %s\n", e.what());
  }
}

void qmm_api_impl::on_req_user_login(const user_login_event& ev) {
  quillmar_suber_.req_user_login(ev.user_name.c_str(), ev.password.c_str(),
                                 ev.host_mask.c_str());
}

void qmm_api_impl::on_req_user_logout() { quillmar_suber_.req_user_logout(); }

void qmm_api_impl::stop_service() {
  multi_suber_.stop_vadro_multi();
  quillmar_suber_.clear();
  md_flow_.clear();
  md_table_.clear();
}

}  // namespace vadro::quillmar
