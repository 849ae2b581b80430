// The TCP library's one session with a platform front: on the shared front
// session (requester, link and login state, login request and answer,
// error report) it builds the logout and subscription requests; turns every
// frame the front sends into calls on the adapter; collects the products
// the user may receive; and keeps the highest market-data sequence number
// in an id flow, so that a later subscription, in this process or a later
// one, can resume where the last one stopped.
//
// Owns the id flow; the thread and the adapter belong to the API object.
// Everything runs on that thread except construction and register_addr,
// which come before it starts. Nothing here is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/field/field_types.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/session/front_session.h"
#include "quillmar_tcp_api.h"

namespace vadro::flowstream {
class id_flow;
}

namespace vadro::quillmar {

class qmt_api_adapter;
struct depth_market_data_field;
struct rsp_info_field;
struct rsp_sub_md_field;
struct rsp_user_login_field;
struct user_sub_product_field;

class qmt_suber : public front_session {
 public:
  static constexpr const char* FLOW_NAME = "quillmar_tcp_api";
  // The number a subscription sends for quick: never kept, so that a
  // resume never sends it. A depth frame carrying it is delivered but not
  // kept; an id file holding it (kept by an older run) starts from 0.
  static constexpr uint32_t QUICK_SEQNO = 0xFFFFFFFFu;
  // The longest product list a subscription carries.
  static constexpr std::size_t PRODUCT_LIST_MAX = 512;

  // Makes the requester on thread's service and opens the id file
  // "<flow_path>/quillmar_tcp_api.id"; throws std::runtime_error when it
  // cannot be opened. settings shortens the requester's delays in tests.
  qmt_suber(event::io_service_thread* thread, qmt_api_adapter* adapter, const char* flow_path,
            const net::requester_settings& settings = net::requester_settings{});
  ~qmt_suber() override;
  qmt_suber(const qmt_suber&) = delete;
  qmt_suber& operator=(const qmt_suber&) = delete;

  // Before the thread starts. Only stream fronts (tcp://, unix://) are
  // taken: the login carries the password. 0 taken, -1 refused.
  int register_addr(const char* addr);
  // Null texts are empty.
  void req_user_login(const char* user_name, const char* password, const char* host_mask);
  void req_user_logout();
  void req_subscribe_md(const std::vector<std::string>& products, SUB_MODE_TYPE mode);

  uint32_t last_md_seqno() const { return last_md_seqno_; }
  const std::set<std::string>& valid_products() const { return valid_products_; }

 private:
  void on_connected(const net::net_addr& ep) override;
  void on_disconnected(const net::net_addr& ep) override;
  bool dispatch_response(qm_decoder* d) override;
  bool dispatch_read(qm_decoder* d) override;
  void stop_session() override { clear(); }

  void on_rsp_user_login(const rsp_user_login_field& f);
  void on_rsp_user_logout(const rsp_info_field& f);
  void on_rsp_sub_md(const rsp_sub_md_field& f);
  void on_user_sub_product(const user_sub_product_field& f);
  void on_snap_md(qm_decoder* d);
  void on_pub_md(qm_decoder* d);
  void on_md(qm_decoder* d);

  // The entries of one frame that were not read, and the first of them.
  struct skipped_entries {
    uint32_t count = 0;
    uint16_t first_fid = 0;
    uint16_t first_len = 0;
  };
  // Decodes the entry at itr into f. An entry of another field id, or one
  // shorter than T's wire form, is never read past: false, counted in
  // skipped.
  template <typename T>
  static bool read_entry(const qm_decoder* d, qm_decoder::const_iterator itr, T& f,
                         skipped_entries& skipped);
  // One WARNING for the frame when skipped holds any entry.
  template <typename T>
  static void log_skipped(const qm_decoder& d, const skipped_entries& skipped,
                          const char* handler);
  // Hands each entry of d's body, read as a T, to handle in body order;
  // entries that are not a whole T are skipped, with one WARNING a frame.
  template <typename T>
  void for_each_entry(const qm_decoder& d, void (qmt_suber::*handle)(const T&),
                      const char* handler);
  void clear();

  flowstream::id_flow* flow_;
  qmt_api_adapter* adapter_;
  uint32_t last_md_seqno_ = 0;
  std::set<std::string> valid_products_;

  // Tests hand exact-size frames to the read handlers.
  friend struct qmt_suber_test_access;
};

}  // namespace vadro::quillmar
