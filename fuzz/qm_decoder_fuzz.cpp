// Platform frames from the fuzzer, cut as the session layer cuts a receive
// buffer: qm_decoder::decode at the start, and again after each frame it
// finds, until it asks for more bytes or refuses. The input lives in a heap
// block of exactly its size, so a read past it is caught. Every entry of a
// frame is read into the platform record type registered for its id, from
// the frame and again from a heap copy of exactly that entry; records that
// read are built into a new frame by the encoder, which must decode to the
// same records. The text forms and the dump are built as well, with every
// log level on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "frame/field/field_describe.h"
#include "frame/field/field_describe_container.h"
#include "frame/log/log_common.h"
#include "platform/field/field_types.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/protocol/qm_encoder.h"

namespace {

using vadro::field_describe;
using vadro::quillmar::qm_decoder;
using vadro::quillmar::qm_encoder;
using vadro::quillmar::quillmar_head;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A heap block of exactly n bytes (at least one, so that it has an address).
std::unique_ptr<char[]> exact(const char* p, std::size_t n) {
  std::unique_ptr<char[]> b(new char[n ? n : 1]);
  if (n) std::memcpy(b.get(), p, n);
  return b;
}

// A record of exactly desc's in-memory size, suitably aligned.
struct record {
  explicit record(const field_describe* desc)
      : size(static_cast<std::size_t>(desc->struct_size())),
        p(static_cast<char*>(::operator new (size, std::align_val_t{alignof(std::max_align_t)}))) {}
  ~record() { ::operator delete (p, std::align_val_t{alignof(std::max_align_t)}); }
  record(const record&) = delete;
  record& operator=(const record&) = delete;
  std::size_t size;
  char* p;
};

// Every level on, so the bad-frame dumps and warnings run too; the lines
// themselves go nowhere.
const bool quiet = [] {
  FILE* sink = std::fopen("/dev/null", "w");
  check(sink != nullptr);
  vadro::log::log_common::get_instance()->set_log_file(0, sink);
  vadro::log::log_common::get_instance()->set_log_level(0, "all");
  return true;
}();

uint16_t be16(const char* p) {
  return static_cast<uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                               static_cast<unsigned char>(p[1]));
}

// The frame d holds: entries back to back inside its body, each read the
// same from the frame and alone, then the readable ones framed again.
void check_frame(qm_decoder& d) {
  const qm_decoder& cd = d;
  const char* next = d.get_body();
  const char* const end = d.get_buf() + d.get_len();
  std::vector<std::unique_ptr<record>> read;
  std::vector<const field_describe*> descs;
  for (auto it = cd.begin(); it != cd.end(); ++it) {
    check(it->buf == next + 4 && it->buf + it->len <= end);
    check(be16(next) == it->fid && be16(next + 2) == it->len);
    next = it->buf + it->len;

    const field_describe* desc = vadro::field_describe_container::get_instance()->get(
        vadro::quillmar::message_field_tag, it->fid);
    if (desc == nullptr) continue;
    auto whole = std::make_unique<record>(desc);
    const int rc = cd.get_field(desc, whole->p, it);
    const auto alone = exact(it->buf, it->len);
    record single(desc);
    const int rc_alone = desc->init_from_stream(alone.get(), it->len, single.p, true) < 0 ? -1 : 0;
    check(rc == rc_alone);
    if (rc != 0) continue;
    check(std::memcmp(whole->p, single.p, whole->size) == 0);
    read.push_back(std::move(whole));
    descs.push_back(desc);
  }
  check(next == end);

  // The records that read, built into one frame (as many as fit).
  qm_encoder e;
  e.init(d.get_type(), d.get_msgid(), d.get_seqno());
  std::size_t set = 0;
  while (set < read.size() && e.set_field(descs[set], read[set]->p) == 0) ++set;
  e.encode();
  check(e.get_len() >= quillmar_head::LEN && e.get_len() <= qm_encoder::BUFFER_SIZE);
  const auto built = exact(e.get_buf(), static_cast<std::size_t>(e.get_len()));
  qm_decoder again;
  check(again.decode(built.get(), e.get_len()) == e.get_len());
  check(again.get_type() == d.get_type() && again.get_msgid() == d.get_msgid() &&
        again.get_seqno() == d.get_seqno() && again.get_version() == quillmar_head::VERSION);
  check(again.field_count() == set);
  std::size_t i = 0;
  for (auto it = again.begin(); it != again.end(); ++it, ++i) {
    record back(descs[i]);
    check(again.get_field(descs[i], back.p, it) == 0);
    check(std::memcmp(back.p, read[i]->p, back.size) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20 || !quiet) return 0;
  const auto input = exact(reinterpret_cast<const char*>(data), size);
  const char* p = input.get();
  const char* const end = p + size;
  qm_decoder d;
  while (p < end) {
    const int left = static_cast<int>(end - p);
    const int rc = d.decode(p, left);
    const int frame_len = left >= quillmar_head::LEN ? quillmar_head::LEN + be16(p + 4) : -1;
    if (rc == 0) {
      check(frame_len == -1 || frame_len > left);
      check(frame_len == -1 || (d.get_buf() == nullptr && d.get_len() == 0));
      break;
    }
    // Refused only for a whole frame whose body does not split; it stays held.
    check(frame_len != -1 && frame_len <= left);
    check(d.get_buf() == p && d.get_len() == frame_len);
    (void)d.to_string(true, 0);
    d.dump();  // also a refused frame: it stays held
    if (rc < 0) {
      check(rc == -1);
      break;
    }
    check(rc == frame_len);
    check_frame(d);
    (void)d.to_string(false, 1);
    p += rc;
  }
  return 0;
}
