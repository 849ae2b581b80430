#include "tools/sim_front/frame_history.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/field/message_fields.h"
#include "platform/protocol/quillmar_head.h"
#include "tools/sim_front/frame_writer.h"

namespace vadro::quillmar {

namespace {

constexpr std::size_t BODYLEN_AT = 4;  // in the header

struct member_place {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Where the instrument id sits in a depth record's wire image.
member_place instrument_place() {
  const field_describe* d = depth_market_data_field::get_field_describe();
  for (int i = 0; i < d->member_count(); ++i) {
    if (std::strcmp(d->member_name(i), "instrument_id") == 0) {
      return {static_cast<std::size_t>(d->member_offset_stream(i)),
              static_cast<std::size_t>(d->member_size(i))};
    }
  }
  return {};
}

// The instrument id of the entry at p (its 4-byte head first).
std::string_view instrument_of(const char* p) {
  static const member_place at = instrument_place();
  const char* id = p + 4 + at.offset;
  return {id, ::strnlen(id, at.size)};
}

}  // namespace

frame_history::frame_history(std::size_t max_bytes, uint32_t first_seqno)
    : max_bytes_(max_bytes), next_(first_seqno) {}

uint32_t frame_history::first_kept() const { return blocks_.front().first_live(); }

uint32_t frame_history::last_kept() const {
  const block& b = blocks_.back();
  return b.first_seqno + static_cast<uint32_t>(b.count() - 1);
}

uint32_t frame_history::first_kept_from(uint32_t seqno) const {
  for (const block& b : blocks_) {
    const uint32_t last = b.first_seqno + static_cast<uint32_t>(b.count() - 1);
    if (last >= seqno) return std::max(seqno, b.first_live());
  }
  return next_;
}

void frame_history::keep(const char* bytes, std::size_t frame_len, std::size_t count,
                         uint32_t first_seqno) {
  if (count == 0) return;
  if (first_seqno < next_) {
    // Numbered anew: what is kept belongs to another numbering.
    blocks_.clear();
    kept_bytes_ = 0;
    dropped_ = false;
  }
  const uint32_t after = first_seqno + static_cast<uint32_t>(count);
  if (max_bytes_ == 0) {
    dropped_ = true;
    last_dropped_ = after - 1;
    next_ = after;
    return;
  }
  const std::size_t len = frame_len * count;
  block* last = blocks_.empty() ? nullptr : &blocks_.back();
  if (last == nullptr || last->frame_len != frame_len || first_seqno != next_ ||
      last->bytes.size() + len > BLOCK_BYTES) {
    block& b = blocks_.emplace_back();
    b.first_seqno = first_seqno;
    b.frame_len = frame_len;
    b.bytes = take_bytes();
    b.bytes.reserve(std::max(len, BLOCK_BYTES));
    last = &b;
  }
  last->bytes.append(bytes, len);
  kept_bytes_ += len;
  next_ = after;
  trim();
}

void frame_history::trim() {
  while (kept_bytes_ > max_bytes_ && !blocks_.empty()) {
    block& b = blocks_.front();
    const std::size_t live = b.count() - b.skip;
    const std::size_t over = kept_bytes_ - max_bytes_;
    const std::size_t drop = std::min(live, (over + b.frame_len - 1) / b.frame_len);
    b.skip += drop;
    kept_bytes_ -= drop * b.frame_len;
    dropped_ = true;
    last_dropped_ = b.first_live() - 1;
    if (b.skip == b.count()) {
      spare_ = std::move(b.bytes);
      blocks_.pop_front();
    }
  }
}

std::string frame_history::take_bytes() {
  std::string bytes = std::move(spare_);
  spare_ = std::string();
  bytes.clear();
  return bytes;
}

void frame_history::copy_from(uint32_t seqno, const std::vector<std::string>& wanted,
                              frames* out) const {
  copy_some(&seqno, next_, wanted, SIZE_MAX, SIZE_MAX, out);
}

std::size_t frame_history::copy_some(uint32_t* from, uint32_t end,
                                     const std::vector<std::string>& wanted, std::size_t max_len,
                                     std::size_t max_frames, frames* out) const {
  const auto is_wanted = [&](std::string_view id) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), id) != wanted.end();
  };
  std::size_t copied = 0;
  for (const block& b : blocks_) {
    const std::size_t n = b.count();
    const uint32_t last = b.first_seqno + static_cast<uint32_t>(n - 1);
    if (last < *from) continue;
    std::size_t i = b.skip;
    if (b.first_seqno + i < *from) i = *from - b.first_seqno;
    for (; i < n; ++i) {
      const uint32_t seqno = b.first_seqno + static_cast<uint32_t>(i);
      if (seqno >= end || copied == max_frames) return copied;
      const char* f = b.bytes.data() + i * b.frame_len;
      const char* stop = f + b.frame_len;
      int total = 0;
      int kept = 0;
      for (const char* e = f + quillmar_head::LEN; e + frame_writer::DEPTH_ENTRY_LEN <= stop;
           e += frame_writer::DEPTH_ENTRY_LEN) {
        ++total;
        kept += is_wanted(instrument_of(e)) ? 1 : 0;
      }
      const std::size_t len =
          quillmar_head::LEN + static_cast<std::size_t>(kept) * frame_writer::DEPTH_ENTRY_LEN;
      if (kept > 0 && copied > 0 && out->bytes.size() + len > max_len) return copied;
      *from = seqno + 1;
      if (kept == 0) continue;
      const std::size_t at = out->bytes.size();
      if (kept == total) {
        out->bytes.append(f, b.frame_len);
      } else {
        out->bytes.append(f, quillmar_head::LEN);
        for (const char* e = f + quillmar_head::LEN; e + frame_writer::DEPTH_ENTRY_LEN <= stop;
             e += frame_writer::DEPTH_ENTRY_LEN) {
          if (is_wanted(instrument_of(e))) out->bytes.append(e, frame_writer::DEPTH_ENTRY_LEN);
        }
        const auto body = static_cast<uint16_t>(kept * frame_writer::DEPTH_ENTRY_LEN);
        out->bytes[at + BODYLEN_AT] = static_cast<char>(body >> 8);
        out->bytes[at + BODYLEN_AT + 1] = static_cast<char>(body & 0xFF);
      }
      out->ends.push_back(out->bytes.size());
      out->records.push_back(kept);
      ++copied;
    }
  }
  return copied;
}

}  // namespace vadro::quillmar
