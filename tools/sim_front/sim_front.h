// A simulated platform front for end-to-end tests, benchmarks and the demo:
// a loopback server that speaks the platform protocol with the platform's
// own codec and records, and nothing of the client under test.
//
// The front listens on 127.0.0.1 (a given or ephemeral port) or on a
// Unix-domain path, and runs one thread with a poll loop over non-blocking
// sockets. It accepts any number of connections, numbered 0, 1, 2... in
// accept order; they keep their number after they close. The newest one,
// while open, is the current connection: the actions below act on it, save
// send_raw_to, which names its connection.
//
// Answers (on the front's thread, as each whole frame arrives; see answers):
//   14 login request  -> [19 products push, data, seqno 0, one
//                         user_sub_product_field per product, 200 a frame
//                         at most (as many frames as it takes), only when
//                         the login is accepted and products are set]
//                        15 response, the request's seqno, one
//                         rsp_user_login_field: user name echoed, trading
//                         day, login time, error id (0: accepted)
//   16 logout request -> 17 response, the request's seqno, rsp_info_field
//                        (error id 0, "success")
//   20 subscription   -> 21 response, the request's seqno, rsp_sub_md_field:
//                        the request's product list echoed, sub_error_id
// Heartbeats and every other frame are recorded and never answered; the
// front sends heartbeats of its own only when options::heartbeat asks.
//
// Observations: every whole frame received, per connection and in arrival
// order, header and raw bytes. The front cuts frames by the header's
// bodylen alone, so a frame whose body does not decode is recorded too.
//
// Every operation is thread-safe; every wait is bounded (WAIT by default)
// and says whether it was met. The destructor stops the thread, closes
// every socket and removes the Unix path.
//
// Typical use in an end-to-end test:
//   sim_front::options opts;
//   opts.answer.products = {"IF2612", "IC2612"};
//   sim_front front(opts);
//   api->register_front(front.address().c_str()); ...
//   auto sub = front.wait_frame(MSG_REQ_SUB_MD);           // first subscription
//   auto req = sim_front::decode_subscribe(*sub);           // req_sub_md_field
//   front.push_depth(records, 1, 10);                      // seqno 1, 10 a frame
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/field/message_fields.h"
#include "platform/protocol/quillmar_head.h"
#include "tools/sim_front/depth_feed.h"
#include "tools/sim_front/depth_maker.h"
#include "tools/sim_front/frame_writer.h"

namespace vadro::quillmar {

class sim_front {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds WAIT{5000};

  // How the front answers requests. A frame is answered with the settings
  // in force when it arrives.
  struct answers {
    // 0 accepts every login; any other id refuses it with that id (no
    // products are pushed then).
    int login_error_id = 0;
    // Pushed in messages 19 of up to 200 each right before each accepted
    // login's response.
    std::vector<std::string> products;
    // Of the login response; empty: the local date ("20261214") and time
    // ("09:15:00") when the login arrives.
    std::string trading_day;
    std::string login_time;
    // The error id of every subscription answer.
    int sub_error_id = 0;
    // Answers nothing at all.
    bool silent = false;
    // Requests of these message ids (14, 16 or 20) go unanswered.
    std::set<uint16_t> unanswered;
  };

  struct options {
    uint16_t port = 0;      // 0: an ephemeral port
    std::string unix_path;  // when set, listen on this path instead of TCP
    answers answer;
    int backlog = 16;
    // A heartbeat frame on each idle connection this often, as a real
    // front keeps a quiet session alive; 0: none.
    std::chrono::milliseconds heartbeat{0};
    // The numbered stream of start_stream_feed: its first number, and the
    // bytes of the newest frames it keeps for subscriptions that resume or
    // restart (0: none).
    uint32_t first_seqno = 1;
    std::size_t keep_bytes = 0;
  };

  // One frame as received.
  struct received_frame {
    int conn = -1;         // connection number
    quillmar_head head{};  // header fields in host order
    std::string raw;       // the whole frame, header included
    std::string_view body() const { return std::string_view(raw).substr(quillmar_head::LEN); }
  };

  // See depth_feed.h.
  using feed_options = depth_feed::options;
  using feed_report = depth_feed::report;

  // Where a subscription's feed starts on the front's numbered stream.
  struct stream_start {
    uint32_t first_seqno = 0;  // of its first frame
    // It asked for frames that were sent but are no longer kept: it starts
    // at the oldest one kept (or the next new one).
    bool older = false;
    // It resumes past the newest number sent: the stream numbers on from
    // the one it asked for.
    bool ahead = false;
  };

  // What the constructor throws when it cannot listen: "cannot listen on
  // <address>: <reason>", and the errno value.
  struct listen_error : std::runtime_error {
    listen_error(const std::string& what, int err) : std::runtime_error(what), error(err) {}
    int error;
  };

  // Throws listen_error when it cannot listen, std::runtime_error for
  // another failure to start.
  explicit sim_front(options opts);
  sim_front() : sim_front(options{}) {}
  ~sim_front();
  sim_front(const sim_front&) = delete;
  sim_front& operator=(const sim_front&) = delete;

  // "tcp://127.0.0.1:<port>", or "unix://<path>" for a Unix path.
  std::string address() const;
  uint16_t port() const { return port_; }

  // Replaces the answer settings; set_silent changes that one alone.
  void set_answers(answers a);
  answers get_answers() const;
  void set_silent(bool silent);

  // What a subscription's product list (products separated by commas or
  // blanks, "*" for all) asks of the offered products: those it names, in
  // the offered order; names not offered are left out.
  static std::vector<std::string> subscribed_products(std::string_view list,
                                                      const std::vector<std::string>& offered);

  // Byte offset of a depth record member in the record's wire image (e.g.
  // 100 for "settlement_price"), for feed_options::stamp_offset; -1 for an
  // unknown name.
  static int depth_wire_offset(const char* member);

  // ---- observations

  // Connections accepted so far, closed ones included.
  int connection_count() const;
  bool wait_connections(int n, std::chrono::milliseconds timeout = WAIT) const;
  // The newest connection while it is open, else -1.
  int current_connection() const;
  bool is_open(int conn) const;
  // Until the front's end of conn is closed (by the peer, by drop, or a
  // failed write).
  bool wait_closed(int conn, std::chrono::milliseconds timeout = WAIT) const;

  // Frames received on conn, in order.
  std::vector<received_frame> frames(int conn) const;
  // Frames of msgid received on any connection so far.
  int frame_count(uint16_t msgid) const;
  // The nth (from 1) frame of msgid over all connections in arrival order,
  // e.g. wait_frame(MSG_REQ_SUB_MD, 2) for the second subscription.
  std::optional<received_frame> wait_frame(uint16_t msgid, int nth = 1,
                                           std::chrono::milliseconds timeout = WAIT) const;

  // The record of a login (14) or subscription (20) request; empty when the
  // frame holds no such entry or it is too short.
  static std::optional<req_user_login_field> decode_login(const received_frame& frame);
  static std::optional<req_sub_md_field> decode_subscribe(const received_frame& frame);

  // ---- actions on the current connection
  // Each returns false, doing nothing, when there is no current connection
  // or its arguments are unusable. Bytes go out in the order of the calls,
  // after those already queued; answers made meanwhile go between calls,
  // never inside one.

  // Message 19, seqno 0: one user_sub_product_field per product, 200 a
  // frame at most (as many frames as it takes; none given: one empty frame).
  bool push_products(const std::vector<std::string>& products);
  // Messages 10 (snapshot) or 13 (depth): the records cut into frames of
  // per_frame (1..198) records, the first frame with seqno first_seqno and
  // each next one more. All frames are written in one go: thousands of
  // frames make a burst.
  bool push_snapshot(const std::vector<depth_market_data_field>& records, uint32_t first_seqno,
                     int per_frame);
  bool push_depth(const std::vector<depth_market_data_field>& records, uint32_t first_seqno,
                  int per_frame);
  // Message 11, seqno 0: end_snap_md_field.
  bool push_end_snapshot(int32_t last_md_seqno);
  // Message 18, seqno 0: rsp_info_field; an empty text takes the error
  // id's own (get_str_error_id).
  bool report_error(int32_t error_id, const std::string& error_msg = {});
  // Any bytes, e.g. malformed frames.
  bool send_raw(std::string_view bytes);
  // The same on connection conn, current or not: a front's answer to the
  // connection that asked. False when conn is not open or is closing.
  bool send_raw_to(int conn, std::string_view bytes);
  // The bytes one send() each, gap apart, so the peer sees frames arrive
  // cut byte by byte (TCP_NODELAY is set; with no gap a slow reader may
  // still get several bytes in one read).
  bool send_bytewise(std::string_view bytes,
                     std::chrono::microseconds gap = std::chrono::microseconds{0});
  // Closes the current connection: after its queued bytes are written, or
  // at once with a reset when reset is set.
  bool drop(bool reset = false);

  // ---- the feed: depth frames streamed on the current connection
  // One feed at a time. It ends when its limits are met, stop_feed is
  // called or the connection closes; other writes go between its batches.
  // Records are made for opts.instruments, or, when those are empty, for
  // the answer settings' products (and "IF2612" when there are none), by
  // the front's one depth_maker: an instrument's prices, volume and the
  // rest go on from where the feeds before left them, as a market's do,
  // whichever connection they went to. false, with the reason in *why,
  // when the options are unusable, there is no current connection or a
  // feed is running.
  bool start_feed(const feed_options& opts, std::string* why = nullptr);
  // A feed on the front's one numbered stream (see options::first_seqno),
  // for a subscription whose last_md_seqno is after: 0 (restart) from the
  // oldest frame kept, 0xFFFFFFFF (quick) from the next new one, any other
  // (resume) from the one after it. The kept frames from there come first,
  // as they were sent but with only the records of opts.instruments, then
  // new frames numbered on from the newest ever sent (or from after + 1 when
  // that lies ahead); opts.first_seqno is not used. Every new frame written
  // whole is kept. *where, when given, says where it started.
  bool start_stream_feed(feed_options opts, uint32_t after, stream_start* where = nullptr,
                         std::string* why = nullptr);
  // Where start_stream_feed would start for after now.
  stream_start plan_stream(uint32_t after) const;
  // What the stream keeps: the bytes of its frames, and whether frames were
  // sent and are kept no longer.
  std::size_t kept_bytes() const;
  // No batch after the one under way; the feed then ends.
  void stop_feed();
  // Of the last feed started; running until it has ended.
  feed_report feed_status() const;
  bool wait_feed_done(std::chrono::milliseconds timeout = WAIT) const;

 private:
  struct chunk {
    std::string bytes;
    bool bytewise = false;
    std::chrono::microseconds gap{0};
  };
  struct connection {
    int fd = -1;
    std::string in;         // received bytes not yet cut into frames
    std::deque<chunk> out;  // in order; the front one partly written
    std::size_t out_sent = 0;
    clock::time_point next_byte{};  // bytewise pacing
    bool close_when_sent = false;
    bool reset_now = false;
    clock::time_point next_heartbeat{};
  };
  enum class flushed { drained, blocked, paced, failed };

  void run();
  void wake();
  // Lock held: the current connection or null.
  connection* current();
  bool queue(chunk c);
  bool push_records(uint16_t msgid, const std::vector<depth_market_data_field>& records,
                    uint32_t first_seqno, int per_frame);

  // In the constructor: false, errno telling why, when it cannot listen.
  bool open_listener();
  // Lock held.
  stream_start plan_locked(uint32_t after) const;
  bool install_feed(std::unique_ptr<depth_feed> feed, std::string* problem);
  // Front thread, lock held.
  void accept_all();
  void read_from(int id);
  void answer(int id, const received_frame& f);
  void flush(int id, clock::time_point now);
  void heartbeat(int id, clock::time_point now);
  flushed write_out(connection& c, clock::time_point now);
  void close_connection(int id, bool reset);
  int poll_timeout_ms(clock::time_point now) const;

  options opts_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int event_fd_ = -1;
  bool stopping_ = false;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<connection> conns_;
  std::vector<received_frame> received_;
  std::unique_ptr<depth_feed> feed_;
  int feed_conn_ = -1;
  bool feed_blocked_ = false;
  feed_report feed_report_;
  frame_history history_;  // the stream's frames, kept by its feeds
  // The values of every feed's records: each feed goes on from the last.
  depth_maker market_;
  frame_writer writer_;  // front thread
  std::thread thread_;
};

}  // namespace vadro::quillmar
