// Two text operations of the platform layer on instrument and product names
// (apart from the framework's text helpers). Static, stateless, reentrant.
#pragma once

#include <cstddef>
#include <string>

namespace vadro::quillmar {

class string_helper {
 public:
  string_helper() = delete;

  static constexpr std::size_t MAX_PRODUCT_LEN = 10;

  // The length of the product part of an instrument id: the number of
  // leading ASCII letters ("IF2406" gives 2). A run longer than
  // MAX_PRODUCT_LEN gives 0 with a WARNING line; a null id gives 0.
  static std::size_t get_product_len(const char* instrument_id);

  // True when str2 begins with str1, ASCII letters compared without regard
  // to case (whatever the process locale). A shorter str2 gives false.
  static bool case_insensitive_compare(const std::string& str1, const std::string& str2);
};

}  // namespace vadro::quillmar
