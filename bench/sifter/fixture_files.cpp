// Writes types.txt, radials.txt and samples.txt built from real integer points
// into the directory given as the only operand.

#include <fstream>
#include <iostream>

#include "fixtures.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sifter_fixture_files DIRECTORY\n";
    return 2;
  }
  const std::string dir = argv[1];
  const auto& data = sifter_test::data();
  std::string rows;
  for (const auto& row : data.rows) rows += row.text();
  const std::pair<std::string, std::string> files[] = {
      {"types.txt", sifter_test::types_text(data.types)},
      {"radials.txt", sifter_test::radials_text(data.radials)},
      {"samples.txt", rows},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << text;
    if (!out) {
      std::cerr << "cannot write " << dir << "/" << name << "\n";
      return 1;
    }
  }
  return 0;
}
