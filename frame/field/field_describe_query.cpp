// The REST query and URL-encoded query readers.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/field/field_describe.h"
#include "frame/field/text_scan.h"
#include "frame/http/url_coding.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

enum class query_status { ok, refused, bad_name, no_value };

// A value of the URL-encoded query: one pair of enclosing quotes removed,
// decoded, then a leading and a trailing quote removed each on its own;
// the text ends at its first NUL. Decoding never lengthens a text, so a
// value of more than 1023 characters is decoded into a buffer of its own
// size rather than cut.
int store_decoded(const field_describe::member_describe* m, char* rec, std::string_view value) {
  if (!value.empty() && value.front() == '"' && value.back() == '"') {
    value = value.size() >= 2 ? value.substr(1, value.size() - 2) : value.substr(1);
  }
  char local[1024];
  std::string long_text;
  char* decoded = local;
  std::size_t room = sizeof(local);
  if (value.size() >= room) {
    long_text.resize(value.size() + 1);
    decoded = long_text.data();
    room = long_text.size();
  }
  const std::uint64_t n = http::url_decode(value.data(), value.size(), decoded, room);
  std::string_view text(decoded, strnlen(decoded, static_cast<std::size_t>(n)));
  text = text_scan::drop_last(text_scan::drop_first(text, '"'), '"');
  return text_scan::store(m, rec, text);
}

// Reads the pairs name=value&... of buf[0, len). On a bad name or a name
// without value, *fault receives the text to log.
query_status read_query(const field_describe& d, const char* buf, int len, char* rec,
                        bool url_coded, std::string* fault) {
  std::string_view query(buf, static_cast<std::size_t>(len));
  const std::size_t mark = query.find('?');
  if (mark != std::string_view::npos) query.remove_prefix(mark + 1);
  query = text_scan::trim_blanks(query);
  if (d.member_count() == 0 || query.size() <= 1) return query_status::ok;
  for (;;) {
    const std::size_t equals = query.find('=');
    const std::string_view name = text_scan::trim_blanks(query.substr(0, equals));
    std::string_view bare = name;
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') {
      bare = bare.substr(1, bare.size() - 2);
    }
    const field_describe::member_describe* m = text_scan::member(d, bare);
    if (!m) {
      fault->assign(text_scan::drop_first(name, '"').substr(0, text_scan::name_room - 1));
      return query_status::bad_name;
    }
    if (equals == std::string_view::npos) {
      fault->assign(bare);
      return query_status::no_value;
    }
    const std::string_view rest = query.substr(equals + 1);
    const std::size_t end = rest.find('&');
    const std::string_view value = text_scan::trim_blanks(rest.substr(0, end));
    const int stored =
        url_coded ? store_decoded(m, rec, value)
                  : text_scan::store(m, rec,
                                     text_scan::drop_last(text_scan::drop_first(value, '"'), '"'));
    if (stored < 0) return query_status::refused;
    if (end == std::string_view::npos) return query_status::ok;
    query = rest.substr(end + 1);
    if (query.size() <= 1) return query_status::ok;
  }
}

}  // namespace

int field_describe::init_from_rest(const char* buf, int len, void* out) const {
  if (!buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (len < 0) return -1;
  std::string fault;
  switch (read_query(*this, buf, len, static_cast<char*>(out), false, &fault)) {
    case query_status::ok:
      return 0;
    case query_status::bad_name:
      VADRO_LOG_ERROR("field_describe::%s, bad name[%s]\n", fault.c_str());
      return -1;
    case query_status::no_value:
      VADRO_LOG_ERROR("field_describe::%s, empty value for [%s]\n", fault.c_str());
      return -2;
    default:
      return -1;
  }
}

int field_describe::init_from_uri(const char* buf, int len, void* out) const {
  if (!buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (len < 0) return -1;
  std::string fault;
  switch (read_query(*this, buf, len, static_cast<char*>(out), true, &fault)) {
    case query_status::ok:
      return 0;
    case query_status::bad_name:
      VADRO_LOG_ERROR("field_describe::%s, bad name[%s]\n", fault.c_str());
      return -1;
    case query_status::no_value:
      VADRO_LOG_ERROR("field_describe::%s, empty value for [%s]\n", fault.c_str());
      return -2;
    default:
      return -1;
  }
}

}  // namespace vadro
