#include "tools/sim_front/depth_feed.h"

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/protocol/msg_id.h"

namespace vadro::quillmar {

namespace {

void put_be32(char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}

void put_be64(char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xFF);
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

constexpr int SEQNO_AT = 8;  // in the header

}  // namespace

std::string depth_feed::check(const options& opts) {
  if (opts.records_per_frame < 1 || opts.records_per_frame > frame_writer::MAX_DEPTH_RECORDS) {
    return "records per frame must lie in 1.." + std::to_string(frame_writer::MAX_DEPTH_RECORDS);
  }
  if (!(opts.rate >= 0) || std::isinf(opts.rate)) return "rate must be 0 or a positive number";
  if (opts.duration.count() < 0) return "duration must not be negative";
  if (opts.batch_bytes < 1) return "batch bytes must be positive";
  if (opts.stamp_offset < -1 || opts.stamp_offset > frame_writer::DEPTH_RECORD_LEN - 8) {
    return "stamp offset must lie in 0.." + std::to_string(frame_writer::DEPTH_RECORD_LEN - 8) +
           " or be -1";
  }
  return {};
}

depth_feed::depth_feed(options opts)
    : opts_(std::move(opts)),
      frame_len_(frame_writer::depth_frame_len(opts_.records_per_frame)),
      batch_cap_(std::max(1, opts_.batch_bytes / frame_len_)),
      next_seqno_(opts_.first_seqno),
      own_maker_(opts_.market != nullptr ? std::vector<std::string>{} : opts_.instruments),
      maker_(opts_.market != nullptr ? opts_.market : &own_maker_),
      records_(static_cast<std::size_t>(opts_.records_per_frame)) {
  if (opts_.market == nullptr) {
    for (std::size_t i = 0; i < own_maker_.instruments().size(); ++i) turn_.push_back(i);
  } else if (opts_.instruments.empty()) {
    turn_.push_back(maker_->add("IF2612"));
  } else {
    for (const std::string& id : opts_.instruments) turn_.push_back(maker_->add(id));
  }
  again_next_ = opts_.again_from;
  again_left_ = opts_.history != nullptr && opts_.again_end > opts_.again_from;
  if (opts_.frames > 0 && opts_.frames < static_cast<uint64_t>(batch_cap_)) {
    batch_cap_ = static_cast<int>(opts_.frames);
  }
  batch_.reserve(static_cast<std::size_t>(batch_cap_) * static_cast<std::size_t>(frame_len_));
  if (!opts_.live) {
    // Encoded once: each frame of the batch holds its own records, and only
    // seqnos and stamps change from batch to batch.
    for (int f = 0; f < batch_cap_; ++f) {
      for (auto& r : records_) make(&r);
      writer_.append_depth(&batch_, MSG_PUB_DEPTH_MD, 0, records_.data(), opts_.records_per_frame);
    }
  }
  report_.running = true;
}

depth_feed::state depth_feed::pump(int fd, bool may_start) {
  if (ended_) return state::done;
  for (;;) {
    while (sent_ < pending_) {
      const ssize_t n = ::send(fd, out_ + sent_, pending_ - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<std::size_t>(n);
        report_.last_send_ns = monotonic_ns();
        if (report_.first_send_ns == 0) report_.first_send_ns = report_.last_send_ns;
        report_.cpu_ns = thread_cpu_ns() - cpu_start_ns_;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return state::blocked;
      abandon();
      return state::failed;
    }
    if (pending_ > 0) close_batch();
    const clock::time_point now = clock::now();
    if (stopped_ || limit_reached(now)) {
      ended_ = true;
      report_.running = false;
      return state::done;
    }
    if (!may_start) return state::idle;
    if (!started_) {
      started_ = true;
      cpu_start_ns_ = thread_cpu_ns();
      start_ = now;
      deadline_ = now + opts_.duration;
    }
    const uint64_t queued = queued_ + again_queued_;
    if (again_left_ && prepare_again(opts_.frames > 0 ? opts_.frames - queued : UINT64_MAX)) {
      continue;
    }
    if (!rate_started_) {
      rate_started_ = true;
      rate_start_ = now;
    }
    uint64_t count = std::min(due(now), static_cast<uint64_t>(batch_cap_));
    if (opts_.frames > 0) count = std::min(count, opts_.frames - queued);
    if (count == 0) return state::idle;
    prepare(static_cast<int>(count));
  }
}

void depth_feed::make(depth_market_data_field* out) {
  maker_->next_of(turn_[next_in_turn_], out);
  next_in_turn_ = (next_in_turn_ + 1) % turn_.size();
}

void depth_feed::abandon() {
  if (ended_) return;
  close_batch();
  ended_ = true;
  report_.running = false;
}

depth_feed::clock::time_point depth_feed::next_due() const {
  if (opts_.rate <= 0 || !rate_started_) return clock::time_point::max();
  const auto at =
      rate_start_ + std::chrono::duration_cast<clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(queued_) / opts_.rate));
  return opts_.duration.count() > 0 ? std::min(at, deadline_) : at;
}

void depth_feed::prepare(int count) {
  const std::size_t len = static_cast<std::size_t>(frame_len_);
  if (opts_.live) {
    batch_.clear();
    for (int f = 0; f < count; ++f) {
      for (auto& r : records_) make(&r);
      writer_.append_depth(&batch_, MSG_PUB_DEPTH_MD, next_seqno_ + static_cast<uint32_t>(f),
                           records_.data(), opts_.records_per_frame);
    }
  } else {
    for (int f = 0; f < count; ++f) {
      put_be32(batch_.data() + static_cast<std::size_t>(f) * len + SEQNO_AT,
               next_seqno_ + static_cast<uint32_t>(f));
    }
  }
  if (opts_.stamp_offset >= 0) {
    const uint64_t stamp = monotonic_ns();
    for (int f = 0; f < count; ++f) {
      char* rec = batch_.data() + static_cast<std::size_t>(f) * len + quillmar_head::LEN + 4 +
                  static_cast<std::size_t>(opts_.stamp_offset);
      for (int r = 0; r < opts_.records_per_frame; ++r, rec += frame_writer::DEPTH_ENTRY_LEN) {
        put_be64(rec, stamp);
      }
    }
  }
  out_ = batch_.data();
  batch_again_ = false;
  batch_seqno_ = next_seqno_;
  pending_ = static_cast<std::size_t>(count) * len;
  sent_ = 0;
  queued_ += static_cast<uint64_t>(count);
  next_seqno_ += static_cast<uint32_t>(count);
}

bool depth_feed::prepare_again(uint64_t count) {
  again_.bytes.clear();
  again_.ends.clear();
  again_.records.clear();
  const std::size_t n = opts_.history->copy_some(
      &again_next_, opts_.again_end, opts_.instruments,
      static_cast<std::size_t>(opts_.batch_bytes),
      static_cast<std::size_t>(std::min<uint64_t>(count, SIZE_MAX)), &again_);
  if (n == 0) {
    again_left_ = false;
    return false;
  }
  again_queued_ += n;
  batch_again_ = true;
  out_ = again_.bytes.data();
  pending_ = again_.bytes.size();
  sent_ = 0;
  return true;
}

uint64_t depth_feed::due(clock::time_point now) const {
  if (opts_.rate <= 0) return std::numeric_limits<uint64_t>::max();
  const double elapsed = std::chrono::duration<double>(now - rate_start_).count();
  // Frame i is due i / rate seconds after the start.
  const double reached = std::floor(elapsed * opts_.rate) + 1;
  const auto total = static_cast<uint64_t>(std::min(reached, 1e18));
  return total > queued_ ? total - queued_ : 0;
}

void depth_feed::close_batch() {
  if (batch_again_) {
    std::size_t whole_bytes = 0;
    for (std::size_t i = 0; i < again_.ends.size() && again_.ends[i] <= sent_; ++i) {
      ++report_.frames;
      ++report_.frames_again;
      report_.records += static_cast<uint64_t>(again_.records[i]);
      whole_bytes = again_.ends[i];
    }
    report_.bytes += whole_bytes;
    again_.ends.clear();
  } else {
    const uint64_t whole = sent_ / static_cast<std::size_t>(frame_len_);
    report_.frames += whole;
    report_.records += whole * static_cast<uint64_t>(opts_.records_per_frame);
    report_.bytes += whole * static_cast<uint64_t>(frame_len_);
    if (opts_.history != nullptr) {
      opts_.history->keep(out_, static_cast<std::size_t>(frame_len_), whole, batch_seqno_);
    }
  }
  pending_ = 0;
  sent_ = 0;
}

bool depth_feed::limit_reached(clock::time_point now) const {
  return (opts_.frames > 0 && queued_ + again_queued_ >= opts_.frames) ||
         (started_ && opts_.duration.count() > 0 && now >= deadline_);
}

}  // namespace vadro::quillmar
