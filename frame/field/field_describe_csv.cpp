// A record as a CSV line, and the three CSV readers.
#include <cstdio>
#include <string_view>

#include "frame/field/field_describe.h"
#include "frame/field/member_text.h"
#include "frame/field/text_scan.h"
#include "frame/field/text_sink.h"
#include "frame/log/xlog.h"

namespace vadro {

namespace {

constexpr int text_room = 8192;

void put_value(text_sink& sink, const field_describe::member_describe& m, const char* rec,
               bool quotation) {
  member_text::scratch buf;
  if (quotation) sink.put('"');
  sink.put(member_text::of(m.type, rec + m.offset_struct,
                           static_cast<std::size_t>(m.size > 0 ? m.size : 0), buf));
  if (quotation) sink.put('"');
}

// Ends a line of columns each followed by a comma: the last comma goes, a
// line that was cut keeps room - 1 characters, and a NUL follows.
int finish_line(text_sink& sink, char* out) {
  int n = sink.size();
  if (sink.cut()) {
    n = sink.room() - 1;
  } else if (n > 0) {
    --n;
  }
  out[n] = '\0';
  return n;
}

// One column as the CSV readers take it: leading blanks, one leading quote
// and, unless nothing is left, one trailing quote removed.
std::string_view clean_column(std::string_view column) {
  column = text_scan::drop_first(text_scan::skip_blanks(column), '"');
  return text_scan::drop_last(column, '"');
}

bool usable(int index, int count) { return index >= 0 && index < count; }

}  // namespace

void field_describe::output_name_to_csv(char* out, int* len, int maxlen) const {
  int written = 0;
  if (out && maxlen >= 1 && total_member_ > 0) {
    text_sink sink(out, maxlen);
    for (int i = 0; i < total_member_; ++i) {
      sink.put(members_[i].name);
      sink.put(',');
    }
    written = finish_line(sink, out);
  }
  if (len) *len = written;
}

void field_describe::output_name_to_csv(FILE* file) const {
  if (!file) return;
  char text[text_room] = {};
  int len = 0;
  output_name_to_csv(text, &len, text_room);
  std::fprintf(file, "%s\n", text);
}

void field_describe::output_to_csv(const void* buf, char* out, int* len, int maxlen, bool quotation,
                                   bool with_name) const {
  int written = 0;
  if (out && maxlen >= 1) {
    text_sink sink(out, maxlen);
    const char* rec = static_cast<const char*>(buf);
    for (int i = 0; rec && i < total_member_; ++i) {
      if (with_name) {
        sink.put(members_[i].name);
        sink.put('=');
      }
      put_value(sink, members_[i], rec, quotation);
      sink.put(',');
    }
    written = finish_line(sink, out);
  }
  if (len) *len = written;
}

const char* field_describe::output_to_csv(const void* buf, bool quotation, bool with_name) const {
  // One per thread, so that threads do not overwrite each other's line.
  static thread_local char text[text_room];
  output_to_csv(buf, text, nullptr, text_room, quotation, with_name);
  return text;
}

void field_describe::output_to_csv(const void* buf, FILE* file, bool quotation,
                                   bool with_name) const {
  if (!file) return;
  char text[text_room];
  output_to_csv(buf, text, nullptr, text_room, quotation, with_name);
  std::fprintf(file, "%s\n", text);
}

void field_describe::output_to_csv(const void* buf, const std::vector<int>& indexs, char* out,
                                   int* len, int maxlen, bool quotation) const {
  int written = 0;
  if (out && maxlen >= 1) {
    text_sink sink(out, maxlen);
    const char* rec = static_cast<const char*>(buf);
    for (int index : indexs) {
      if (!rec) break;
      if (usable(index, total_member_)) {
        put_value(sink, members_[index], rec, quotation);
      } else if (quotation) {
        sink.put("\"\"");
      }
      sink.put(',');
    }
    written = finish_line(sink, out);
  }
  if (len) *len = written;
}

int field_describe::init_from_csv(const char* name, const char* buf, int len, void* out) const {
  if (!name || !buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (*name == '\0') return 0;
  if (len < 0) return -1;
  char* rec = static_cast<char*>(out);
  std::string_view names(name);
  std::string_view values(buf, static_cast<std::size_t>(len));
  for (;;) {
    const std::size_t name_end = text_scan::find_comma(names);
    const std::size_t value_end = text_scan::find_comma(values);
    if ((name_end == std::string_view::npos) != (value_end == std::string_view::npos)) return -1;
    const std::string_view member_name = clean_column(names.substr(0, name_end));
    const member_describe* m = text_scan::member(*this, member_name);
    if (!m) {
      VADRO_LOG_ERROR("field_describe::%s, bad name_loc[%s]\n", member_name.data());
      return -1;
    }
    if (text_scan::store(m, rec, clean_column(values.substr(0, value_end))) < 0) return -1;
    if (name_end == std::string_view::npos) return 0;
    names.remove_prefix(name_end + 1);
    values.remove_prefix(value_end + 1);
    if (names.empty()) return 0;
  }
}

int field_describe::init_from_csv(const char* buf, int len, void* out) const {
  if (!buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (total_member_ == 0) return 0;
  if (len < 0) return -1;
  char* rec = static_cast<char*>(out);
  std::string_view values(buf, static_cast<std::size_t>(len));
  for (int i = 0; i < total_member_; ++i) {
    const std::size_t end = text_scan::find_comma(values);
    if (text_scan::store(&members_[i], rec, clean_column(values.substr(0, end))) < 0) return -1;
    if (end == std::string_view::npos) return i == total_member_ - 1 ? 0 : -1;
    values.remove_prefix(end + 1);
  }
  return 0;
}

int field_describe::init_from_csv(const char* buf, int len, const std::vector<int>& indexs,
                                  void* out) const {
  if (!buf) {
    VADRO_LOG_ERROR("field_describe::%s, NULL buf\n");
    return -1;
  }
  if (len < 0) return -1;
  char* rec = static_cast<char*>(out);
  std::string_view values(buf, static_cast<std::size_t>(len));
  for (int index : indexs) {
    const std::size_t end = text_scan::find_comma(values);
    if (usable(index, total_member_) &&
        text_scan::store(&members_[index], rec, clean_column(values.substr(0, end))) < 0) {
      return -1;
    }
    if (end == std::string_view::npos) break;
    values.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace vadro
