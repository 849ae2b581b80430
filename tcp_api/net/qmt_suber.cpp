#include "tcp_api/net/qmt_suber.h"

#include <functional>
#include <memory>

#include "frame/event/thread/io_service_thread.h"
#include "frame/flowstream/id_flow.h"
#include "frame/log/xlog.h"
#include "platform/base/error_id.h"
#include "platform/base/product_ids.h"
#include "platform/field/message_fields.h"
#include "platform/protocol/msg_id.h"
#include "tcp_api/api_impl/qmt_api_adapter.h"

namespace vadro::quillmar {

namespace {

// Names 0..2; anything else is not read from the table.
const char* sub_mode_name(SUB_MODE_TYPE mode) {
  static const char* const names[] = {"restart", "resume", "quick"};
  const int m = static_cast<int>(mode);
  return m >= 0 && m < 3 ? names[m] : "unknown";
}

}  // namespace

qmt_suber::qmt_suber(event::io_service_thread* thread, qmt_api_adapter* adapter,
                     const char* flow_path, const net::requester_settings& settings)
    : front_session(thread, adapter, "qmt_suber", settings), flow_(nullptr), adapter_(adapter) {
  flow_ = new flowstream::id_flow(flow_path, FLOW_NAME, thread);
  last_md_seqno_ = flow_->count();
  if (last_md_seqno_ == QUICK_SEQNO) {
    // 0 replays the stream; any other guess could skip data.
    VADRO_LOG_WARNING(
        "qmt_suber::%s, the flow folder keeps seqno[%u], which asks for quick: starting from 0\n",
        last_md_seqno_);
    flow_->reset(0);
    last_md_seqno_ = 0;
  }
}

qmt_suber::~qmt_suber() { delete flow_; }

int qmt_suber::register_addr(const char* addr) { return register_front(addr, __func__); }

template <typename T>
bool qmt_suber::read_entry(const qm_decoder* d, qm_decoder::const_iterator itr, T& f,
                           skipped_entries& skipped) {
  if (itr->fid == T::FIELD_ID && d->get_field(f, itr) >= 0) return true;
  if (skipped.count++ == 0) {
    skipped.first_fid = itr->fid;
    skipped.first_len = itr->len;
  }
  return false;
}

// One line per frame, however many entries it held: a hostile frame of
// 16383 empty entries must not write 16383 lines.
template <typename T>
void qmt_suber::log_skipped(const qm_decoder& d, const skipped_entries& skipped,
                            const char* handler) {
  if (skipped.count == 0) return;
  const field_describe* desc = T::get_field_describe();
  VADRO_LOG_WARNING(
      "qmt_suber::%s, entries skipped! handler[%s] count[%u] msgid[0X%04X-%s] type[%s] first "
      "field_id[%u] len[%u] expect field_id[%u] len[%d]\n",
      handler, skipped.count, d.get_msgid(), msg_name(d.get_msgid()), desc->name(),
      static_cast<unsigned>(skipped.first_fid), static_cast<unsigned>(skipped.first_len),
      static_cast<unsigned>(T::FIELD_ID), desc->stream_size());
}

template <typename T>
void qmt_suber::for_each_entry(const qm_decoder& d, void (qmt_suber::*handle)(const T&),
                               const char* handler) {
  T f;
  skipped_entries skipped;
  for (auto itr = d.begin(); itr != d.end(); ++itr) {
    if (read_entry(&d, itr, f, skipped)) (this->*handle)(f);
  }
  log_skipped<T>(d, skipped, handler);
}

void qmt_suber::req_user_login(const char* user_name, const char* password,
                               const char* host_mask) {
  req_user_login_field f;
  front_session::req_user_login(user_name, password, host_mask, quillmar_tcp_api::get_version(),
                                f);
}

void qmt_suber::req_user_logout() {
  if (conn_status_.get_value() != CONNECTED) {
    VADRO_LOG_ERROR("qmt_suber::%s, not connected to front!\n");
    adapter_->on_rsp_user_logout(ERROR_NOT_CONNECTED);
    return;
  }
  if (login_status_.get_value() != LOGINED) {
    VADRO_LOG_ERROR("qmt_suber::%s, user not login!\n");
    adapter_->on_rsp_user_logout(ERROR_USER_NOT_LOGIN);
    return;
  }
  if (send_request(MSG_REQ_USER_LOGOUT) == -1) {
    VADRO_LOG_WARNING("qmt_suber::%s failed\n");
    adapter_->on_rsp_user_logout(ERROR_REQ_USER_LOGOUT);
    return;
  }
  VADRO_LOG_INFO("qmt_suber::%s\n");
}

void qmt_suber::req_subscribe_md(const std::vector<std::string>& products, SUB_MODE_TYPE mode) {
  if (conn_status_.get_value() != CONNECTED) {
    VADRO_LOG_ERROR("qmt_suber::%s, not connected to front!\n");
    adapter_->on_rsp_sub_md(ERROR_NOT_CONNECTED, nullptr);
    return;
  }
  if (login_status_.get_value() != LOGINED) {
    VADRO_LOG_ERROR("qmt_suber::%s, user not login!\n");
    adapter_->on_rsp_sub_md(ERROR_USER_NOT_LOGIN, nullptr);
    return;
  }
  VADRO_LOG_INFO("qmt_suber::%s, sub_mode[%s]\n", sub_mode_name(mode));

  // Kept products joined with "," in the caller's order, as long as whole
  // products fit the record; the rest is named in one WARNING. The blanks
  // around an id are not part of it; one inside would make the front read
  // two ids.
  std::string list;
  std::string left_out;
  bool any = false;
  for (const std::string& given : products) {
    const std::string p(product_ids::trim(given));
    if (product_ids::has_blank_inside(p)) {
      VADRO_LOG_WARNING("qmt_suber::%s, product id[%s] has a blank inside, drop!\n", p.c_str());
      continue;
    }
    if (p != "*" && valid_products_.count(p) == 0) {
      VADRO_LOG_WARNING("qmt_suber::%s, not authorized to sub product[%s], drop!\n", p.c_str());
      continue;
    }
    const std::size_t needed = list.size() + (any ? 1 : 0) + p.size();
    if (!left_out.empty() || needed > PRODUCT_LIST_MAX) {
      if (!left_out.empty()) left_out += ',';
      left_out += p;
      continue;
    }
    if (any) list += ',';
    list += p;
    any = true;
  }
  if (!left_out.empty()) {
    VADRO_LOG_WARNING("qmt_suber::%s, product list longer than %zu characters, left out[%s]\n",
                      PRODUCT_LIST_MAX, left_out.c_str());
  }
  if (!any) {
    VADRO_LOG_WARNING("qmt_suber::%s, valid sub_product set is NULL!\n");
    adapter_->on_rsp_sub_md(ERROR_REQ_SUB_MD, nullptr);
    return;
  }

  req_sub_md_field f;
  f.product_id_list.set_value(list.data(), static_cast<int>(list.size()));
  switch (mode) {
    case API_SUB_RESTART:
      f.last_md_seqno = 0;
      break;
    case API_SUB_RESUME:
      f.last_md_seqno = static_cast<int32_t>(last_md_seqno_);
      break;
    case API_SUB_QUICK:
      f.last_md_seqno = static_cast<int32_t>(QUICK_SEQNO);
      break;
    default:
      adapter_->on_rsp_sub_md(ERROR_REQ_SUB_MD, nullptr);
      return;
  }
  if (send_request(MSG_REQ_SUB_MD, f) == -1) {
    VADRO_LOG_WARNING("qmt_suber::%s failed! %s\n", f.to_string().c_str());
    adapter_->on_rsp_sub_md(ERROR_REQ_SUB_MD, nullptr);
    return;
  }
  VADRO_LOG_INFO("qmt_suber::%s, send %s\n", f.to_string().c_str());
}

void qmt_suber::on_connected(const net::net_addr& ep) {
  VADRO_LOG_INFO("qmt_suber::%s, ep[%s:%u]\n", ep.ip(), static_cast<unsigned>(ep.port()));
  conn_status_ = CONNECTED;
  adapter_->on_connected();
}

void qmt_suber::on_disconnected(const net::net_addr& ep) {
  VADRO_LOG_INFO("qmt_suber::%s from ep[%s:%d]. try to reconnect\n", ep.ip(),
                 static_cast<int>(ep.port()));
  conn_status_ = DISCONNECTED;
  adapter_->on_disconnected();
  clear();
}

void qmt_suber::clear() {
  valid_products_.clear();
  login_status_ = UNLOGIN;
}

bool qmt_suber::dispatch_response(qm_decoder* d) {
  switch (d->get_msgid()) {
    case MSG_RSP_USER_LOGOUT:
      for_each_entry(*d, &qmt_suber::on_rsp_user_logout, "on_response");
      return true;
    case MSG_RSP_SUB_MD:
      for_each_entry(*d, &qmt_suber::on_rsp_sub_md, "on_response");
      return true;
    case MSG_RSP_USER_LOGIN:
      for_each_entry(*d, &qmt_suber::on_rsp_user_login, "on_response");
      return true;
    default:
      return false;
  }
}

void qmt_suber::on_rsp_user_login(const rsp_user_login_field& f) {
  if (front_session::on_rsp_user_login(f)) adapter_->on_rsp_user_login(f, valid_products_);
}

void qmt_suber::on_rsp_user_logout(const rsp_info_field& f) {
  VADRO_LOG_INFO("qmt_suber::%s, %s\n", f.to_string().c_str());
  clear();
  adapter_->on_rsp_user_logout(f.error_id.get_value());
}

void qmt_suber::on_rsp_sub_md(const rsp_sub_md_field& f) {
  VADRO_LOG_INFO("qmt_suber::%s, %s\n", f.to_string().c_str());
  adapter_->on_rsp_sub_md(f.error_id.get_value(), f.product_id_list.get_value());
}

bool qmt_suber::dispatch_read(qm_decoder* d) {
  switch (d->get_msgid()) {
    case MSG_PUB_SNAP_MD:
      on_snap_md(d);
      return true;
    case MSG_PUB_DEPTH_MD:
      on_pub_md(d);
      return true;
    case MSG_REPORT_ERROR:
      for_each_entry<rsp_info_field>(*d, &qmt_suber::on_report_error, "on_read");
      return true;
    case MSG_PUB_USER_SUB_PRODUCT:
      for_each_entry(*d, &qmt_suber::on_user_sub_product, "on_read");
      return true;
    default:
      return false;
  }
}

void qmt_suber::on_user_sub_product(const user_sub_product_field& f) {
  VADRO_LOG_DEBUG("qmt_suber::%s, %s\n", f.to_string().c_str());
  valid_products_.emplace(f.product_id.get_value(), f.product_id.length());
}

void qmt_suber::on_snap_md(qm_decoder* d) {
  VADRO_LOG_DEBUG("qmt_suber::%s, seqno[%d]\n", static_cast<int>(d->get_seqno()));
  on_md(d);
}

void qmt_suber::on_pub_md(qm_decoder* d) {
  VADRO_LOG_TRACE("qmt_suber::%s, seqno[%d]\n", static_cast<int>(d->get_seqno()));
  on_md(d);
  const uint32_t seqno = d->get_seqno();
  if (seqno == QUICK_SEQNO) {
    VADRO_LOG_WARNING(
        "qmt_suber::%s, depth seqno[%u] not kept: a resume would send it and ask for quick, "
        "kept[%u]\n",
        seqno, last_md_seqno_);
    return;
  }
  last_md_seqno_ = flow_->append(seqno);
}

void qmt_suber::on_md(qm_decoder* d) {
  const qm_decoder& cd = *d;
  const int seqno = static_cast<int>(d->get_seqno());
  skipped_entries skipped;
  // Unless the records are logged, the application reads each one straight
  // from its wire bytes and pays only for the members it asks for.
  const uint8_t mask = log::log_common::get_instance()->get_log_level(log::DEFAULT_XLOG_MODEL);
  if ((mask & (log::XLOG_DEBUG | log::XLOG_TRACE)) == 0) {
    const auto whole = static_cast<uint16_t>(depth_market_data_field::stream_size());
    for (auto itr = cd.begin(); itr != cd.end(); ++itr) {
      if (itr->fid == depth_market_data_field::FIELD_ID && itr->len >= whole) {
        adapter_->on_depth_md(itr->buf, seqno);
      } else {
        // Built only here: zeroing a record per frame costs more than the
        // rest of the dispatch.
        depth_market_data_field refused;
        read_entry(d, itr, refused, skipped);  // refused, counted for the frame's warning
      }
    }
    log_skipped<depth_market_data_field>(cd, skipped, __func__);
    return;
  }
  depth_market_data_field f;
  for (auto itr = cd.begin(); itr != cd.end(); ++itr) {
    if (!read_entry(d, itr, f, skipped)) continue;
    VADRO_LOG_DEBUG("qmt_suber::%s, seqno[%d] instrument[%s]\n", seqno,
                    f.instrument_id.get_value());
    VADRO_LOG_TRACE("qmt_suber::%s, %s\n", f.to_string().c_str());
    adapter_->on_depth_md(f, seqno);
  }
  log_skipped<depth_market_data_field>(cd, skipped, __func__);
}

}  // namespace vadro::quillmar
