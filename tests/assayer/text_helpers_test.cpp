/*
 * Checks four helpers from the canonical-frame audit header. hash_file is tested against known
 * SHA-256 digests, including sizes at the read-buffer boundary, and its failures must name the
 * path. quote must use JSON escaping and reject bytes that are not UTF-8. decimal is run on
 * 128-bit values up to the maximum, and need must raise its message unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "assayer_fixtures.hpp"
#include "hexagon/audit_canonical_frames.hpp"

namespace {

using fixtures::failure_of;
using fixtures::TempDir;
using fixtures::write_file;

// Returns the message of the runtime_error that hash_file throws for the path, as caught by
// failure_of.
std::string hash_failure(const std::string& path) {
  return failure_of<std::runtime_error>([&] { hash_file(path); });
}

TEST(HashFile, KnownDigests) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* digest;
  };
  // The empty string and "abc" are the standard SHA-256 test vectors. 65537 bytes leave one byte
  // for a second read after a full 65536-byte buffer.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Exactly one full buffer: the last read returns nothing and ends the loop.
      {std::string(65536, 'a'), "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a"},
      {std::string(65537, 'a'), "008ffc88d3c96a9f307524eb361e47c5222a887fc45fa0c1fb8d429c5c23b430"},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, so each digest covers only that case's content.
    const std::string path = dir / "f";
    write_file(path, c.content);
    EXPECT_EQ(hash_file(path), c.digest) << c.content.size() << " bytes";
  }
}

TEST(HashFile, FailuresNameThePath) {
  TempDir dir;
  EXPECT_EQ(hash_failure(dir / "missing"), "Cannot hash " + (dir / "missing"));
  // A directory opens but cannot be read: never the digest of nothing.
  EXPECT_EQ(hash_failure(dir.str()), "Read error hashing " + dir.str());
}

TEST(Quote, EscapesOnlyWhatJsonNeeds) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"\"", "\"\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"hexagon/coordinates.txt", "\"hexagon/coordinates.txt\""},
      {"x\ny", "\"x\\u000ay\""},
      {std::string("\x00\x1f", 2), "\"\\u0000\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9/\xf0\x9f\x8e\xb2", "\"caf\xc3\xa9/\xf0\x9f\x8e\xb2\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out);
  // Bytes that are not UTF-8 text have no JSON spelling.
  for (const std::string bad : {"\x7f\x80\xff", "coordinates\xe9.txt"}) {
    EXPECT_EQ(failure_of<std::runtime_error>([&] { quote(bad); }), "Path is not valid UTF-8")
        << bad;
  }
}

TEST(Decimal, Values) {
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  EXPECT_EQ(decimal(0), "0");
  EXPECT_EQ(decimal(9), "9");
  EXPECT_EQ(decimal(10), "10");
  // 2^90 needs more than 64 bits, so the digits must come out of the full 128-bit value.
  EXPECT_EQ(decimal(static_cast<unsigned __int128>(1) << 90), "1237940039285380274899124224");
  // 2^128 - 1, the largest value, with 39 digits.
  EXPECT_EQ(decimal(max), "340282366920938463463374607431768211455");
}

TEST(Need, RaisesTheMessageUnchanged) {
  // The message is ignored when the condition holds.
  EXPECT_NO_THROW(need(true, "unused"));
  EXPECT_EQ(
      failure_of<std::runtime_error>([] { need(false, std::string("Incomplete chunk coverage")); }),
      "Incomplete chunk coverage");
}

}  // namespace
