// test-labels: concurrency
// End to end through libquillmar_tcp_api.so: an application that stops and
// starts again with the same flow directory resumes its subscription from
// the last depth number the first run reached.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillmar_tcp_api.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim_front/sim_front.h"

namespace vadro::quillmar::e2e {
namespace {

constexpr uint16_t SUB_REQUEST = 20;

// The last_md_seqno of the nth subscription the front received.
std::optional<uint32_t> subscribed_from(const sim_front& front, int nth) {
  const auto frame = front.wait_frame(SUB_REQUEST, nth);
  if (!frame || frame->raw.size() != 12 + 4 + 516) return std::nullopt;
  return be32_at(frame->raw, 12 + 4 + 512);
}

void log_in_and_resume(api_owner& api, recording_spi& spi) {
  api->req_user_login("e2e_restart", "pw", "127.");
  const auto login = spi.wait_event("login", 1, ANSWER_WAIT);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->error_id, 0);
  char product[] = "IF2612";
  char* ids[] = {product};
  api->req_subscribe_md(ids, 1, API_SUB_RESUME);
  ASSERT_TRUE(spi.wait_event("sub", 1, ANSWER_WAIT));
}

TEST(e2e_restart, second_run_resumes_where_the_first_stopped) {
  temp_dir dir;
  const std::string id_file = dir.file("quillmar_tcp_api.id");
  sim_front::options opts;
  opts.answer.products = {"IF2612"};
  sim_front front(opts);
  const std::vector<std::string> names = {"IF2612"};
  {
    recording_spi spi;
    api_owner api(dir.path(), &spi);
    ASSERT_TRUE(start(api, {front.address()}, spi));
    log_in_and_resume(api, spi);
    EXPECT_EQ(subscribed_from(front, 1), 0u) << "a new flow directory starts from 0";

    // While the application runs, the number reaches the file by itself.
    ASSERT_TRUE(front.push_depth(numbered_records(names, 1, 10), 7001, 1));
    ASSERT_TRUE(spi.wait_md(10, ANSWER_WAIT));
    EXPECT_TRUE(wait_file_text(id_file, "7010", 5s)) << read_file(id_file);

    // Then the application ends right after its last update.
    ASSERT_TRUE(front.push_depth(numbered_records(names, 11, 40), 7011, 4));
    ASSERT_TRUE(spi.wait_md(50, ANSWER_WAIT));
    api.destroy();
    EXPECT_EQ(spi.late_calls(), 0);
    EXPECT_TRUE(spi.one_foreign_thread());
  }
  EXPECT_EQ(read_file(id_file), "7020");

  recording_spi spi;
  api_owner api(dir.path(), &spi);
  ASSERT_TRUE(start(api, {front.address()}, spi));
  log_in_and_resume(api, spi);
  EXPECT_EQ(subscribed_from(front, 2), 7020u);
  EXPECT_EQ(front.frames(1).size(), 2u) << "login and subscription on the second connection";
  EXPECT_TRUE(spi.one_foreign_thread());
}

}  // namespace
}  // namespace vadro::quillmar::e2e
