// A simulated exchange for the multicast client's end-to-end tests: a
// simulated platform front (sim_front) that takes the front's side of the
// multicast login, and a sender of exchange packets to loopback multicast
// groups. Speaks the platform protocol through the platform codec and writes
// exchange packets with its own writer (zmt_writer.h), nothing of the client.
//
// Login: a login request (14) is answered with a code segment (23) carrying
// the exchange's XOR routine, a key and a demo; the demo check (24) is
// answered, after the user's products (19), by a login response (15): 0 when
// the demo came back as the routine leaves it, 14 otherwise (or the refusal
// set in options). After an accepted login: price encodings (26), group
// addresses (25), the report interval (28), the snapshot (10) and its end
// (11) follow. Retransmission requests (12) over [start, end) are answered
// with the packets' records as message 22; (start, -1) streams every later
// packet as message 13 too until (-1, -1), a new login or the loss of
// that connection: each login starts with multicast delivery alone. The
// login response echoes the user name of the login request.
//
// Any number of clients: every answer and every TCP delivery goes to the
// connection that asked for it, and each connection asks for TCP delivery
// for itself.
//
// One control thread watches what the client sends; every operation is
// thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/field/message_fields.h"
#include "tools/sim_exchange/zmt_writer.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar {

class sim_exchange {
 public:
  struct instrument {
    std::string id;
    int32_t int_id;
    double base_price;
    double tick;
  };
  struct options {
    uint16_t front_port = 0;  // 0: an ephemeral port
    std::vector<std::string> products{"cu"};
    std::vector<instrument> instruments{{"cu2612", 7, 70000.0, 10.0}};
    // Announced as multi://<group>:<port>, each with its own sender.
    std::vector<std::string> groups;
    uint16_t port = 0;
    int report_interval = 0;  // 0: no message 28
    // The first snapshot's last number (a later one ends at the last packet
  // sent); the multicast stream goes on after it.
    uint32_t snapshot_seqno = 0;
    // Set: every login is refused with it, after the demo check.
    int login_error_id = 0;
    // Code length announced in message 23 (0: the routine's own).
    int32_t code_len = 0;
    // The TCP front's heartbeat period on an idle session (0: none); the
    // data flows over multicast, so without it the client drops a quiet
    // session after a few of its own heartbeat periods.
    std::chrono::milliseconds heartbeat{0};
    // Set: called on the control thread with one line for each client
    // connection, login answered, subscription, retransmission or
    // TCP-delivery request and disconnection; at destruction, a
    // disconnection line for each connection still open.
    std::function<void(const std::string& line)> on_event;
    // Packets kept for retransmission and TCP delivery, the newest; 0: all.
    std::size_t keep_packets = 0;
  };

  explicit sim_exchange(options opts);
  ~sim_exchange();
  sim_exchange(const sim_exchange&) = delete;
  sim_exchange& operator=(const sim_exchange&) = delete;

  sim_front& front() { return front_; }
  std::string address() const { return front_.address(); }
  const std::string& key() const { return key_; }

  // One packet to every group (duplicates on each), with the updates of
  // zmt_update; kept for retransmission and TCP streaming. skip: kept but
  // not sent. groups: a bit for each group it goes to, by index.
  void send_packet(uint32_t seqno, const std::vector<sim::zmt_update>& updates, bool encrypt,
                   bool skip = false, uint32_t groups = ~0u);
  // A heartbeat to the group of that index, naming the last number sent.
  void send_heartbeat(std::size_t group);
  // The depth record a packet's update makes, as the client must rebuild it
  // from the table's base and tick.
  depth_market_data_field record_of(const sim::zmt_update& u) const;

  // What the client asked: (start, end) of each message 12 in order.
  std::vector<std::pair<int32_t, int32_t>> retrans_requests() const;
  int logins_answered() const { return logins_.load(); }
  // The last number of each accepted login's snapshot, in order.
  std::vector<uint32_t> snapshot_ends() const;

  // A front that stops answering: while set, retransmission and TCP-delivery
  // requests are noted ("ignored: ...") and left unanswered, and no TCP
  // delivery goes out (it goes on, from the next packet, once cleared).
  void set_deaf(bool deaf);
  // Every connection's TCP delivery stops, without a word to the client.
  void interrupt_tcp_delivery();

 private:
  void run();
  // Handles what the front received since the last call.
  void poll_front();
  void on_frame(const sim_front::received_frame& f);
  void on_login(const sim_front::received_frame& f);
  void on_check(const sim_front::received_frame& f);
  void on_subscribe(const sim_front::received_frame& f);
  void on_retrans(int conn, int32_t start, int32_t end);
  void send_depth(int conn, uint16_t msgid, uint32_t seqno);
  void emit(const std::string& line) const;

  options opts_;
  sim_front front_;
  std::string key_;
  std::string demo_;
  std::vector<int> senders_;  // UDP sockets, one per group
  std::vector<uint32_t> groups_;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::vector<sim::zmt_update>> history_;
  uint32_t last_sent_ = 0;
  std::vector<std::pair<int32_t, int32_t>> retrans_;
  // The connections that asked for TCP delivery.
  std::set<int> tcp_conns_;
  std::vector<uint32_t> snapshot_ends_;
  bool deaf_ = false;
  std::atomic<int> logins_{0};
  std::atomic<bool> running_{true};
  // Control thread only.
  int conns_seen_ = 0;
  std::map<int, std::size_t> open_;     // open connection -> frames handled
  std::map<int, std::string> users_;    // connection -> user of its last login
  std::thread thread_;
};

}  // namespace vadro::quillmar
