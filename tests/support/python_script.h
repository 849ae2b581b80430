// Runs a reference script of the tests with Python and hands back what it
// printed, so that tests compare our results with values computed outside
// our code.
#pragma once

#include <string>

namespace vadro::test_support {

// The standard output of the script at path with the given arguments
// (passed through the shell as they are), or false with the reason in *out
// when it cannot be run or exits with a failure (its error text then goes
// to the standard error stream).
bool run_python_script(const std::string& path, const std::string& args, std::string* out);

// The script called name in the folder of source_file (pass __FILE__).
std::string script_beside(const char* source_file, const std::string& name);

}  // namespace vadro::test_support
