// quillmar_sim_front: the simulated front as a program, for the demo and
// for trying a client by hand. It prints "listening on <address>" as its
// first line, then serves one client at a time: it answers the login
// (pushing the products first), and after each subscription streams depth
// frames of the products it names (all of them for "*") on that connection
// until the limits are met or the client leaves.
// It prints a line for each client connection, login, subscription and
// disconnection, and one for each feed that ends. A subscription made
// while another client is fed waits for that feed to end ("waiting: ..."),
// and one from a client older than the newest is not fed ("not fed: ...").
// The feeds number one stream, and the front keeps its newest frames
// (frame_history::DEFAULT_MAX_BYTES): a subscription that resumes gets them
// from the one after its number, one that restarts from the oldest kept,
// as a real front sends them; a quick one starts with the next new frame.
// An instrument's prices and volume go on from one feed to the next, as a
// market's do, so that a resume shows where it takes up.
// It exits after --duration (never with 0), with a line saying so, and
// status 0; or on SIGINT or SIGTERM, within a few tenths of a second, with
// the lines of the feed it cuts short and of the client it disconnects, and
// then by that signal (a shell shows 130 or 143), also when the signal comes
// while it ends after its duration. A signal its parent ignores stays
// ignored. A bad command line exits 2, a port it cannot listen on 1.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "examples/common/stop_signals.h"
#include "platform/base/product_ids.h"
#include "platform/protocol/msg_id.h"
#include "tools/sim_front/command_line.h"
#include "tools/sim_front/sim_front.h"

namespace {

using namespace std::chrono_literals;
using vadro::quillmar::sim_front;
using clock_type = std::chrono::steady_clock;

constexpr auto SLICE = 100ms;
// How long a feed cut short by the end gets to finish its batch: a client
// that reads nothing must not hold the exit up.
constexpr auto LAST_BATCH = 200ms;
// The characters of a product id a front pushes.
constexpr std::size_t MAX_PRODUCT_ID = 10;

struct settings {
  uint16_t port = 0;
  std::vector<std::string> products{"IF2612", "IC2612"};
  int login_error = 0;
  int records_per_frame = 1;
  double rate = 10;
  double duration = 60;
  uint64_t frames = 0;
  uint32_t first_seqno = 1;
};

// What the usage and the subscription lines say the front keeps.
static_assert(vadro::quillmar::frame_history::DEFAULT_MAX_BYTES == std::size_t{64} << 20);

void usage(FILE* out) {
  std::fputs(
      "usage: quillmar_sim_front [options]\n"
      "  --port N               TCP port on 127.0.0.1; 0 (default) picks a free one\n"
      "  --products A,B,...     products pushed at login, any number of them, each of\n"
      "                         at most 10 characters, blanks around them ignored\n"
      "                         and none inside; a subscription is fed those of them\n"
      "                         it names (default IF2612,IC2612)\n"
      "  --login-error N        refuse every login with error id N (default 0: accept)\n"
      "  --records-per-frame N  depth records in each frame, 1..198 (default 1)\n"
      "  --rate N               frames per second; 0: as fast as the client reads\n"
      "                         (default 10)\n"
      "  --frames N             frames per subscription, kept ones sent again\n"
      "                         included; 0 (default): no limit\n"
      "  --duration S           seconds before the program exits; 0: no limit, it\n"
      "                         runs until SIGINT or SIGTERM (default 60)\n"
      "  --first-seqno N        seqno of the first depth frame (default 1)\n"
      "The feeds number one stream, and the front keeps the last 64 MiB of depth\n"
      "frames it sent (about 196,000 frames of 1 record, 1,000 of 198): a\n"
      "subscription that resumes gets them from the one after its number, one that\n"
      "restarts from the oldest kept, then new frames; a quick one starts with the\n"
      "next new frame. A start older than the front keeps is said on the\n"
      "subscription line.\n",
      out);
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// False, with a message, for a bad command line.
bool parse(int argc, char** argv, settings* s) {
  using vadro::quillmar::sim::parse_number;
  return vadro::quillmar::sim::parse_options(
      argc, argv, "quillmar_sim_front",
      {"--port", "--rate", "--products", "--login-error", "--records-per-frame", "--frames",
       "--duration", "--first-seqno"},
      usage, [s](const std::string& name, const char* value, std::string* why) {
        double v = 0;
        if (name == "--products") {
          // Split as a subscription names them, so that each can be named
          // by one; a front that offers nothing cannot be logged in to
          // usefully.
          std::vector<std::string> products;
          if (!vadro::quillmar::product_ids::split(value, &products, why)) return false;
          if (products.empty()) {
            *why = "no product id in it";
            return false;
          }
          // A product push carries 10 characters of an id: a longer one
          // would reach the client cut, and no subscription could name it.
          for (const std::string& p : products) {
            if (p.size() > MAX_PRODUCT_ID) {
              *why = "the product id '" + p + "' is longer than " +
                     std::to_string(MAX_PRODUCT_ID) + " characters, the most a front pushes";
              return false;
            }
          }
          s->products = std::move(products);
        } else if (name == "--port") {
          *why = "a whole number from 0 to 65535 (0 picks a free port)";
          if (!parse_number(value, 0, 65535, &v) || v != static_cast<uint16_t>(v)) return false;
          s->port = static_cast<uint16_t>(v);
        } else if (name == "--login-error") {
          *why = "a whole number from -2147483648 to 2147483647 (0 accepts every login)";
          if (!parse_number(value, -2147483648.0, 2147483647.0, &v) || v != static_cast<int>(v)) {
            return false;
          }
          s->login_error = static_cast<int>(v);
        } else if (name == "--records-per-frame") {
          *why = "a whole number from 1 to " +
                 std::to_string(vadro::quillmar::frame_writer::MAX_DEPTH_RECORDS);
          if (!parse_number(value, 1, vadro::quillmar::frame_writer::MAX_DEPTH_RECORDS, &v) ||
              v != static_cast<int>(v)) {
            return false;
          }
          s->records_per_frame = static_cast<int>(v);
        } else if (name == "--rate") {
          *why = "a number of frames a second from 0 to 1000000000 (0: as fast as the client "
                 "reads)";
          if (!parse_number(value, 0, 1e9, &v)) return false;
          s->rate = v;
        } else if (name == "--frames") {
          *why = "a whole number from 0 to 1000000000000000 (0: no limit)";
          if (!parse_number(value, 0, 1e15, &v) ||
              v != static_cast<double>(static_cast<uint64_t>(v))) {
            return false;
          }
          s->frames = static_cast<uint64_t>(v);
        } else if (name == "--duration") {
          *why = "a number of seconds from 0 to 10000000 (0: no limit)";
          if (!parse_number(value, 0, 1e7, &v)) return false;
          s->duration = v;
        } else if (name == "--first-seqno") {
          *why = "a whole number from 0 to 4294967295";
          if (!parse_number(value, 0, 4294967295.0, &v) || v != static_cast<uint32_t>(v)) {
            return false;
          }
          s->first_seqno = static_cast<uint32_t>(v);
        }
        why->clear();
        return true;
      });
}

// Prints a line for each client event the front has seen since the last
// call: connections, logins, subscriptions and disconnections, in that
// order within one call. fed is the connection whose feed runs, -1 for
// none: a subscription of another one waits for that feed to end, and is
// told so on a line of its own.
class event_printer {
 public:
  explicit event_printer(const sim_front& front) : front_(front) {}

  void print_new(int fed = -1) {
    const int conns = front_.connection_count();
    for (; conns_seen_ < conns; ++conns_seen_) {
      std::printf("client connected: connection %d\n", conns_seen_);
      open_.push_back(conns_seen_);
    }
    using vadro::quillmar::MSG_REQ_SUB_MD;
    using vadro::quillmar::MSG_REQ_USER_LOGIN;
    for (; logins_seen_ < front_.frame_count(MSG_REQ_USER_LOGIN); ++logins_seen_) {
      const auto f = front_.wait_frame(MSG_REQ_USER_LOGIN, logins_seen_ + 1, 0ms);
      if (!f) break;
      const auto login = sim_front::decode_login(*f);
      const int error_id = front_.get_answers().login_error_id;
      const std::string answer =
          error_id == 0 ? "accepted" : "refused with error " + std::to_string(error_id);
      std::printf("login: connection %d user[%s] %s\n", f->conn,
                  login ? login->user_name.get_value() : "?", answer.c_str());
    }
    for (; subs_seen_ < front_.frame_count(MSG_REQ_SUB_MD); ++subs_seen_) {
      const auto f = front_.wait_frame(MSG_REQ_SUB_MD, subs_seen_ + 1, 0ms);
      if (!f) break;
      const auto sub = sim_front::decode_subscribe(*f);
      if (!sub) {
        std::printf("subscription: connection %d, unreadable\n", f->conn);
        continue;
      }
      const auto from = static_cast<uint32_t>(sub->last_md_seqno.get_value());
      std::printf("subscription: connection %d products[%s] from %s\n", f->conn,
                  sub->product_id_list.get_value(), start_text(from).c_str());
      if (fed >= 0 && f->conn != fed) {
        std::printf("waiting: connection %d is fed once connection %d's feed ends (one client "
                    "at a time)\n",
                    f->conn, fed);
      }
    }
    for (auto it = open_.begin(); it != open_.end();) {
      if (front_.is_open(*it)) {
        ++it;
        continue;
      }
      std::printf("client disconnected: connection %d\n", *it);
      it = open_.erase(it);
    }
    std::fflush(stdout);
  }

  // Where a subscription with this last_md_seqno starts, and where that is
  // not what it asked for, why.
  std::string start_text(uint32_t from) const {
    const sim_front::stream_start s = front_.plan_stream(from);
    const std::string first = std::to_string(s.first_seqno);
    if (from == 0xFFFFFFFFu) return "now (quick)";
    std::string text = from == 0 ? "the beginning (restart)"
                                  : "after seqno " + std::to_string(from) + " (resume)";
    if (s.older) {
      text += from == 0 ? "; its first frames are" : "; seqno " + std::to_string(from + 1) + " is";
      text += " no longer kept (the front keeps the last 64 MiB of frames): from seqno " + first;
    } else if (s.ahead) {
      text += "; the stream has not reached it (next seqno " +
              std::to_string(front_.plan_stream(0xFFFFFFFFu).first_seqno) +
              "): it numbers on from seqno " + first;
    }
    return text;
  }

  // The front is about to close what is still open.
  void print_closing() {
    print_new();
    for (const int conn : open_) std::printf("client disconnected: connection %d\n", conn);
    open_.clear();
    std::fflush(stdout);
  }

 private:
  const sim_front& front_;
  int conns_seen_ = 0;
  int logins_seen_ = 0;
  int subs_seen_ = 0;
  std::vector<int> open_;
};

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (!parse(argc, argv, &s)) {
    usage(stderr);
    return 2;
  }
  // Before the front's thread starts, which then keeps them blocked too:
  // only this thread takes them, between its waits.
  const sigset_t stop_signals = example_stop::block_stop_signals();
  // A script may read the first line and close the pipe: later lines are
  // then lost, not fatal.
  signal(SIGPIPE, SIG_IGN);

  sim_front::options opts;
  opts.port = s.port;
  opts.answer.products = s.products;
  opts.answer.login_error_id = s.login_error;
  opts.heartbeat = std::chrono::seconds(5);
  opts.first_seqno = s.first_seqno;
  opts.keep_bytes = vadro::quillmar::frame_history::DEFAULT_MAX_BYTES;
  std::optional<sim_front> front;
  try {
    front.emplace(opts);
  } catch (const sim_front::listen_error& e) {
    std::fprintf(stderr, "quillmar_sim_front: %s%s\n", e.what(),
                 vadro::quillmar::sim::listen_advice(e.error, s.port).c_str());
    return example_stop::status_or_stop(stop_signals, 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmar_sim_front: %s\n", e.what());
    return example_stop::status_or_stop(stop_signals, 1);
  }
  std::printf("listening on %s\n", front->address().c_str());
  std::fflush(stdout);

  const auto start = clock_type::now();
  const auto deadline = s.duration > 0 ? start + std::chrono::duration_cast<clock_type::duration>(
                                                     std::chrono::duration<double>(s.duration))
                                       : clock_type::time_point::max();
  int subs_seen = 0;
  bool feeding = false;
  event_printer events(*front);

  int fed = -1;  // the connection of the running feed
  const auto report_feed = [&] {
    const sim_front::feed_report r = front->feed_status();
    std::printf(
        "sent %llu frames, %llu records, %llu bytes\n", static_cast<unsigned long long>(r.frames),
        static_cast<unsigned long long>(r.records), static_cast<unsigned long long>(r.bytes));
    std::fflush(stdout);
    feeding = false;
    fed = -1;
  };

  int stop_signal = 0;
  const auto stop_requested = [&] {
    if (stop_signal == 0) stop_signal = example_stop::take_stop(stop_signals);
    return stop_signal != 0;
  };
  while (!stop_requested() && clock_type::now() < deadline) {
    events.print_new(fed);
    if (feeding) {
      if (front->wait_feed_done(SLICE)) report_feed();
      continue;
    }
    const int conn = front->current_connection();
    if (conn < 0) {
      std::this_thread::sleep_for(SLICE);
      continue;
    }
    const std::optional<sim_front::received_frame> sub =
        front->wait_frame(vadro::quillmar::MSG_REQ_SUB_MD, subs_seen + 1, SLICE);
    if (!sub) continue;
    ++subs_seen;
    // Its line, with where its feed starts, before the feed moves the stream.
    events.print_new(fed);
    if (sub->conn != front->current_connection()) {
      // Actions go to the newest client alone: an older one still open
      // would otherwise wait for ever without a word.
      if (front->is_open(sub->conn)) {
        events.print_new(fed);
        std::printf("not fed: connection %d, as a newer client is connected (one client at a "
                    "time: the newest)\n",
                    sub->conn);
        std::fflush(stdout);
      }
      continue;
    }
    const std::optional<vadro::quillmar::req_sub_md_field> req = sim_front::decode_subscribe(*sub);
    const std::string list = req ? req->product_id_list.get_value() : "";
    const std::vector<std::string> wanted = sim_front::subscribed_products(list, s.products);
    if (wanted.empty()) {
      std::fprintf(stderr, "quillmar_sim_front: no feed: none of [%s] is offered\n",
                   list.c_str());
      continue;
    }

    sim_front::feed_options feed;
    feed.records_per_frame = s.records_per_frame;
    feed.rate = s.rate;
    feed.frames = s.frames;
    if (deadline != clock_type::time_point::max()) {
      // At least 1 ms: a duration of 0 would mean no limit.
      feed.duration =
          std::max(std::chrono::milliseconds(1),
                   std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now()));
    }
    feed.instruments = wanted;
    // Fresh records at a rate; at full speed the encoded frames are reused.
    feed.live = s.rate > 0;
    std::string why;
    const auto from = static_cast<uint32_t>(req ? req->last_md_seqno.get_value() : 0xFFFFFFFF);
    if (front->start_stream_feed(std::move(feed), from, nullptr, &why)) {
      feeding = true;
      fed = sub->conn;
    } else {
      std::fprintf(stderr, "quillmar_sim_front: no feed: %s\n", why.c_str());
    }
  }
  if (stop_signal == 0) {
    std::printf("duration of %s s over: exiting (--duration 0 runs until Ctrl-C or SIGTERM)\n",
                number_text(s.duration).c_str());
    std::fflush(stdout);
  }
  if (feeding) {
    front->stop_feed();
    front->wait_feed_done(LAST_BATCH);
    report_feed();
  }
  events.print_closing();
  front.reset();
  if (stop_signal != 0) example_stop::end_by(stop_signal);
  // A signal that came while it ended still ends it.
  return example_stop::status_or_stop(stop_signals, 0);
}
