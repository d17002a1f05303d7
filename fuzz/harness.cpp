// One libFuzzer harness per reader; RQ47_READER names the reader of fuzz/readers.cpp.
// Each input is accepted or ends in one of the reader's documented messages; any other
// outcome (crash, leak, undefined behaviour, another exception type) is a finding.
#include <cstddef>

#include "fuzz/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  return rq47fuzz::fuzz_one(RQ47_READER, data, size);
}
