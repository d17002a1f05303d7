// Prints, for every file named on the command line, what the programs' chunk reader
// makes of it: "accepted" or its message. The Python reader is held to the same
// verdicts (chunkfile_test.py).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/readers.hpp"

int main(int argc, char** argv) {
  const rq47fuzz::Reader& reader = rq47fuzz::reader("fuzz_chunk");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) return 2;
    const std::string verdict =
        reader.run(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::printf("%s\n", verdict.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
