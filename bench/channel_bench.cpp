// Frames from a loopback peer's send to the owner's on_read through a TCP
// channel, beside the floor: the same sends read by a plain recv loop that
// only walks the frame headers, once with reads of up to 256 KiB and once
// with reads no larger than the channel's first buffer room (10238 bytes),
// which separates the cost of the read size from the channel's own. Frames
// carry a 4-byte big-endian length (header included); each iteration sends
// about 64 KiB of them and waits until every one has been handed over.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/asio/io_service.h"
#include "frame/log/log_common.h"
#include "frame/net/session_decoder.h"
#include "frame/net/tcp_channel.h"

namespace {

constexpr std::size_t BATCH_BYTES = 64 * 1024;

uint32_t frame_length(const char* p) {
  uint32_t be;
  std::memcpy(&be, p, 4);
  return ntohl(be);
}

class length_decoder : public vadro::net::session_decoder {
 public:
  int decode(const char* buf, int len) override {
    if (len < 4) return 0;
    const uint32_t n = frame_length(buf);
    if (n < 4 || n > (1u << 24)) return -1;
    if (n > static_cast<uint32_t>(len)) return 0;
    buf_ = buf;
    len_ = static_cast<int>(n);
    return len_;
  }
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return len_; }
  uint32_t get_seqno() const override { return 0; }
  bool is_heartbeat() const override { return false; }
  bool is_request() const override { return false; }
  bool is_response() const override { return false; }

 private:
  const char* buf_ = nullptr;
  int len_ = 0;
};

struct counting_owner {
  void on_read(vadro::net::session_decoder* d, const vadro::asio::endpoint&) {
    ++frames;
    bytes += static_cast<uint64_t>(d->get_len());
  }
  void on_peer_close() { closed = true; }
  uint64_t frames = 0;
  uint64_t bytes = 0;
  bool closed = false;
};

// A non-blocking TCP connection over 127.0.0.1: {reader, writer}.
std::pair<int, int> tcp_pair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("listen failed");
  }
  const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(reader, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    throw std::runtime_error("connect failed");
  }
  const int writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  const int one = 1;
  ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  for (int fd : {reader, writer}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return {reader, writer};
}

// As many whole frames of frame_size as fit in BATCH_BYTES.
std::string make_batch(std::size_t frame_size, std::size_t* count) {
  *count = BATCH_BYTES / frame_size;
  std::string frame(frame_size, 'x');
  const uint32_t be = htonl(static_cast<uint32_t>(frame_size));
  std::memcpy(frame.data(), &be, 4);
  std::string batch;
  for (std::size_t i = 0; i < *count; ++i) batch += frame;
  return batch;
}

// Sends the whole batch, calling drain() whenever the socket is full.
template <class Drain>
void send_batch(int fd, const std::string& batch, Drain&& drain) {
  std::size_t off = 0;
  while (off < batch.size()) {
    const ssize_t n = ::send(fd, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else {
      drain();
    }
  }
}

void report(benchmark::State& state, uint64_t frames) {
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_channel(benchmark::State& state) {
  // Nothing of the channel's own logging in the measurement.
  vadro::log::log_common::get_instance()->set_log_level(vadro::log::DEFAULT_XLOG_MODEL,
                                                        vadro::log::XLOG_FATAL);
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  std::size_t per_batch = 0;
  const std::string batch = make_batch(frame_size, &per_batch);
  auto [reader, writer] = tcp_pair();
  vadro::asio::io_service service(64);
  counting_owner owner;
  {
    vadro::net::tcp_channel<counting_owner, vadro::net::session_decoder> channel(
        service, &owner, reader, 0, [] { return new length_decoder; });
    channel.async_read();
    service.do_run_one(0);
    for (auto _ : state) {
      const uint64_t target = owner.frames + per_batch;
      send_batch(writer, batch, [&] { service.do_run_one(0); });
      while (owner.frames < target && !owner.closed) service.do_run_one(0);
    }
    if (owner.closed) state.SkipWithError("channel closed");
    channel.set_owner(nullptr);
  }
  ::close(writer);
  report(state, owner.frames);
  vadro::log::log_common::get_instance()->set_log_level(vadro::log::DEFAULT_XLOG_MODEL,
                                                        vadro::log::XLOG_ALL);
}

// Arguments: frame size, largest read.
void BM_raw_recv_floor(benchmark::State& state) {
  const auto frame_size = static_cast<std::size_t>(state.range(0));
  const auto max_read = static_cast<std::size_t>(state.range(1));
  std::size_t per_batch = 0;
  const std::string batch = make_batch(frame_size, &per_batch);
  auto [reader, writer] = tcp_pair();
  std::vector<char> buf(max_read + frame_size);
  std::size_t held = 0;
  uint64_t frames = 0;
  auto drain = [&] {
    const ssize_t n = ::recv(reader, buf.data() + held, max_read, 0);
    if (n <= 0) return;
    held += static_cast<std::size_t>(n);
    std::size_t p = 0;
    while (held - p >= 4) {
      const uint32_t len = frame_length(buf.data() + p);
      if (len > held - p) break;
      p += len;
      ++frames;
    }
    std::memmove(buf.data(), buf.data() + p, held - p);
    held -= p;
  };
  for (auto _ : state) {
    const uint64_t target = frames + per_batch;
    send_batch(writer, batch, drain);
    while (frames < target) drain();
  }
  ::close(reader);
  ::close(writer);
  report(state, frames);
}

}  // namespace

// Each frame size beside its floors.
BENCHMARK(BM_channel)->Arg(200);
BENCHMARK(BM_raw_recv_floor)->Args({200, 256 * 1024})->Args({200, 10238});
BENCHMARK(BM_channel)->Arg(1024);
BENCHMARK(BM_raw_recv_floor)->Args({1024, 256 * 1024})->Args({1024, 10238});
