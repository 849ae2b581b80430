// The simulators' command lines: "--name value" pairs, and --help or -h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

namespace vadro::quillmar::sim {

// A whole decimal text (no trailing characters) from min to max.
bool parse_number(const char* text, double min, double max, double* out);

// Reads argv as pairs of a known option and its value, handing each to
// apply, which says whether it takes the value and may say why not in
// *why. --help or -h prints usage on stdout and exits 0. An unknown
// option, a missing value or a value apply refuses prints one line
// "<program>: <fault>" on stderr (a refused value quoted, then the reason
// when apply gave one: "bad value for --port: 'x'", "bad value for
// --products: 'A B': the product id 'A B' has a blank inside") and gives
// false.
bool parse_options(
    int argc, char** argv, const char* program, std::initializer_list<const char*> known,
    void (*usage)(FILE*),
    const std::function<bool(const std::string& name, const char* value, std::string* why)>&
        apply);

// What to do about a port the program cannot listen on, to follow the
// system's reason for error (an errno value): for a port in use, that
// another program listens on it and to pass another --port or stop that
// program; for one refused, that ports below 1024 need privileges. Empty
// when there is nothing to say.
std::string listen_advice(int error, uint16_t port);

}  // namespace vadro::quillmar::sim
