#include "tools/sim_exchange/sim_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/protocol/msg_id.h"
#include "tools/sim_front/frame_writer.h"

namespace vadro::quillmar {

namespace {

uint32_t be32_at(std::string_view s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

uint16_t be16_at(std::string_view s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// The body of the first entry with id fid; empty when there is none.
std::string_view entry_of(std::string_view body, uint16_t fid) {
  std::size_t at = 0;
  while (at + 4 <= body.size()) {
    const uint16_t id = be16_at(body, at);
    const uint16_t len = be16_at(body, at + 2);
    if (at + 4 + len > body.size()) break;
    if (id == fid) return body.substr(at + 4, len);
    at += 4 + len;
  }
  return {};
}

sim_front::options front_options(uint16_t port, std::chrono::milliseconds heartbeat) {
  sim_front::options o;
  o.port = port;
  o.heartbeat = heartbeat;
  o.answer.unanswered = {MSG_REQ_USER_LOGIN};
  return o;
}

frame_writer& writer() {
  static thread_local frame_writer w;
  return w;
}

}  // namespace

sim_exchange::sim_exchange(options opts) : opts_(std::move(opts)), front_(front_options(opts_.front_port, opts_.heartbeat)) {
  for (int i = 0; i < 12; ++i) key_.push_back(static_cast<char>(0x41 + i * 3));
  demo_ = "demo-0123456789";
  for (const std::string& g : opts_.groups) {
    in_addr a{};
    if (::inet_pton(AF_INET, g.c_str(), &a) != 1) throw std::runtime_error("sim_exchange: group " + g);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char loop = 1;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("sim_exchange: sender set-up failed");
    }
    senders_.push_back(fd);
    groups_.push_back(a.s_addr);
  }
  thread_ = std::thread([this] { run(); });
}

sim_exchange::~sim_exchange() {
  running_ = false;
  thread_.join();
  // The front closes what is still open as it goes.
  if (opts_.on_event) {
    for (const int conns = front_.connection_count(); conns_seen_ < conns; ++conns_seen_) {
      open_.emplace(conns_seen_, 0);
      emit("client connected: connection " + std::to_string(conns_seen_));
    }
    for (const auto& [conn, handled] : open_) {
      emit("client disconnected: connection " + std::to_string(conn));
    }
  }
  for (int fd : senders_) ::close(fd);
}

void sim_exchange::emit(const std::string& line) const {
  if (opts_.on_event) opts_.on_event(line);
}

void sim_exchange::run() {
  while (running_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    poll_front();
  }
}

void sim_exchange::poll_front() {
  for (const int conns = front_.connection_count(); conns_seen_ < conns; ++conns_seen_) {
    open_.emplace(conns_seen_, 0);
    emit("client connected: connection " + std::to_string(conns_seen_));
  }
  for (auto it = open_.begin(); it != open_.end();) {
    const int conn = it->first;
    // Read after the state: a closed connection's frames are all there.
    const bool open = front_.is_open(conn);
    const std::vector<sim_front::received_frame> frames = front_.frames(conn);
    for (std::size_t& handled = it->second; handled < frames.size(); ++handled) {
      on_frame(frames[handled]);
    }
    if (open) {
      ++it;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      tcp_conns_.erase(conn);
    }
    users_.erase(conn);
    emit("client disconnected: connection " + std::to_string(conn));
    it = open_.erase(it);
  }
}

void sim_exchange::on_frame(const sim_front::received_frame& f) {
  switch (f.head.msgid) {
    case MSG_REQ_USER_LOGIN:
      on_login(f);
      break;
    case MSG_REQ_CHECK_DEMO_DATA:
      on_check(f);
      break;
    case MSG_REQ_SUB_MD:
      on_subscribe(f);
      break;
    case MSG_REQ_RETRANS_MD: {
      const std::string_view e = entry_of(f.body(), req_retran_md_field::FIELD_ID);
      if (e.size() >= 8) {
        on_retrans(f.conn, static_cast<int32_t>(be32_at(e, 0)),
                   static_cast<int32_t>(be32_at(e, 4)));
      }
      break;
    }
    default:
      break;
  }
}

void sim_exchange::on_login(const sim_front::received_frame& login) {
  const std::optional<req_user_login_field> req = sim_front::decode_login(login);
  users_[login.conn] = req ? req->user_name.get_value() : "";
  {
    // A new login starts with multicast delivery alone.
    std::lock_guard lock(mutex_);
    tcp_conns_.erase(login.conn);
  }
  encrypt_code_segment_field f;
  f.compiled_code.set_value(sim::xor_routine.data(), static_cast<int>(sim::xor_routine.size()));
  f.code_len = opts_.code_len != 0 ? opts_.code_len : static_cast<int32_t>(sim::xor_routine.size());
  f.check_code = 0;
  f.arg1.set_value(key_.data(), static_cast<int>(key_.size()));
  char demo[100] = {};
  const int32_t len = static_cast<int32_t>(demo_.size());
  std::memcpy(demo, &len, 4);
  std::memcpy(demo + 4, demo_.data(), demo_.size());
  f.demo_data.set_value(demo, 100);
  std::string out;
  writer().append(&out, QUILLMAR_RSP, MSG_RSP_PUB_ENCRYPT_CODE, login.head.seqno, f);
  front_.send_raw_to(login.conn, out);
}

void sim_exchange::on_check(const sim_front::received_frame& f) {
  const std::string_view e = entry_of(f.body(), req_check_encrypt_field::FIELD_ID);
  std::string expected = demo_;
  sim::xor_bytes(expected.data(), static_cast<int>(expected.size()), key_, 1);
  const bool demo_ok = e.size() >= 104 && be32_at(e, 100) == expected.size() &&
                       e.substr(0, expected.size()) == expected;
  const int error = !demo_ok ? 14 : opts_.login_error_id;

  std::string out;
  if (error == 0) {
    for (const std::string& p : opts_.products) {
      user_sub_product_field sp;
      sp.product_id = p.c_str();
      writer().append(&out, QUILLMAR_DATA, MSG_PUB_USER_SUB_PRODUCT, 0, sp);
    }
  }
  rsp_user_login_field rsp;
  const std::string& user = users_[f.conn];
  rsp.user_name = user.c_str();
  rsp.trading_day = "20261212";
  rsp.login_time = "09:15:00";
  rsp.error_id = error;
  writer().append(&out, QUILLMAR_RSP, MSG_RSP_USER_LOGIN, f.head.seqno, rsp);
  if (error == 0) {
    for (const instrument& i : opts_.instruments) {
      ins_price_encode_info_field info;
      info.instrument_id = i.id.c_str();
      info.ins_int_id = i.int_id;
      info.product_id = opts_.products.empty() ? "" : opts_.products[0].c_str();
      info.base_price = i.base_price;
      info.price_tick = i.tick;
      info.volume_multiple = 5;
      writer().append(&out, QUILLMAR_DATA, MSG_PUB_INS_PRICE_ENCODE_INFO, 0, info);
    }
    int16_t channel = 0;
    for (const std::string& g : opts_.groups) {
      multi_address_field a;
      a.channel_no = ++channel;
      a.multi_address = ("multi://" + g + ":" + std::to_string(opts_.port)).c_str();
      writer().append(&out, QUILLMAR_DATA, MSG_PUB_MULTI_ADDRESS, 0, a);
    }
    if (opts_.report_interval > 0) {
      mchannel_report_config_field r;
      r.report_interval = opts_.report_interval;
      writer().append(&out, QUILLMAR_DATA, MSG_MULTI_CHANNEL_REPORT_CONFIG, 0, r);
    }
    std::vector<depth_market_data_field> snap;
    for (const instrument& i : opts_.instruments) {
      depth_market_data_field d;
      d.instrument_id = i.id.c_str();
      d.ins_int_id = i.int_id;
      d.last_price = i.base_price;
      snap.push_back(d);
    }
    // A later login's snapshot ends at the last packet sent so far.
    uint32_t last = opts_.snapshot_seqno;
    {
      std::lock_guard lock(mutex_);
      if (!history_.empty() && history_.rbegin()->first > last) last = history_.rbegin()->first;
      snapshot_ends_.push_back(last);
    }
    writer().append_depth(&out, MSG_PUB_SNAP_MD, last, snap.data(), static_cast<int>(snap.size()));
    end_snap_md_field end;
    end.last_md_seqno = static_cast<int32_t>(last);
    writer().append(&out, QUILLMAR_DATA, MSG_END_SNAP_MD, 0, end);
  }
  front_.send_raw_to(f.conn, out);
  ++logins_;
  emit("login: connection " + std::to_string(f.conn) + " user[" + user + "] " +
       (error == 0 ? std::string("accepted") : "refused with error " + std::to_string(error)));
}

void sim_exchange::on_subscribe(const sim_front::received_frame& f) {
  const std::optional<req_sub_md_field> sub = sim_front::decode_subscribe(f);
  emit("subscription: connection " + std::to_string(f.conn) + " products[" +
       (sub ? sub->product_id_list.get_value() : "?") + "]");
}

void sim_exchange::on_retrans(int conn, int32_t start, int32_t end) {
  const std::string who = "connection " + std::to_string(conn);
  std::unique_lock lock(mutex_);
  retrans_.emplace_back(start, end);
  if (deaf_) {
    lock.unlock();
    emit("ignored: " + who + " asked [" + std::to_string(start) + ", " + std::to_string(end) +
         ")");
    return;
  }
  if (start >= 0 && end >= 0) {
    for (int32_t s = start; s < end; ++s) {
      send_depth(conn, MSG_PUB_RETRANS_MD, static_cast<uint32_t>(s));
    }
    lock.unlock();
    emit("retransmission: " + who + " seqnos [" + std::to_string(start) + ", " +
         std::to_string(end) + ")");
  } else if (start >= 0) {
    tcp_conns_.insert(conn);
    for (auto it = history_.upper_bound(static_cast<uint32_t>(start)); it != history_.end(); ++it) {
      send_depth(conn, MSG_PUB_DEPTH_MD, it->first);
    }
    lock.unlock();
    emit("TCP delivery: " + who + " after seqno " + std::to_string(start));
  } else {
    tcp_conns_.erase(conn);
    lock.unlock();
    emit("TCP delivery stopped: " + who + ", multicast alone again");
  }
}

// Lock held.
void sim_exchange::send_depth(int conn, uint16_t msgid, uint32_t seqno) {
  auto it = history_.find(seqno);
  if (it == history_.end()) return;
  std::vector<depth_market_data_field> records;
  for (const sim::zmt_update& u : it->second) records.push_back(record_of(u));
  std::string out;
  writer().append_depth(&out, msgid, seqno, records.data(), static_cast<int>(records.size()));
  front_.send_raw_to(conn, out);
}

void sim_exchange::send_packet(uint32_t seqno, const std::vector<sim::zmt_update>& updates,
                               bool encrypt, bool skip, uint32_t groups) {
  const std::string p =
      sim::zmt_packet(seqno, updates.data(), static_cast<int>(updates.size()), encrypt, key_);
  std::lock_guard lock(mutex_);
  history_[seqno] = updates;
  if (opts_.keep_packets > 0 && history_.size() > opts_.keep_packets) history_.erase(history_.begin());
  last_sent_ = seqno;
  if (!deaf_) {
    for (const int conn : tcp_conns_) send_depth(conn, MSG_PUB_DEPTH_MD, seqno);
  }
  if (skip) return;
  for (std::size_t i = 0; i < senders_.size(); ++i) {
    if (i < 32 && (groups >> i & 1u) == 0) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(opts_.port);
    to.sin_addr.s_addr = groups_[i];
    ::sendto(senders_[i], p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

void sim_exchange::send_heartbeat(std::size_t group) {
  std::lock_guard lock(mutex_);
  if (group >= senders_.size()) return;
  const std::string p = sim::zmt_heartbeat(last_sent_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(opts_.port);
  to.sin_addr.s_addr = groups_[group];
  ::sendto(senders_[group], p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

depth_market_data_field sim_exchange::record_of(const sim::zmt_update& u) const {
  depth_market_data_field d;
  for (const instrument& i : opts_.instruments) {
    if (i.int_id != u.ins_int_id) continue;
    d.instrument_id = i.id.c_str();
    d.ins_int_id = i.int_id;
    d.last_price = i.base_price + static_cast<double>(u.last_ticks) * i.tick;
    d.bid1_price = i.base_price + static_cast<double>(u.bid_ticks) * i.tick;
    d.ask1_price = i.base_price + static_cast<double>(u.ask_ticks) * i.tick;
  }
  d.volume = static_cast<int32_t>(u.volume);
  d.turn_over = u.turnover;
  d.open_interest = static_cast<double>(u.open_interest);
  d.bid1_volume = static_cast<int32_t>(u.bid_volume);
  d.ask1_volume = static_cast<int32_t>(u.ask_volume);
  // As the multicast side shows it: "HH:MM:SS", none outside the day.
  if (u.seconds >= 0 && u.seconds < 86400) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(u.seconds / 3600),
                  static_cast<int>(u.seconds % 3600 / 60), static_cast<int>(u.seconds % 60));
    d.update_time = text;
  }
  d.update_msec = static_cast<int32_t>(u.msec);
  return d;
}

std::vector<uint32_t> sim_exchange::snapshot_ends() const {
  std::lock_guard lock(mutex_);
  return snapshot_ends_;
}

void sim_exchange::set_deaf(bool deaf) {
  std::lock_guard lock(mutex_);
  deaf_ = deaf;
}

void sim_exchange::interrupt_tcp_delivery() {
  std::lock_guard lock(mutex_);
  tcp_conns_.clear();
}

std::vector<std::pair<int32_t, int32_t>> sim_exchange::retrans_requests() const {
  std::lock_guard lock(mutex_);
  return retrans_;
}

}  // namespace vadro::quillmar
