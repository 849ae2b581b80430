#include "tools/sim_front/sim_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "platform/base/error_id.h"
#include "platform/base/product_ids.h"
#include "platform/field/field_types.h"
#include "platform/protocol/msg_id.h"
#include "platform/protocol/qm_decoder.h"

namespace vadro::quillmar {

namespace {

// The longest the loop sleeps with nothing to do; it wakes at once for
// actions, reads and writable sockets.
constexpr int POLL_MS = 200;

enum : int { WAKE = -1, LISTENER = -2 };

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<user_sub_product_field> product_records(const std::vector<std::string>& products) {
  std::vector<user_sub_product_field> out(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    out[i].user_id = 1;
    out[i].product_id = products[i].c_str();
    out[i].md_topicid = 1;
    out[i].status = ACTIVE;
  }
  return out;
}

// The local date ("20261214") or time ("09:15:00") now.
std::string local_now(bool date) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  const std::size_t n = date ? std::strftime(text, sizeof text, "%Y%m%d", &tm)
                             : std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return std::string(text, n);
}

template <typename T>
std::optional<T> decode_first(const sim_front::received_frame& frame) {
  qm_decoder d;
  if (d.decode(frame.raw.data(), static_cast<int>(frame.raw.size())) <= 0) return std::nullopt;
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (d.field_id(it) != T::FIELD_ID) continue;
    T record;
    if (d.get_field(record, it) < 0) return std::nullopt;
    return record;
  }
  return std::nullopt;
}

}  // namespace

sim_front::sim_front(options opts)
    : opts_(std::move(opts)),
      history_(opts_.keep_bytes, opts_.first_seqno),
      market_(opts_.answer.products) {
  if (opts_.unix_path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::runtime_error("unix path too long");
  }
  event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd_ < 0) throw std::runtime_error("eventfd failed");
  if (!open_listener()) {
    const int err = errno;
    close_fd(event_fd_);
    throw listen_error("cannot listen on " + address() + ": " + std::strerror(err), err);
  }
  thread_ = std::thread([this] { run(); });
}

sim_front::~sim_front() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  close_fd(event_fd_);
  if (!opts_.unix_path.empty()) ::unlink(opts_.unix_path.c_str());
}

std::string sim_front::address() const {
  if (!opts_.unix_path.empty()) return "unix://" + opts_.unix_path;
  return "tcp://127.0.0.1:" + std::to_string(port_);
}

void sim_front::set_answers(answers a) {
  std::lock_guard<std::mutex> lk(mutex_);
  opts_.answer = std::move(a);
}

sim_front::answers sim_front::get_answers() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return opts_.answer;
}

void sim_front::set_silent(bool silent) {
  std::lock_guard<std::mutex> lk(mutex_);
  opts_.answer.silent = silent;
}

std::vector<std::string> sim_front::subscribed_products(std::string_view list,
                                                        const std::vector<std::string>& offered) {
  const std::vector<std::string_view> pieces = product_ids::read(list);
  const std::set<std::string_view> named(pieces.begin(), pieces.end());
  if (named.count("*") != 0) return offered;
  std::vector<std::string> out;
  for (const std::string& p : offered) {
    if (named.count(p) != 0) out.push_back(p);
  }
  return out;
}

int sim_front::depth_wire_offset(const char* member) {
  const field_describe* d = depth_market_data_field::get_field_describe();
  for (int i = 0; member != nullptr && i < d->member_count(); ++i) {
    if (std::strcmp(d->member_name(i), member) == 0) return d->member_offset_stream(i);
  }
  return -1;
}

// ---- observations

int sim_front::connection_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return static_cast<int>(conns_.size());
}

bool sim_front::wait_connections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  return changed_.wait_for(lk, timeout, [&] { return static_cast<int>(conns_.size()) >= n; });
}

int sim_front::current_connection() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return !conns_.empty() && conns_.back().fd >= 0 ? static_cast<int>(conns_.size()) - 1 : -1;
}

bool sim_front::is_open(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  return conn >= 0 && static_cast<std::size_t>(conn) < conns_.size() &&
         conns_[static_cast<std::size_t>(conn)].fd >= 0;
}

bool sim_front::wait_closed(int conn, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  return changed_.wait_for(lk, timeout, [&] {
    return conn >= 0 && static_cast<std::size_t>(conn) < conns_.size() &&
           conns_[static_cast<std::size_t>(conn)].fd < 0;
  });
}

std::vector<sim_front::received_frame> sim_front::frames(int conn) const {
  std::lock_guard<std::mutex> lk(mutex_);
  std::vector<received_frame> out;
  for (const received_frame& f : received_) {
    if (f.conn == conn) out.push_back(f);
  }
  return out;
}

int sim_front::frame_count(uint16_t msgid) const {
  std::lock_guard<std::mutex> lk(mutex_);
  return static_cast<int>(
      std::count_if(received_.begin(), received_.end(),
                    [&](const received_frame& f) { return f.head.msgid == msgid; }));
}

std::optional<sim_front::received_frame> sim_front::wait_frame(
    uint16_t msgid, int nth, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  const received_frame* found = nullptr;
  changed_.wait_for(lk, timeout, [&] {
    int seen = 0;
    for (const received_frame& f : received_) {
      if (f.head.msgid == msgid && ++seen == nth) {
        found = &f;
        return true;
      }
    }
    return false;
  });
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<req_user_login_field> sim_front::decode_login(const received_frame& frame) {
  return decode_first<req_user_login_field>(frame);
}

std::optional<req_sub_md_field> sim_front::decode_subscribe(const received_frame& frame) {
  return decode_first<req_sub_md_field>(frame);
}

// ---- actions

sim_front::connection* sim_front::current() {
  if (conns_.empty() || conns_.back().fd < 0 || conns_.back().close_when_sent) return nullptr;
  return &conns_.back();
}

bool sim_front::queue(chunk c) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    connection* conn = current();
    if (conn == nullptr) return false;
    conn->out.push_back(std::move(c));
  }
  wake();
  return true;
}

bool sim_front::push_products(const std::vector<std::string>& products) {
  chunk c;
  frame_writer w;
  // None: one frame without entries.
  const bool made = products.empty()
                        ? w.append(&c.bytes, QUILLMAR_DATA, MSG_PUB_USER_SUB_PRODUCT, 0,
                                   product_records(products))
                        : w.append_all(&c.bytes, QUILLMAR_DATA, MSG_PUB_USER_SUB_PRODUCT, 0,
                                       product_records(products));
  if (!made) {
    return false;
  }
  return queue(std::move(c));
}

bool sim_front::push_records(uint16_t msgid, const std::vector<depth_market_data_field>& records,
                             uint32_t first_seqno, int per_frame) {
  if (per_frame < 1 || per_frame > frame_writer::MAX_DEPTH_RECORDS || records.empty()) {
    return false;
  }
  chunk c;
  frame_writer w;
  uint32_t seqno = first_seqno;
  for (std::size_t i = 0; i < records.size(); i += static_cast<std::size_t>(per_frame)) {
    const int n =
        static_cast<int>(std::min(records.size() - i, static_cast<std::size_t>(per_frame)));
    if (!w.append_depth(&c.bytes, msgid, seqno++, records.data() + i, n)) return false;
  }
  return queue(std::move(c));
}

bool sim_front::push_snapshot(const std::vector<depth_market_data_field>& records,
                              uint32_t first_seqno, int per_frame) {
  return push_records(MSG_PUB_SNAP_MD, records, first_seqno, per_frame);
}

bool sim_front::push_depth(const std::vector<depth_market_data_field>& records,
                           uint32_t first_seqno, int per_frame) {
  return push_records(MSG_PUB_DEPTH_MD, records, first_seqno, per_frame);
}

bool sim_front::push_end_snapshot(int32_t last_md_seqno) {
  end_snap_md_field end;
  end.last_md_seqno = last_md_seqno;
  chunk c;
  frame_writer w;
  return w.append(&c.bytes, QUILLMAR_DATA, MSG_END_SNAP_MD, 0, end) && queue(std::move(c));
}

bool sim_front::report_error(int32_t error_id, const std::string& error_msg) {
  rsp_info_field info;
  info.error_id = error_id;
  info.error_msg = error_msg.empty() ? get_str_error_id(error_id) : error_msg.c_str();
  chunk c;
  frame_writer w;
  return w.append(&c.bytes, QUILLMAR_DATA, MSG_REPORT_ERROR, 0, info) && queue(std::move(c));
}

bool sim_front::send_raw(std::string_view bytes) {
  if (bytes.empty()) return false;
  return queue(chunk{std::string(bytes), false, {}});
}

bool sim_front::send_raw_to(int conn, std::string_view bytes) {
  if (bytes.empty()) return false;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (conn < 0 || static_cast<std::size_t>(conn) >= conns_.size()) return false;
    connection& c = conns_[static_cast<std::size_t>(conn)];
    if (c.fd < 0 || c.close_when_sent) return false;
    c.out.push_back(chunk{std::string(bytes), false, {}});
  }
  wake();
  return true;
}

bool sim_front::send_bytewise(std::string_view bytes, std::chrono::microseconds gap) {
  if (bytes.empty() || gap.count() < 0) return false;
  return queue(chunk{std::string(bytes), true, gap});
}

bool sim_front::drop(bool reset) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    connection* c = current();
    if (c == nullptr) return false;
    c->close_when_sent = true;
    c->reset_now = reset;
  }
  wake();
  return true;
}

// ---- the feed

bool sim_front::install_feed(std::unique_ptr<depth_feed> feed, std::string* problem) {
  if (feed_report_.running) {
    *problem = "a feed is running";
    return false;
  }
  if (current() == nullptr) {
    *problem = "no open connection";
    return false;
  }
  feed_ = std::move(feed);
  feed_conn_ = static_cast<int>(conns_.size()) - 1;
  feed_blocked_ = false;
  feed_report_ = feed_->progress();
  return true;
}

bool sim_front::start_feed(const feed_options& opts, std::string* why) {
  std::string problem = depth_feed::check(opts);
  if (problem.empty()) {
    feed_options o = opts;
    if (o.instruments.empty()) o.instruments = get_answers().products;
    std::lock_guard<std::mutex> lk(mutex_);
    o.market = &market_;
    install_feed(std::make_unique<depth_feed>(std::move(o)), &problem);
  }
  if (!problem.empty()) {
    if (why != nullptr) *why = problem;
    return false;
  }
  wake();
  return true;
}

sim_front::stream_start sim_front::plan_locked(uint32_t after) const {
  stream_start s;
  const uint32_t next = history_.next_seqno();
  s.first_seqno = next;
  if (after == 0xFFFFFFFFu) return s;  // quick: what comes next
  if (after != 0 && after >= next) {
    s.first_seqno = after + 1;
    s.ahead = after + 1 != next;
    return s;
  }
  // A restart asks for the beginning, so for anything ever dropped.
  const uint32_t want = after == 0 ? 0 : after + 1;
  s.older = history_.dropped_up_to(want);
  s.first_seqno = history_.first_kept_from(want);
  return s;
}

sim_front::stream_start sim_front::plan_stream(uint32_t after) const {
  std::lock_guard<std::mutex> lk(mutex_);
  return plan_locked(after);
}

std::size_t sim_front::kept_bytes() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return history_.kept_bytes();
}

bool sim_front::start_stream_feed(feed_options opts, uint32_t after, stream_start* where,
                                  std::string* why) {
  std::string problem = depth_feed::check(opts);
  if (problem.empty()) {
    if (opts.instruments.empty()) opts.instruments = get_answers().products;
    std::lock_guard<std::mutex> lk(mutex_);
    const stream_start s = plan_locked(after);
    opts.first_seqno = s.first_seqno;
    opts.again_from = opts.again_end = 0;
    if (after != 0xFFFFFFFFu && !s.ahead) {
      // The frames kept when it starts: none of those it keeps itself.
      opts.first_seqno = history_.next_seqno();
      opts.again_from = s.first_seqno;
      opts.again_end = opts.first_seqno;
    }
    opts.history = &history_;
    opts.market = &market_;
    if (install_feed(std::make_unique<depth_feed>(std::move(opts)), &problem) && where != nullptr) {
      *where = s;
    }
  }
  if (!problem.empty()) {
    if (why != nullptr) *why = problem;
    return false;
  }
  wake();
  return true;
}

void sim_front::stop_feed() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (feed_) feed_->stop();
  }
  wake();
}

sim_front::feed_report sim_front::feed_status() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return feed_report_;
}

bool sim_front::wait_feed_done(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mutex_);
  return changed_.wait_for(lk, timeout, [&] { return !feed_report_.running; });
}

// ---- the front's thread

void sim_front::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
}

bool sim_front::open_listener() {
  if (opts_.unix_path.empty()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opts_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, opts_.backlog) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      const int err = errno;
      port_ = opts_.port;
      close_fd(listen_fd_);
      errno = err;
      return false;
    }
    port_ = ntohs(addr.sin_port);
    return true;
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, opts_.unix_path.c_str(), opts_.unix_path.size() + 1);
  ::unlink(opts_.unix_path.c_str());
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, opts_.backlog) != 0) {
    const int err = errno;
    close_fd(listen_fd_);
    errno = err;
    return false;
  }
  return true;
}

void sim_front::run() {
  std::unique_lock<std::mutex> lk(mutex_);
  std::vector<pollfd> fds;
  std::vector<int> owners;  // per entry of fds: a connection number, WAKE or LISTENER
  while (!stopping_) {
    const clock::time_point now = clock::now();
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      connection& c = conns_[i];
      if (c.fd < 0) continue;
      const int id = static_cast<int>(i);
      if (c.reset_now) {
        close_connection(id, true);
        continue;
      }
      heartbeat(id, now);
      flush(id, now);
      const bool feed_mid = feed_ && feed_conn_ == id && feed_->mid_batch();
      if (c.fd >= 0 && c.close_when_sent && c.out.empty() && !feed_mid) close_connection(id, false);
    }
    changed_.notify_all();

    fds.clear();
    owners.clear();
    fds.push_back({event_fd_, POLLIN, 0});
    owners.push_back(WAKE);
    fds.push_back({listen_fd_, POLLIN, 0});
    owners.push_back(LISTENER);
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const connection& c = conns_[i];
      if (c.fd < 0) continue;
      const bool paced = !c.out.empty() && c.out.front().bytewise && c.next_byte > now;
      const bool feed_wants =
          feed_ && feed_conn_ == static_cast<int>(i) && feed_report_.running && feed_blocked_;
      const bool want_out = (!c.out.empty() && !paced) || feed_wants;
      fds.push_back({c.fd, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0});
      owners.push_back(static_cast<int>(i));
    }
    const int timeout = poll_timeout_ms(now);

    lk.unlock();
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    lk.lock();
    if (ready <= 0) continue;

    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == WAKE) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(event_fd_, &count, sizeof count);
      } else if (owners[i] == LISTENER) {
        accept_all();
      } else if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                 conns_[static_cast<std::size_t>(owners[i])].fd >= 0) {
        // Writes happen at the top of the loop; reading also finds hang-ups.
        read_from(owners[i]);
      }
    }
  }
  for (std::size_t i = 0; i < conns_.size(); ++i) {
    if (conns_[i].fd >= 0) close_connection(static_cast<int>(i), false);
  }
  close_fd(listen_fd_);
  changed_.notify_all();
}

int sim_front::poll_timeout_ms(clock::time_point now) const {
  clock::time_point wake_at = now + std::chrono::milliseconds(POLL_MS);
  for (const connection& c : conns_) {
    if (c.fd >= 0 && !c.out.empty() && c.out.front().bytewise)
      wake_at = std::min(wake_at, c.next_byte);
  }
  // A feed at a rate waits for its next frame.
  if (feed_ && feed_report_.running && !feed_blocked_ && !feed_->mid_batch()) {
    wake_at = std::min(wake_at, feed_->next_due());
  }
  if (wake_at <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count());
}

void sim_front::heartbeat(int id, clock::time_point now) {
  connection& c = conns_[static_cast<std::size_t>(id)];
  if (opts_.heartbeat.count() <= 0 || now < c.next_heartbeat) return;
  c.next_heartbeat = now + opts_.heartbeat;
  // Only between frames: a feed writes its frames straight to the socket.
  const bool feeding = feed_ && feed_conn_ == id && feed_report_.running;
  if (!c.out.empty() || feeding || c.close_when_sent) return;
  quillmar_head h{};
  h.version = quillmar_head::VERSION;
  h.type = QUILLMAR_HEARTBEAT;
  std::string frame(quillmar_head::LEN, '\0');
  h.write(frame.data());
  c.out.push_back(chunk{std::move(frame), false, {}});
}

void sim_front::accept_all() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (opts_.unix_path.empty()) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    connection& c = conns_.emplace_back();
    c.fd = fd;
    c.next_heartbeat = clock::now() + opts_.heartbeat;
  }
}

void sim_front::read_from(int id) {
  connection& c = conns_[static_cast<std::size_t>(id)];
  bool gone = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n > 0) {
      c.in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    gone = true;  // end of stream or a reset
    break;
  }
  std::size_t used = 0;
  while (c.in.size() - used >= static_cast<std::size_t>(quillmar_head::LEN)) {
    const quillmar_head head = quillmar_head::read(c.in.data() + used);
    const std::size_t len = static_cast<std::size_t>(quillmar_head::LEN) + head.bodylen;
    if (c.in.size() - used < len) break;
    received_frame& f = received_.emplace_back();
    f.conn = id;
    f.head = head;
    f.raw.assign(c.in, used, len);
    used += len;
    answer(id, f);
  }
  c.in.erase(0, used);
  if (gone) close_connection(id, false);
}

void sim_front::answer(int id, const received_frame& f) {
  connection& c = conns_[static_cast<std::size_t>(id)];
  const answers& a = opts_.answer;
  if (a.silent || f.head.type != QUILLMAR_REQ || a.unanswered.count(f.head.msgid) != 0 ||
      c.fd < 0 || c.close_when_sent) {
    return;
  }
  chunk out;
  switch (f.head.msgid) {
    case MSG_REQ_USER_LOGIN: {
      const req_user_login_field req = decode_login(f).value_or(req_user_login_field{});
      rsp_user_login_field rsp;
      rsp.user_name = req.user_name;
      rsp.trading_day = a.trading_day.empty() ? local_now(true).c_str() : a.trading_day.c_str();
      rsp.login_time = a.login_time.empty() ? local_now(false).c_str() : a.login_time.c_str();
      rsp.error_id = a.login_error_id;
      if (a.login_error_id == ERROR_NONE && !a.products.empty()) {
        writer_.append_all(&out.bytes, QUILLMAR_DATA, MSG_PUB_USER_SUB_PRODUCT, 0,
                           product_records(a.products));
      }
      writer_.append(&out.bytes, QUILLMAR_RSP, MSG_RSP_USER_LOGIN, f.head.seqno, rsp);
      break;
    }
    case MSG_REQ_USER_LOGOUT: {
      rsp_info_field rsp;
      rsp.error_id = ERROR_NONE;
      rsp.error_msg = get_str_error_id(ERROR_NONE);
      writer_.append(&out.bytes, QUILLMAR_RSP, MSG_RSP_USER_LOGOUT, f.head.seqno, rsp);
      break;
    }
    case MSG_REQ_SUB_MD: {
      const req_sub_md_field req = decode_subscribe(f).value_or(req_sub_md_field{});
      rsp_sub_md_field rsp;
      rsp.product_id_list = req.product_id_list;
      rsp.error_id = a.sub_error_id;
      writer_.append(&out.bytes, QUILLMAR_RSP, MSG_RSP_SUB_MD, f.head.seqno, rsp);
      break;
    }
    default:
      return;
  }
  c.out.push_back(std::move(out));
}

void sim_front::flush(int id, clock::time_point now) {
  connection& c = conns_[static_cast<std::size_t>(id)];
  depth_feed* feed = feed_ && feed_conn_ == id && feed_report_.running ? feed_.get() : nullptr;
  if (feed != nullptr) feed_blocked_ = false;
  for (;;) {
    // A feed batch under way goes first; other bytes go between batches.
    if (feed != nullptr && (feed->mid_batch() || c.out.empty())) {
      const depth_feed::state s = feed->pump(c.fd, c.out.empty() && !c.close_when_sent);
      feed_report_ = feed->progress();
      if (s == depth_feed::state::failed) {
        close_connection(id, false);
        return;
      }
      if (s == depth_feed::state::blocked) {
        feed_blocked_ = true;
        return;
      }
      if (s == depth_feed::state::done) feed = nullptr;
      if (c.out.empty()) return;
    }
    if (c.out.empty()) return;
    const flushed r = write_out(c, now);
    if (r == flushed::failed) {
      close_connection(id, false);
      return;
    }
    if (r != flushed::drained || feed == nullptr) return;
  }
}

sim_front::flushed sim_front::write_out(connection& c, clock::time_point now) {
  while (!c.out.empty()) {
    chunk& k = c.out.front();
    std::size_t len = k.bytes.size() - c.out_sent;
    if (k.bytewise) {
      if (c.next_byte > now) return flushed::paced;
      len = 1;
    }
    const ssize_t n = ::send(c.fd, k.bytes.data() + c.out_sent, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return flushed::blocked;
    if (n <= 0) return flushed::failed;
    c.out_sent += static_cast<std::size_t>(n);
    if (k.bytewise && k.gap.count() > 0) {
      now = clock::now();
      c.next_byte = now + k.gap;
    }
    if (c.out_sent == k.bytes.size()) {
      c.out.pop_front();
      c.out_sent = 0;
    }
  }
  return flushed::drained;
}

void sim_front::close_connection(int id, bool reset) {
  connection& c = conns_[static_cast<std::size_t>(id)];
  if (reset) {
    const linger now{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  close_fd(c.fd);
  c.out.clear();
  c.out_sent = 0;
  c.in.clear();
  if (feed_ && feed_conn_ == id && feed_report_.running) {
    feed_->abandon();
    feed_report_ = feed_->progress();
  }
  changed_.notify_all();
}

}  // namespace vadro::quillmar
