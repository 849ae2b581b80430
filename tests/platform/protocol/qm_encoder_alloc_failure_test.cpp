// An encoder whose buffer could not be allocated builds no frame: every
// operation leaves length 0 (so a sender has nothing to send and a session
// sends no heartbeat) and nothing is written through the missing buffer.
// test-link-options: -Wl,--wrap=malloc -Wl,--wrap=realloc
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/asio/io_service.h"
#include "frame/net/req/requester.h"
#include "platform/protocol/qm_decoder.h"
#include "platform/protocol/qm_encoder.h"
#include "tests/platform/protocol/qm_test_support.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/captured_log.h"

namespace vadro::quillmar {
namespace {

TEST(QmEncoderAllocFailure, NoFrameIsBuilt) {
  test_support::captured_log log;
  std::unique_ptr<qm_encoder> e;
  {
    test_support::alloc_failure fail(qm_encoder::BUFFER_SIZE, 1);
    e = std::make_unique<qm_encoder>();
    ASSERT_EQ(fail.failed(), 1);
  }
  EXPECT_NE(log.text().find("FATAL buffer::buffer, malloc failed !! size[10240]\n"),
            std::string::npos);
  EXPECT_EQ(e->get_len(), 0);

  e->init(QUILLMAR_REQ, 14, 1);
  EXPECT_EQ(e->get_len(), 0);
  EXPECT_EQ(e->set_field(test::probe_record{}), -1);
  e->encode();
  EXPECT_EQ(e->get_len(), 0);

  const std::string body(20, 'b');
  e->encode(body.data(), static_cast<int>(body.size()));
  EXPECT_EQ(e->get_len(), 0);

  e->heartbeat();
  EXPECT_EQ(e->get_len(), 0);
  EXPECT_NE(log.text().find("WARN  qm_encoder::init, no buffer, type[1] msgid[0X000E] seqno[1]\n"),
            std::string::npos);
}

// The sender refuses the empty frame instead of queueing it as a request.
TEST(QmEncoderAllocFailure, RequesterRefusesTheEmptyFrame) {
  test_support::captured_log log;
  std::unique_ptr<qm_encoder> e;
  {
    test_support::alloc_failure fail(qm_encoder::BUFFER_SIZE, 1);
    e = std::make_unique<qm_encoder>();
    ASSERT_EQ(fail.failed(), 1);
  }
  e->init(QUILLMAR_REQ, 14, 1);
  e->encode();
  asio::io_service service(64);
  net::requester r(&service, qm_decoder::create, qm_encoder::create, 0);
  EXPECT_EQ(r.request(1, e->get_buf(), e->get_len(), nullptr), -1);
  EXPECT_EQ(r.send(e->get_buf(), e->get_len()), -1);
  EXPECT_NE(log.text().find("WARN  requester_impl::request, empty request refused, seqno[1] len[0]\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vadro::quillmar
