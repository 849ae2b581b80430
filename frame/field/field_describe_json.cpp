// A record as a flat JSON object, and the JSON reader.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "frame/field/field_describe.h"
#include "frame/field/member_text.h"
#include "frame/field/text_scan.h"
#include "frame/field/text_sink.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

constexpr int text_room = 8192;

void open_object(text_sink& sink, const char* record_name, bool output_name) {
  if (output_name) {
    sink.put("\"name\":\"");
    sink.put(record_name);
    sink.put("\",\"value\":{");
  } else {
    sink.put('{');
  }
}

// Text values stand in quotes; so do the hexadecimal bit field and a double
// that is not a finite number, whose texts are no JSON numbers. The reader
// drops the quotes and reads them back the same.
bool needs_quotes(const field_describe::member_describe& m, const char* p) {
  if (m.type == FT_CHAR || m.type == FT_UINT64_PH || is_string_member_type(m.type)) return true;
  if (m.type != FT_DOUBLE) return false;
  double v;
  std::memcpy(&v, p, sizeof(v));
  return !std::isfinite(v);
}

void put_member(text_sink& sink, const field_describe::member_describe& m, const char* rec) {
  sink.put('"');
  sink.put(m.name);
  sink.put("\":");
  const bool quoted = needs_quotes(m, rec + m.offset_struct);
  member_text::scratch buf;
  if (quoted) sink.put('"');
  sink.put(member_text::of(m.type, rec + m.offset_struct,
                           static_cast<std::size_t>(m.size > 0 ? m.size : 0), buf));
  if (quoted) sink.put('"');
  sink.put(',');
}

// The last member's comma becomes the closing brace; without members the
// brace follows the opening one. A cut text is left as cut.
int close_object(text_sink& sink, int members) {
  if (!sink.cut()) {
    if (members > 0) {
      sink.set_last('}');
    } else {
      sink.put('}');
    }
  }
  return sink.size();
}

}  // namespace

void field_describe::output_to_json(const void* buf, char* out, int* len, int maxlen,
                                    bool output_name) const {
  int written = 0;
  if (buf && out && maxlen >= 1) {
    text_sink sink(out, maxlen);
    open_object(sink, name_, output_name);
    const char* rec = static_cast<const char*>(buf);
    for (int i = 0; i < total_member_; ++i) put_member(sink, members_[i], rec);
    written = close_object(sink, total_member_);
  }
  if (len) *len = written;
}

const char* field_describe::output_to_json(const void* buf, bool output_name) const {
  // One per thread, so that threads do not overwrite each other's text.
  static thread_local char text[text_room];
  int len = 0;
  output_to_json(buf, text, &len, text_room - 1, output_name);  // room for the NUL
  text[len] = '\0';
  return text;
}

void field_describe::output_to_json(const void* buf, FILE* file, bool output_name) const {
  if (!file) return;
  char text[text_room];
  int len = 0;
  output_to_json(buf, text, &len, text_room - 1, output_name);  // room for the NUL
  text[len] = '\0';
  std::fprintf(file, "%s\n", text);
}

void field_describe::output_to_json(const void* buf, const std::vector<int>& indexs, char* out,
                                    int* len, int maxlen, bool output_name) const {
  int written = 0;
  if (buf && out && maxlen >= 1) {
    text_sink sink(out, maxlen);
    open_object(sink, name_, output_name);
    const char* rec = static_cast<const char*>(buf);
    int members = 0;
    for (int index : indexs) {
      if (index < 0 || index >= total_member_) continue;
      put_member(sink, members_[index], rec);
      ++members;
    }
    written = close_object(sink, members);
  }
  if (len) *len = written;
}

int field_describe::init_from_json(const char* buf, int len, void* out) const {
  if (!buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (len < 0) return -1;
  char* rec = static_cast<char*>(out);
  std::string_view content(buf, static_cast<std::size_t>(len));
  content = text_scan::drop_first(text_scan::skip_blanks(content), '{');
  content = text_scan::drop_last(text_scan::drop_trailing_blanks(content), '}');
  if (total_member_ == 0 || content.size() < 2) return 0;
  for (;;) {
    const std::size_t colon = content.find(':');
    const std::string_view name = text_scan::trim_blanks(content.substr(0, colon));
    std::string_view bare = name;
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') {
      bare = bare.substr(1, bare.size() - 2);
    }
    const member_describe* m = text_scan::member(*this, bare);
    if (!m) {
      const std::string_view shown = text_scan::drop_first(name, '"');
      VADRO_LOG_ERROR("field_describe::%s, bad name[%s]\n",
                      std::string(shown.substr(0, text_scan::name_room - 1)).c_str());
      return -1;
    }
    // Without a colon the name ran to the end: its value is empty.
    const std::string_view rest =
        content.substr(colon == std::string_view::npos ? content.size() : colon + 1);
    const std::size_t end = text_scan::find_comma(rest);
    std::string_view value = text_scan::skip_blanks(rest.substr(0, end));
    if (!value.empty()) {
      value = text_scan::drop_trailing_blanks(value);
      value = text_scan::drop_last(text_scan::drop_first(value, '"'), '"');
    }
    if (text_scan::store(m, rec, value) < 0) return -1;
    if (end == std::string_view::npos) return 0;
    content = rest.substr(end + 1);
    if (content.size() <= 1) return 0;
  }
}

}  // namespace vadro
