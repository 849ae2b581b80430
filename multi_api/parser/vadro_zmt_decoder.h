// Frames one exchange multicast packet (zmt_head and a field-set body under
// tag 0x6001) for the session layer, the sequencing flow and the
// exchange-side dealer.
//
// The decoder copies nothing: the held packet and every entry point into the
// caller's bytes, valid only while the caller keeps them (and writable while
// enciphered entries are read, which deciphers them in place). It holds at
// most one packet, from a decode that framed one (or whose body did not
// split) until the next decode of 20 or more bytes, reset() or its
// destruction. Header accessors read the held bytes in place and give 0 when
// nothing is held. Every decoded packet is pushed data to the session layer:
// never a heartbeat, request or response. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "frame/log/xlog.h"
#include "frame/net/field_set_decoder.h"
#include "frame/net/session_decoder.h"
#include "multi_api/field/vadro_multi_md_field.h"
#include "multi_api/flow/log_limiter.h"
#include "multi_api/parser/qm_multicast_jit.h"
#include "multi_api/parser/zmt_head.h"

namespace vadro::quillmar {

class vadro_zmt_decoder final : public net::session_decoder, public net::field_set_decoder {
 public:
  vadro_zmt_decoder();
  ~vadro_zmt_decoder() override;

  // The packet length (20 + content_len) when a whole packet starts at buf
  // and its body splits into entries; 0 when len is short of the packet the
  // header announces (nothing held); -1 for a null buf or len below 20 (the
  // packet held before stays held) and for a body that does not split (that
  // packet stays held). Bytes after the packet are not looked at. Each kind
  // of bad packet logs at most one WARNING a second, the next one giving
  // the number held back.
  int decode(const char* buf, int len) override;
  const char* get_buf() const override { return buf_; }
  int get_len() const override { return len_; }
  uint32_t get_seqno() const override {
    return buf_ ? zmt_head::load32(buf_ + zmt_head::SEQNO_OFFSET) : 0;
  }
  bool is_heartbeat() const override { return false; }
  bool is_request() const override { return false; }
  bool is_response() const override { return false; }
  // The header and, when there are entries, their records. Empty with no
  // packet held.
  std::string to_string(bool in_one_line, int indent) const override;
  // The header's field_count, not the number of entries split.
  virtual uint16_t get_field_count() const { return buf_ ? zmt_head::load16(buf_ + 12) : 0; }
  virtual bool is_encrypt() const {
    return buf_ != nullptr && (zmt_head::load32(buf_ + 16) & zmt_head::ENCRYPT_FLAG) != 0;
  }

  uint8_t get_version() const { return buf_ ? static_cast<uint8_t>(buf_[0]) : 0; }
  uint16_t get_md_topicid() const { return buf_ ? zmt_head::load16(buf_ + 2) : 0; }
  uint32_t get_transaction_id() const { return buf_ ? zmt_head::load32(buf_ + 4) : 0; }
  uint16_t get_bodylen() const {
    return buf_ ? zmt_head::load16(buf_ + zmt_head::CONTENT_LEN_OFFSET) : 0;
  }
  const char* get_body() const { return buf_ ? buf_ + zmt_head::LEN : nullptr; }
  // The byte-swap flag the entries are read with (always true).
  bool convert_endian() const { return convert_endian_; }

  // Reads the plain entry at it (not the end) into record within the
  // entry's own length: the bytes used, or -1 when it is too short. The
  // record reader of the field set, with the byte order fixed: dealers call
  // it for every entry.
  template <typename T>
  __attribute__((always_inline)) int read_field(T& record, const_iterator it) const {
    return read_record<true>(T::get_field_describe(), it->buf, it->len, &record);
  }

  // Reads the enciphered entry at it into record: first passes the entry's
  // bytes through jit's routine with the entry's field level (the routine
  // rewrites them in place, so they must be writable), then reads the
  // record within the entry's own length. -1, with nothing applied, at the
  // end of the entries, for a field id that is never enciphered (WARNING),
  // when the routine fails or none is loaded (ERROR), or when the
  // deciphered entry is too short for the record (WARNING); else 0.
  template <typename T>
  int get_field_with_encrypt(T& record, const_iterator it, qm_multicast_jit* jit) const;

  // What reading an enciphered entry came to.
  enum decipher_result {
    DECIPHER_OK = 0,
    DECIPHER_END,          // it is the end of the entries
    DECIPHER_UNKNOWN_FID,  // a field id that is never enciphered
    DECIPHER_CALL_FAILED,  // the routine failed, or none is loaded
    DECIPHER_BAD_FIELD,    // the deciphered entry is too short for the record
  };
  // get_field_with_encrypt without the log line, for callers that report
  // the failures of a whole packet at once (a hostile feed can fail every
  // entry of every packet).
  template <typename T>
  decipher_result decipher_field(T& record, const_iterator it, qm_multicast_jit* jit) const;
  // The first half of decipher_field: passes the entry's bytes through the
  // routine, in place; DECIPHER_OK leaves the entry to be read with
  // read_field.
  decipher_result decipher_entry(const_iterator it, qm_multicast_jit* jit) const;

  // Forgets the held packet and its entries.
  void reset();
  // to_string(false, 0) at DEBUG; builds nothing when DEBUG is off.
  void dump() const;

  // A new decoder owned by the caller (the session layer's decoder maker).
  static net::session_decoder* create();

 private:
  // The held packet; the field-set base's own buf_ and len_ describe its body.
  const char* buf_ = nullptr;
  int len_ = 0;
  log_limiter bad_package_log_;
  log_limiter bad_body_log_;
};

inline vadro_zmt_decoder::decipher_result vadro_zmt_decoder::decipher_entry(
    const_iterator it, qm_multicast_jit* jit) const {
  if (it == end()) return DECIPHER_END;
  const int level = zmt_field_level(it->fid);
  if (level < 0) return DECIPHER_UNKNOWN_FID;
  std::int32_t arg = level;
  // The packet's owner keeps its bytes writable while it is dealt.
  char* bytes = const_cast<char*>(it->buf);
  if (jit == nullptr || jit->call(bytes, int{it->len}, &arg) < 0) return DECIPHER_CALL_FAILED;
  return DECIPHER_OK;
}

template <typename T>
vadro_zmt_decoder::decipher_result vadro_zmt_decoder::decipher_field(T& record, const_iterator it,
                                                                     qm_multicast_jit* jit) const {
  const decipher_result r = decipher_entry(it, jit);
  if (r != DECIPHER_OK) return r;
  return read_field(record, it) < 0 ? DECIPHER_BAD_FIELD : DECIPHER_OK;
}

template <typename T>
int vadro_zmt_decoder::get_field_with_encrypt(T& record, const_iterator it,
                                              qm_multicast_jit* jit) const {
  switch (decipher_field(record, it, jit)) {
    case DECIPHER_OK:
      return 0;
    case DECIPHER_END:
      return -1;
    case DECIPHER_UNKNOWN_FID:
      VADRO_LOG_WARNING("vadro_zmt_decoder::%s, unknown fid[%04X]\n", unsigned{it->fid});
      return -1;
    case DECIPHER_CALL_FAILED:
      VADRO_LOG_ERROR("vadro_zmt_decoder::%s, call jit decode failed! fid[%04X]\n",
                      unsigned{it->fid});
      return -1;
    case DECIPHER_BAD_FIELD:
      VADRO_LOG_WARNING("vadro_zmt_decoder::%s, bad field, fid[%04X] len[%d]\n",
                        unsigned{it->fid}, int{it->len});
      return -1;
  }
  return -1;
}

}  // namespace vadro::quillmar
