// A fast sender of exchange packets for the benchmarks: packets are built
// beforehand (sim::zmt_packet) and handed over as a list; each call sends a
// run of them with sendmmsg, every packet to every group in turn (the
// duplicates a second group carries), through one loopback socket. Nothing
// is encoded, kept or locked here, so the sending side costs the system
// calls alone.
//
// The caller owns the packets and keeps them until the call returns. One
// thread at a time; the send path allocates nothing.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vadro::quillmar::sim {

class zmt_feeder {
 public:
  // Most packets one send call takes (each goes to every group).
  static constexpr std::size_t MAX_BATCH = 256;

  // Throws std::runtime_error when a group is not an IPv4 address or the
  // socket cannot be set up.
  zmt_feeder(const std::vector<std::string>& groups, uint16_t port);
  ~zmt_feeder();
  zmt_feeder(const zmt_feeder&) = delete;
  zmt_feeder& operator=(const zmt_feeder&) = delete;

  // Sends packets[first, first + count), count <= MAX_BATCH, to every group
  // in as few sendmmsg calls as the system takes; stamp, when not null,
  // receives CLOCK_MONOTONIC nanoseconds read just before the first call.
  // Returns the number of packets handed over (count cut to the list and
  // to MAX_BATCH); a message the system refuses is skipped and counted in
  // errors().
  std::size_t send(const std::vector<std::string>& packets, std::size_t first, std::size_t count,
                   int64_t* stamp = nullptr);

  // Nanoseconds spent inside the send calls, and packets sent, since made.
  int64_t busy_ns() const { return busy_ns_; }
  uint64_t sent() const { return sent_; }
  uint64_t errors() const { return errors_; }

 private:
  int fd_ = -1;
  std::vector<sockaddr_in> groups_;
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  int64_t busy_ns_ = 0;
  uint64_t sent_ = 0;
  uint64_t errors_ = 0;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

}  // namespace vadro::quillmar::sim
