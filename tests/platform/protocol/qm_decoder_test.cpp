// The platform frame decoder: what decode() returns and holds for every
// kind of input, the header accessors, the text forms, the capped dump of a
// bad frame and the bounded reading of the entries it splits.
#include "platform/protocol/qm_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/protocol/msg_id.h"
#include "platform/protocol/msg_id_manager.h"
#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

using test::be16;
using test::entry;
using test::frame;
using test::head;
using test::probe_bytes;
using test::probe_record;

// A heap block of exactly the bytes of s, so that ASan reports any read
// past them.
std::unique_ptr<char[]> exact(const std::string& s) {
  std::unique_ptr<char[]> b(new char[s.empty() ? 1 : s.size()]);
  std::memcpy(b.get(), s.data(), s.size());
  return b;
}

enum class held { before, input, none };

struct decode_case {
  const char* name;
  std::string input;
  bool null_buf;
  int len;  // -1: input.size()
  int result;
  held after;
  std::size_t entries;  // when the input's frame is held
};

TEST(QmDecoder, ResultTable) {
  const std::string one = entry(5, "abc");                         // 7 bytes
  const std::string big_body = entry(9, std::string(65531, 'x'));  // exactly 65535 bytes
  ASSERT_EQ(big_body.size(), 65535u);
  const std::string two_entries = entry(1, "") + entry(2, "zz");

  const std::vector<decode_case> cases = {
      {"null buffer", "", true, 5, -1, held::before, 0},
      {"empty input", "x", false, 0, -1, held::before, 0},
      {"negative length", "x", false, -3, -1, held::before, 0},
      {"one byte", "\x02", false, -1, 0, held::before, 0},
      {"eleven bytes", head(2, 1, 14, 0, 1).substr(0, 11), false, -1, 0, held::before, 0},
      {"header alone, empty body", head(2, 1, 14, 0, 1), false, -1, 12, held::input, 0},
      {"header promising one body byte", head(2, 1, 14, 1, 1), false, -1, 0, held::none, 0},
      {"body one byte short", frame(3, 13, 9, one).substr(0, 18), false, -1, 0, held::none, 0},
      {"one entry", frame(3, 13, 9, one), false, -1, 19, held::input, 1},
      {"frame, then part of the next", frame(3, 13, 9, one) + frame(3, 13, 10, one).substr(0, 14),
       false, -1, 19, held::input, 1},
      {"frame, then a whole second one", frame(2, 15, 1, two_entries) + frame(3, 13, 9, one), false,
       -1, 12 + 10, held::input, 2},
      {"entry of length zero", frame(3, 13, 9, entry(7, "")), false, -1, 16, held::input, 1},
      {"body cut inside the first entry head", head(2, 3, 13, 2, 9) + be16(5), false, -1, -1,
       held::input, 0},
      {"body cut inside the second entry head",
       head(2, 3, 13, 10, 9) + one + std::string("\x00\x01\x00", 3), false, -1, -1, held::input, 1},
      {"body cut inside an entry body", head(2, 3, 13, 9, 9) + be16(5) + be16(10) + "abcde", false,
       -1, -1, held::input, 0},
      {"largest body", head(2, 3, 13, 0xFFFF, 9) + big_body, false, -1, 12 + 65535, held::input, 1},
      {"largest body, last byte missing", head(2, 3, 13, 0xFFFF, 9) + big_body.substr(1), false, -1,
       0, held::none, 0},
  };

  const std::string before = frame(4, 0, 0, "");
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    qm_decoder d;
    ASSERT_EQ(d.decode(before.data(), static_cast<int>(before.size())), 12);
    const auto input = exact(c.input);
    const int len = c.len == -1 ? static_cast<int>(c.input.size()) : c.len;
    EXPECT_EQ(d.decode(c.null_buf ? nullptr : input.get(), len), c.result);
    switch (c.after) {
      case held::before:
        EXPECT_EQ(d.get_buf(), before.data());
        EXPECT_EQ(d.get_len(), 12);
        EXPECT_TRUE(d.is_heartbeat());
        break;
      case held::input: {
        EXPECT_EQ(d.get_buf(), input.get());
        const int frame_len = 12 + ((static_cast<unsigned char>(c.input[4]) << 8) |
                                    static_cast<unsigned char>(c.input[5]));
        EXPECT_EQ(d.get_len(), frame_len);
        EXPECT_EQ(d.get_body(), input.get() + 12);
        EXPECT_EQ(d.field_count(), c.entries);
        break;
      }
      case held::none:
        EXPECT_EQ(d.get_buf(), nullptr);
        EXPECT_EQ(d.get_len(), 0);
        EXPECT_EQ(d.get_body(), nullptr);
        EXPECT_FALSE(d.is_heartbeat());
        break;
    }
  }
}

// Entries point into the caller's bytes: once no frame is held, none remain,
// so nothing can read bytes the caller has since moved or freed.
TEST(QmDecoder, NoEntriesSurviveTheFrame) {
  qm_decoder d;
  auto first = exact(frame(3, 13, 9, entry(1, "ab") + entry(2, "cd")));
  ASSERT_EQ(d.decode(first.get(), 12 + 12), 24);
  ASSERT_EQ(d.field_count(), 2u);
  const auto partial = exact(head(2, 3, 13, 100, 10));
  EXPECT_EQ(d.decode(partial.get(), 12), 0);
  EXPECT_EQ(d.field_count(), 0u);
  EXPECT_TRUE(d.begin() == d.end());

  ASSERT_EQ(d.decode(first.get(), 24), 24);
  d.reset();
  EXPECT_EQ(d.field_count(), 0u);
  EXPECT_TRUE(d.begin() == d.end());
}

TEST(QmDecoder, EntriesPointIntoTheBodyInOrder) {
  const std::string body = entry(1, "") + entry(0x1234, "zz") + entry(0xFFFF, "abc");
  const auto input = exact(frame(3, 13, 9, body));
  qm_decoder d;
  ASSERT_EQ(d.decode(input.get(), 12 + static_cast<int>(body.size())),
            12 + static_cast<int>(body.size()));
  const char* b = input.get() + 12;
  const std::vector<net::field_set_decoder::field> want = {
      {1, 0, b + 4}, {0x1234, 2, b + 8}, {0xFFFF, 3, b + 14}};
  ASSERT_EQ(d.field_count(), want.size());
  std::size_t i = 0;
  for (auto it = d.begin(); it != d.end(); ++it, ++i) {
    EXPECT_EQ(it->fid, want[i].fid);
    EXPECT_EQ(it->len, want[i].len);
    EXPECT_EQ(it->buf, want[i].buf);
  }
}

// Frames decoded back to back from one buffer, as a channel does: each
// decode holds the new frame's header and entries only, with nothing left of
// the frame before it, and a body that does not split after a good frame
// keeps only its own entries before the fault.
TEST(QmDecoder, EachFrameReplacesTheOneBefore) {
  const std::string a = frame(3, 0x1001, 7, entry(1, "ab") + entry(2, "cd"));
  const std::string b = frame(1, 0x2002, 8, entry(5, "xyz"));
  const std::string bad = frame(3, 0x3003, 9, entry(6, "q") + be16(7) + be16(9) + "r");
  const auto input = exact(a + b + bad);
  const char* p = input.get();
  qm_decoder d;
  ASSERT_EQ(d.decode(p, static_cast<int>(a.size() + b.size() + bad.size())),
            static_cast<int>(a.size()));
  ASSERT_EQ(d.field_count(), 2u);

  p += a.size();
  ASSERT_EQ(d.decode(p, static_cast<int>(b.size() + bad.size())), static_cast<int>(b.size()));
  EXPECT_EQ(d.get_buf(), p);
  EXPECT_EQ(d.get_msgid(), 0x2002);
  EXPECT_EQ(d.get_seqno(), 8u);
  EXPECT_TRUE(d.is_request());
  ASSERT_EQ(d.field_count(), 1u);
  EXPECT_EQ(d.begin()->fid, 5);
  EXPECT_EQ(d.begin()->len, 3);
  EXPECT_EQ(d.begin()->buf, p + 12 + 4);

  p += b.size();
  EXPECT_EQ(d.decode(p, static_cast<int>(bad.size())), -1);
  EXPECT_EQ(d.get_msgid(), 0x3003);
  ASSERT_EQ(d.field_count(), 1u);
  EXPECT_EQ(d.begin()->fid, 6);
  EXPECT_EQ(d.begin()->buf, p + 12 + 4);
}

TEST(QmDecoder, HeaderAccessorsAndRoles) {
  struct role_case {
    uint8_t type;
    bool request, response, heartbeat;
  };
  const role_case roles[] = {{0, false, false, false},   {1, true, false, false},
                             {2, false, true, false},    {3, false, false, false},
                             {4, false, false, true},    {5, false, false, false},
                             {0xFF, false, false, false}};
  for (const role_case& r : roles) {
    SCOPED_TRACE(static_cast<int>(r.type));
    // Version 7 and a non-zero reserved word are read as they come.
    const std::string bytes = head(7, r.type, 0xABCD, 0, 0xFFFFFFFF, 0xBEEF);
    qm_decoder d;
    ASSERT_EQ(d.decode(bytes.data(), 12), 12);
    EXPECT_EQ(d.get_version(), 7);
    EXPECT_EQ(d.get_type(), r.type);
    EXPECT_EQ(d.get_msgid(), 0xABCD);
    EXPECT_EQ(d.get_bodylen(), 0);
    EXPECT_EQ(d.get_seqno(), 4294967295u);
    EXPECT_EQ(d.is_request(), r.request);
    EXPECT_EQ(d.is_response(), r.response);
    EXPECT_EQ(d.is_heartbeat(), r.heartbeat);
    EXPECT_TRUE(d.is_last());

    d.reset();
    EXPECT_EQ(d.get_buf(), nullptr);
    EXPECT_EQ(d.get_len(), 0);
    EXPECT_EQ(d.get_version(), 0);
    EXPECT_EQ(d.get_type(), 0);
    EXPECT_EQ(d.get_msgid(), 0);
    EXPECT_EQ(d.get_seqno(), 0u);
    EXPECT_EQ(d.get_body(), nullptr);
    EXPECT_FALSE(d.is_request() || d.is_response() || d.is_heartbeat());
    EXPECT_EQ(d.to_string(true, 0), "");
  }
}

TEST(QmDecoder, CreateMakesAPlatformDecoder) {
  std::unique_ptr<net::session_decoder> d(qm_decoder::create());
  ASSERT_NE(dynamic_cast<qm_decoder*>(d.get()), nullptr);
  const std::string bytes = frame(2, 15, 42, "");
  EXPECT_EQ(d->decode(bytes.data(), 12), 12);
  EXPECT_TRUE(d->is_response());
  EXPECT_EQ(d->get_seqno(), 42u);
}

// Entries are read with the bounded reader over each entry's own length,
// on a heap copy of exactly the frame: nothing reads past an entry.
TEST(QmDecoder, EntriesAreReadWithinTheirOwnLength) {
  const std::string whole = probe_bytes(-2, "abcdefgh", 0xA1B2);
  const std::string body = entry(probe_record::fid, whole) +
                           entry(probe_record::fid, whole.substr(0, 13)) +
                           entry(probe_record::fid, "");
  const std::string bytes = frame(3, 13, 9, body);
  const auto input = exact(bytes);
  qm_decoder d;
  ASSERT_EQ(d.decode(input.get(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  ASSERT_EQ(d.field_count(), 3u);

  const qm_decoder& cd = d;  // the sessions read frames through const decoders too
  auto it = cd.begin();
  probe_record r;
  ASSERT_EQ(cd.get_field(r, it), 0);
  EXPECT_EQ(r.id.value, -2);
  EXPECT_STREQ(r.name.get_value(), "abcdefgh");
  EXPECT_EQ(r.count.value, 0xA1B2);
  EXPECT_EQ(cd.get_field(r, ++it), -1);                                       // one byte short
  EXPECT_EQ(cd.get_field(probe_record::get_field_describe(), &r, ++it), -1);  // empty
  EXPECT_EQ(cd.get_field(r, ++it), -1);                                       // the end

  test_support::captured_log log;
  const std::string text = d.to_string(true, 0);
  EXPECT_NE(text.find("probe_record"), std::string::npos);
  // The two short entries are logged and left out of the text.
  EXPECT_EQ(text.find("probe_record"), text.rfind("probe_record"));
  EXPECT_NE(log.text().find("bad field, fieldid[0X007E], len[13]"), std::string::npos);
  EXPECT_NE(log.text().find("bad field, fieldid[0X007E], len[0]"), std::string::npos);
}

TEST(QmDecoder, TextForms) {
  const std::string rec = probe_bytes(7, "ab", 3);
  const std::string bytes = frame(3, 13, 99, entry(probe_record::fid, rec));
  qm_decoder d;
  ASSERT_EQ(d.decode(bytes.data(), static_cast<int>(bytes.size())), 12 + 18);
  probe_record r;
  ASSERT_EQ(d.get_field(r, d.begin()), 0);
  const std::string rec_text = probe_record::describe().to_string(reinterpret_cast<char*>(&r));
  ASSERT_EQ(rec_text.rfind("probe_record", 0), 0u);

  const std::string hdr =
      "{ version:0X02 type:0X03-QUILLMAR_DATA msgid:0X000D seqno:99 bodylen:18 }";
  EXPECT_EQ(d.to_string(true, 0),
            "{  quillmar_head:" + hdr + "  body:     [      " + rec_text + "    ]}");
  EXPECT_EQ(d.to_string(false, 1),
            "  {\n"
            "    quillmar_head:" +
                hdr +
                "\n"
                "    body: \n"
                "      [\n"
                "        " +
                rec_text +
                "\n"
                "      ]\n"
                "  }");

  // No entries: no body part. A type beyond the table has an empty name.
  const std::string empty = head(2, 0xFF, 0x0102, 0, 0);
  ASSERT_EQ(d.decode(empty.data(), 12), 12);
  EXPECT_EQ(d.to_string(false, 0),
            "{\n  quillmar_head:{ version:0X02 type:0XFF- msgid:0X0102 seqno:0 bodylen:0 }\n}");

  // A program may name the message ids, from the message registry say;
  // an id with no name shows nothing after the hyphen.
  qm_decoder::msgid_name_functor names = [](uint16_t id) {
    return std::string(msg_id_manager::get_instance()->get_str(id));
  };
  qm_decoder::msgid_handler_ = &names;
  EXPECT_EQ(d.to_string(true, 0),
            "{  quillmar_head:{ version:0X02 type:0XFF- msgid:0X0102- seqno:0 bodylen:0 }}");
  const std::string login = head(2, QUILLMAR_REQ, MSG_REQ_USER_LOGIN, 0, 3);
  qm_decoder named;
  ASSERT_EQ(named.decode(login.data(), 12), 12);
  EXPECT_EQ(named.to_string(true, 0),
            "{  quillmar_head:{ version:0X02 type:0X01-QUILLMAR_REQ "
            "msgid:0X000E-MSG_REQ_USER_LOGIN seqno:3 bodylen:0 }}");
  qm_decoder::msgid_handler_ = nullptr;

  test_support::captured_log log;
  d.dump();
  EXPECT_NE(log.text().find("qm_decoder::dump\n{\n  quillmar_head:{ version:0X02 type:0XFF- "
                            "msgid:0X0102 seqno:0 bodylen:0 }\n}\n"),
            std::string::npos);
}

TEST(QmDecoder, HeaderTextIsCutAt255Characters) {
  qm_decoder::msgid_name_functor names = [](uint16_t) { return std::string(400, 'N'); };
  qm_decoder::msgid_handler_ = &names;
  const std::string bytes = head(2, 1, 1, 0, 1);
  qm_decoder d;
  ASSERT_EQ(d.decode(bytes.data(), 12), 12);
  const std::string text = d.to_string(true, 0);
  qm_decoder::msgid_handler_ = nullptr;
  const std::string prefix = "{  quillmar_head:";
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  EXPECT_EQ(text.size(), prefix.size() + 255 + 1);
  EXPECT_EQ(text.back(), '}');
}

TEST(QmDecoder, BadLengthAndShortInputAreLogged) {
  test_support::captured_log log;
  qm_decoder d;
  EXPECT_EQ(d.decode(nullptr, 4), -1);
  EXPECT_EQ(d.decode("abc", 3), 0);
  EXPECT_NE(log.text().find("WARN  qm_decoder::decode, bad package, len[4]\n"), std::string::npos);
  EXPECT_NE(log.text().find("qm_decoder::decode, incomplete package len[3]\n"), std::string::npos);
}

// Lines of a hex dump (indent 4) in a log text, and the offset shown on
// the last one.
struct dump_shape {
  int lines = 0;
  std::string last_offset;
};

dump_shape shape_of(const std::string& log) {
  dump_shape s;
  for (std::size_t at = log.find("\n    [0X"); at != std::string::npos;
       at = log.find("\n    [0X", at + 1)) {
    ++s.lines;
    s.last_offset = log.substr(at + 5, 8);
  }
  return s;
}

// A frame whose body fails to split at the head of a receive buffer of len
// bytes: the dump shows the whole input up to the header and 512 body
// bytes, and says when it stopped short.
TEST(QmDecoder, BadFrameDumpIsCapped) {
  struct dump_case {
    int len;
    bool cut;
    int lines;
    const char* last_offset;
  };
  const dump_case cases[] = {
      {40, false, 3, "[0X0020]"},      // 16 + 16 + 8
      {524, false, 33, "[0X0200]"},    // 32 full lines + the 12 bytes of 0x200..0x20B
      {525, true, 33, "[0X0200]"},     // one more byte than the cap
      {100000, true, 33, "[0X0200]"},  // a large receive buffer
  };
  for (const dump_case& c : cases) {
    SCOPED_TRACE(c.len);
    // An entry of 20 bytes, then the head of one claiming 100 bytes of the
    // remaining 4: the body does not split.
    const std::string body = entry(1, std::string(16, 'a')) + be16(2) + be16(100) + "bcde";
    std::string bytes = head(2, 3, 13, static_cast<uint16_t>(body.size()), 9) + body;
    ASSERT_LE(bytes.size(), 40u);
    bytes.resize(static_cast<std::size_t>(c.len), '\xAA');
    const auto input = exact(bytes);

    test_support::captured_log log;
    qm_decoder d;
    EXPECT_EQ(d.decode(input.get(), c.len), -1);
    EXPECT_EQ(d.get_buf(), input.get());  // the failed frame stays held
    EXPECT_EQ(d.field_count(), 1u);
    const std::string text = log.text();
    const std::string line = "qm_decoder::decode, decode field failed, bodylen[28] len[" +
                             std::to_string(c.len) + "] field_count[1], buf" +
                             (c.cut ? " (cut to the first 524 bytes)" : "") + ":\n    [0X0000]";
    EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 300);
    const dump_shape s = shape_of(text);
    EXPECT_EQ(s.lines, c.lines);
    EXPECT_EQ(s.last_offset, c.last_offset);
  }
}

}  // namespace
}  // namespace vadro::quillmar
