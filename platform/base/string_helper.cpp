#include "platform/base/string_helper.h"

#include "frame/log/xlog.h"

namespace vadro::quillmar {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::size_t string_helper::get_product_len(const char* instrument_id) {
  if (instrument_id == nullptr) return 0;
  std::size_t len = 0;
  while (is_ascii_letter(instrument_id[len])) ++len;
  if (len > MAX_PRODUCT_LEN) {
    VADRO_LOG_WARNING("string_helper::%s error, instrument_id[%s] len[%zu]\n", instrument_id, len);
    return 0;
  }
  return len;
}

bool string_helper::case_insensitive_compare(const std::string& str1, const std::string& str2) {
  if (str2.size() < str1.size()) return false;
  for (std::size_t i = 0; i < str1.size(); ++i) {
    if (ascii_upper(str1[i]) != ascii_upper(str2[i])) return false;
  }
  return true;
}

}  // namespace vadro::quillmar
