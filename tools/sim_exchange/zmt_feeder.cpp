#include "tools/sim_exchange/zmt_feeder.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vadro::quillmar::sim {

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

zmt_feeder::zmt_feeder(const std::vector<std::string>& groups, uint16_t port) {
  for (const std::string& g : groups) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, g.c_str(), &to.sin_addr) != 1) {
      throw std::runtime_error("zmt_feeder: group " + g);
    }
    groups_.push_back(to);
  }
  if (groups_.empty()) throw std::runtime_error("zmt_feeder: no group");
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char loop = 1;
  // Room for a whole batch, so that a send call is never cut short.
  const int sndbuf = 4 << 20;
  if (fd_ < 0 || ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0 ||
      ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("zmt_feeder: sender set-up failed");
  }
  msgs_.resize(MAX_BATCH * groups_.size());
  iovs_.resize(MAX_BATCH * groups_.size());
}

zmt_feeder::~zmt_feeder() { ::close(fd_); }

std::size_t zmt_feeder::send(const std::vector<std::string>& packets, std::size_t first,
                             std::size_t count, int64_t* stamp) {
  if (count > MAX_BATCH) count = MAX_BATCH;
  if (first >= packets.size()) return 0;
  if (count > packets.size() - first) count = packets.size() - first;
  const std::size_t per = groups_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& p = packets[first + i];
    for (std::size_t g = 0; g < per; ++g) {
      const std::size_t m = i * per + g;
      iovs_[m].iov_base = const_cast<char*>(p.data());
      iovs_[m].iov_len = p.size();
      msghdr& h = msgs_[m].msg_hdr;
      h = msghdr{};
      h.msg_name = &groups_[g];
      h.msg_namelen = sizeof(sockaddr_in);
      h.msg_iov = &iovs_[m];
      h.msg_iovlen = 1;
    }
  }
  const std::size_t total = count * per;
  const int64_t start = monotonic_ns();
  if (stamp != nullptr) *stamp = start;
  std::size_t done = 0;
  while (done < total) {
    const int n = ::sendmmsg(fd_, &msgs_[done], static_cast<unsigned>(total - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Refused (a full queue on the way, say): this message is skipped and
    // counted, the rest still go.
    ++errors_;
    ++done;
  }
  busy_ns_ += monotonic_ns() - start;
  sent_ += count;
  return count;
}

}  // namespace vadro::quillmar::sim
