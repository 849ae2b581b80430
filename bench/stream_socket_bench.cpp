// Loopback TCP throughput through a stream socket (direct send of up to 1460
// bytes, the rest queued and flushed on writability by the loop driven on the
// benchmark thread), beside a plain blocking send loop over the same kind of
// connection, which is the floor. A second thread drains the peer with
// blocking recv in both cases. Figures: bytes/s and sends/s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame/asio/io_service.h"
#include "frame/asio/socket/stream_socket.h"

namespace {

using vadro::asio::io_service;
using vadro::asio::tcp_socket;
using vadro::system::error_code;

// A loopback connection whose peer end is drained by its own thread.
struct drained_connection {
  int sender = -1;
  int peer = -1;
  std::atomic<uint64_t> received{0};
  std::thread drain;

  drained_connection() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    sender = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int one = 1;
    ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    drain = std::thread([this] {
      std::vector<char> buf(1 << 20);
      for (;;) {
        ssize_t n = ::recv(peer, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      }
    });
  }
  // Ends the stream and waits until the peer has read `expected` bytes.
  void finish(uint64_t expected) {
    while (received.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
  }
  ~drained_connection() {
    ::shutdown(sender, SHUT_WR);
    drain.join();
    ::close(peer);
    if (sender >= 0) ::close(sender);
  }
};

void report(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Each send is followed by loop turns until the queue is empty, so the time
// per send includes flushing whatever the kernel did not take at once.
void BM_StreamSocketSend(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> data(size, 'x');
  drained_connection conn;
  ::fcntl(conn.sender, F_SETFL, ::fcntl(conn.sender, F_GETFL) | O_NONBLOCK);
  io_service service(16);
  tcp_socket sock(service, conn.sender);
  error_code ec = 0;
  for (auto _ : state) {
    sock.send(data.data(), size, ec, true);
    while (sock.has_task()) service.do_run_one(0);
  }
  conn.finish(state.iterations() * size);
  report(state, size);
  sock.close(ec);
  conn.sender = -1;
}
BENCHMARK(BM_StreamSocketSend)->Arg(64)->Arg(1460)->Arg(16384)->Arg(65536)->UseRealTime();

// The floor: one blocking send (repeated only when the kernel took part).
void BM_BlockingSend(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<char> data(size, 'x');
  drained_connection conn;
  for (auto _ : state) {
    for (std::size_t off = 0; off < size;) {
      ssize_t n = ::send(conn.sender, data.data() + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  conn.finish(state.iterations() * size);
  report(state, size);
}
BENCHMARK(BM_BlockingSend)->Arg(64)->Arg(1460)->Arg(16384)->Arg(65536)->UseRealTime();

}  // namespace
