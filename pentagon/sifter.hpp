#pragma once
// The sifter run, callable without the program's entry point.

#include <ostream>
#include <string>
#include <vector>

namespace rq47h5 {

// Runs the whole check on the four operands and prints the PASS line to `out`;
// every failure raises an error carrying its message.
void run_sifter(const std::vector<std::string>& operands, std::ostream& out);

}  // namespace rq47h5
