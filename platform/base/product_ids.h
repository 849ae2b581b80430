// Product ids in lists, as the clients write them and as fronts read them.
// A front reads commas and blanks as separators (a comma with the blanks
// beside it is one separator), so the blanks around an id are not part of
// it and an id cannot hold a blank: given with one inside, it would reach
// the front as two ids. Whoever takes ids from a person (a subscription, a
// command line) therefore trims them and refuses one with a blank inside;
// whoever reads a list a front or a client wrote splits at both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vadro::quillmar::product_ids {

// A blank: ' ' or '\t'.
bool is_blank(char c);

// id without the blanks at either end.
std::string_view trim(std::string_view id);

// Whether id (trimmed) holds a blank, which no product id can.
bool has_blank_inside(std::string_view id);

// A list as a person writes it ("IF2612, IC2612"): the ids between the
// commas, trimmed, in order; empty ones skipped. False, with *why naming
// the id, when one has a blank inside (ids then holds what came before).
bool split(std::string_view list, std::vector<std::string>* ids, std::string* why);

// A list as a front reads it ("IF2612 IC2612", "IF2612,IC2612"): the
// pieces between commas and blanks, in order; empty ones skipped.
std::vector<std::string_view> read(std::string_view list);

}  // namespace vadro::quillmar::product_ids
