// The committed pentagon files are exactly what the generator writes. A full
// run takes seconds in a release build, far longer under the sanitizers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "data_files.hpp"

namespace datagen_test {
namespace {

namespace fs = std::filesystem;

TEST(Program, RegeneratesTheCommittedPentagonFilesByteForByte) {
  const fs::path dir = fs::temp_directory_path() / ("datagen_pentagon_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string command =
      std::string(RQ47_DATAGEN_BINARY) + " --data pentagon --output " + dir.string() + " > /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* name : {"types.txt", "radials.txt", "samples.txt", "sample_points.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_text(dir / "pentagon" / name) == read_text(std::string(RQ47_SOURCE_DIR) + "/pentagon/" + name));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "pentagon"), fs::directory_iterator()), 4);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace datagen_test
