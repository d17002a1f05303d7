// The chunk format: header rules, reader rules and the writer's encoders, each
// failure with its exact message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "hexagon/shard_stream_v2/frame_source.hpp"
#include "tests/support/chunk_writer.hpp"
#include "tests/support/files.hpp"

namespace {

using rq47v2::FrameHeader;
using rq47v2::FrameRecord;
using rq47v2::FrameSource;
using test_support::failure_of;

// Passes validate_header, as the "valid" case shows. The profile spans 1000 frames, the family
// covers [100, 300) within it, and the chunk covers [150, 153): three frames. Sign 4 is −1 so the
// reader test can check that a non-default sign comes back.
FrameHeader good_header() {
  FrameHeader h;
  h.profile = 321;
  h.family = 3;
  h.profile_frames = 1000;
  h.family_first = 100;
  h.family_frames = 200;
  h.family_keys = 7;
  h.first = 150;
  h.end = 153;
  h.inner_signs.fill(1);
  h.inner_signs[4] = -1;
  return h;
}

// Three distinct patterns with multiplicities 3, 2, 1 (profile 321), made
// distinct per record so that nothing but the tested rule can fail.
std::array<std::uint16_t, 6> patterns_321(int k) {
  // Adding k moves all six values together, so each record differs while keeping multiplicities 2,
  // 3 and 1, which is profile 321. With k at most 2 the values stay far below 0x8000.
  const auto p = [&](int v) { return static_cast<std::uint16_t>(v + k); };
  return {p(5), p(5), p(9), p(9), p(9), p(3)};
}

std::vector<FrameRecord> good_records(const FrameHeader& h) {
  std::vector<FrameRecord> records;
  // The IDs run from first to end − 1 with no gap. The ordinals 4, 14 and 24 rise strictly, and
  // every face bound is 5, so the chunk passes every reader rule.
  for (std::uint64_t id = h.first; id < h.end; ++id)
    records.push_back({static_cast<std::uint32_t>(id),
                       static_cast<std::uint32_t>(10 * (id - h.first) + 4),
                       patterns_321(static_cast<int>(id - h.first)), 5});
  return records;
}

// A chunk of the header's interval, written by the kit's independent writer.
std::string chunk_bytes(const FrameHeader& h) {
  // The bytes come from the kit's writer, not from the encoders under test, so these tests compare
  // two separate implementations.
  return test_support::chunk_bytes(h, good_records(h));
}

template <std::size_t N>
std::string text_of(const std::array<unsigned char, N>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class ChunkFile : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) { return dir_.write("test.chunk", bytes); }

  // Reads the whole chunk; returns "" on success or the error text.
  std::string read_all(const std::string& bytes, std::vector<FrameRecord>* records = nullptr) {
    // Both the constructor and each next run inside failure_of, so a fault in the header or in any
    // record produces the same kind of string.
    return failure_of([&] {
      FrameSource source(write(bytes));
      FrameRecord r;
      while (source.next(r))
        if (records) records->push_back(r);
    });
  }

  test_support::TempDir dir_;
};

// validate_header rules. profile_frames must be from 1 to 2^32, so that IDs 0 to 2^32−1 fit 32
// bits. The family must lie inside [0, 1000): 900 frames from 100 ends exactly at 1000 and passes,
// while 901 fails. The chunk must be non-empty and inside [100, 300). 50000 frames pass and 50001
// fail, with the family and profile widened so that only size decides.
TEST(HeaderRules, EachRuleWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(FrameHeader&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"valid", [](FrameHeader&) {}, ""},
      {"profile 6", [](FrameHeader& h) { h.profile = 6; }, "invalid multiplicity profile"},
      {"profile 123", [](FrameHeader& h) { h.profile = 123; }, "invalid multiplicity profile"},
      {"family 16", [](FrameHeader& h) { h.family = 16; }, "invalid inner family"},
      {"profile_frames 0", [](FrameHeader& h) { h.profile_frames = 0; },
       "profile frame IDs do not fit the canonical record"},
      {"profile_frames 2^32+1", [](FrameHeader& h) { h.profile_frames = (1ull << 32) + 1; },
       "profile frame IDs do not fit the canonical record"},
      {"profile_frames 2^32 accepted", [](FrameHeader& h) { h.profile_frames = 1ull << 32; }, ""},
      {"family_first at the end", [](FrameHeader& h) { h.family_first = 1000; },
       "family interval outside the profile"},
      {"family_frames 0", [](FrameHeader& h) { h.family_frames = 0; },
       "family interval outside the profile"},
      {"family past the profile", [](FrameHeader& h) { h.family_frames = 901; },
       "family interval outside the profile"},
      {"family up to the profile end", [](FrameHeader& h) { h.family_frames = 900; }, ""},
      {"end equals first", [](FrameHeader& h) { h.end = h.first; },
       "invalid or oversized chunk interval"},
      {"first before family", [](FrameHeader& h) { h.first = 99; },
       "invalid or oversized chunk interval"},
      {"end past family", [](FrameHeader& h) { h.end = 301; },
       "invalid or oversized chunk interval"},
      {"50000 frames accepted",
       [](FrameHeader& h) {
         h.family_frames = 60000;
         h.profile_frames = 70000;
         h.first = 100;
         h.end = 50100;
       },
       ""},
      {"50001 frames",
       [](FrameHeader& h) {
         h.family_frames = 60000;
         h.profile_frames = 70000;
         h.first = 100;
         h.end = 50101;
       },
       "invalid or oversized chunk interval"},
      {"sign 0", [](FrameHeader& h) { h.inner_signs[19] = 0; }, "invalid inner sign"},
      {"rule order: profile before family",
       [](FrameHeader& h) {
         // With both values bad, the profile message wins, which pins the order of the checks.
         h.profile = 6;
         h.family = 99;
       },
       "invalid multiplicity profile"},
  };
  for (const Case& c : cases) {
    FrameHeader h = good_header();
    c.change(h);
    const std::string got = failure_of<std::runtime_error>([&] { rq47v2::validate_header(h); });
    // An empty message means the header must pass; otherwise the "RQ47H6CHUNK2: " prefix is
    // expected.
    const std::string want = *c.message ? std::string("RQ47H6CHUNK2: ") + c.message : "";
    EXPECT_EQ(got, want) << c.name;
  }
}

// The code is the multiplicities sorted in descending order and read as decimal digits. Example:
// {4,1,4,2,3,5} has 4 twice and four other values once, giving 2,1,1,1,1 = 21111.
// {0,0,0,0,0,32767} gives 51.
TEST(MultiplicityProfile, CodesOfSixPatterns) {
  struct Case {
    std::array<int, 6> p;
    int code;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6}, 111111}, {{5, 5, 9, 9, 9, 3}, 321},   {{1, 1, 1, 2, 2, 2}, 33},
      {{7, 7, 7, 7, 7, 7}, 6},      {{4, 1, 4, 2, 3, 5}, 21111}, {{1, 2, 1, 2, 1, 1}, 42},
      {{0, 0, 0, 0, 0, 32767}, 51}, {{1, 1, 2, 2, 3, 3}, 222},   {{1, 1, 2, 2, 3, 4}, 2211},
  };
  for (const Case& c : cases) EXPECT_EQ(rq47v2::multiplicity_profile(c.p.data()), c.code);
}

// The rule read literally (sort, measure the runs, sort the runs, read them as
// digits) against the reader's version on every equality pattern of six values: the
// code depends on nothing else, and six values from six distinct ones give them all.
TEST(MultiplicityProfile, AgreesWithSortedRunsOnEveryEqualityPattern) {
  // Six distinct values, some outside fifteen bits, are used because the code depends only on
  // which positions are equal.
  const int values[6] = {0x7FFF, 0, 4660, 1, 0x8000, -3};
  const auto literal = [](std::array<int, 6> p) {
    std::sort(p.begin(), p.end());
    std::vector<int> runs;
    for (std::size_t i = 0; i < p.size();) {
      std::size_t j = i;
      while (j < p.size() && p[j] == p[i]) ++j;
      runs.push_back(static_cast<int>(j - i));
      i = j;
    }
    // Example: {9,5,9,3,9,5} sorts to 3,5,5,9,9,9 with runs 1,2,3. Sorted descending, these read
    // as 321.
    std::sort(runs.rbegin(), runs.rend());
    int code = 0;
    for (int r : runs) code = code * 10 + r;
    return code;
  };
  std::set<int> codes;
  // n is read as six base-6 digits, giving 46656 assignments. Any equality pattern has at most six
  // classes, so it appears with the classes mapped to distinct values.
  for (int n = 0; n < 6 * 6 * 6 * 6 * 6 * 6; ++n) {
    std::array<int, 6> p;
    for (int i = 0, rest = n; i < 6; ++i, rest /= 6) p[i] = values[rest % 6];
    const int want = literal(p);
    ASSERT_EQ(rq47v2::multiplicity_profile(p.data()), want)
        << p[0] << ' ' << p[1] << ' ' << p[2] << ' ' << p[3] << ' ' << p[4] << ' ' << p[5];
    codes.insert(want);
  }
  // The eleven partitions of six: 6, 51, 42, 411, 33, 321, 3111, 222, 2211, 21111 and 111111.
  EXPECT_EQ(codes.size(), 11u);  // every partition of six
}

TEST(FieldWriter, RefusesValuesWiderThanTheField) {
  unsigned char out[8] = {};
  // 0xFFFFFFFF fills four bytes exactly, while 2^32 needs a fifth and is refused. encode_record
  // refuses a frame ID of 2^32 as well.
  rq47v2::put_le(out, 0xFFFFFFFFu, 4);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(failure_of<std::runtime_error>([&] { rq47v2::put_le(out, 1ull << 32, 4); }),
            "RQ47H6CHUNK2: integer field overflow");
  const int p[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_THROW(rq47v2::encode_record(1ull << 32, 0, p, 3), std::runtime_error);
}

TEST(RecordEncoder, ChecksPatternsThenBound) {
  struct Case {
    std::array<int, 6> p;
    int bound;
    const char* message;
  };
  // Patterns are checked before the bound: the second case also has bound 13 but fails on its
  // pattern. 0x7FFF with bound 12 is the largest valid pair.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 0x7FFF}, 12, ""},
      {{1, 2, 3, 4, 5, 0x8000}, 13, "RQ47H6CHUNK2: invalid side pattern"},
      {{1, 2, 3, 4, 5, -1}, 3, "RQ47H6CHUNK2: invalid side pattern"},
      {{1, 2, 3, 4, 5, 6}, 13, "RQ47H6CHUNK2: invalid static face bound"},
      {{1, 2, 3, 4, 5, 6}, -1, "RQ47H6CHUNK2: invalid static face bound"},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, rq47v2::RECORD_BYTES> rec{};
    EXPECT_EQ(failure_of<std::runtime_error>([&] {
                rec = rq47v2::encode_record(0x01020304, 0x0A0B0C0D, c.p.data(), c.bound);
              }),
              c.message);
    if (*c.message) continue;
    // The record's bytes as the independent writer lays them out.
    FrameRecord r{0x01020304, 0x0A0B0C0D, {}, static_cast<std::uint8_t>(c.bound)};
    for (int i = 0; i < 6; ++i) r.patterns[i] = static_cast<std::uint16_t>(c.p[i]);
    EXPECT_EQ(text_of(rec),
              test_support::chunk_bytes(FrameHeader{}, {r}).substr(rq47v2::HEADER_BYTES));
  }
}

// The encoders against the independent writer: every header field little endian at
// its fixed offset, wide values included.
TEST_F(ChunkFile, HeaderBytesAreLittleEndianAtFixedOffsets) {
  FrameHeader h = good_header();
  // Eight distinct bytes, so a wrong byte order or offset changes the encoding.
  h.family_keys = 0x1122334455667788ull;
  // In the wide header the family [0xFFFFFF00, +0x100) ends exactly at 2^32, and the chunk sits
  // three frames inside it.
  FrameHeader wide = h;  // every field of the interval near the top of its range
  wide.profile_frames = 1ull << 32;
  wide.family_first = 0xFFFFFF00u;
  wide.family_frames = 0x100;
  wide.first = 0xFFFFFF10u;
  wide.end = wide.first + 3;
  for (const FrameHeader& header : {h, wide}) {
    // The header alone must equal the writer's chunk with no records. Appending each encoded
    // record must then give the whole chunk.
    std::string encoded = text_of(rq47v2::encode_header(header));
    EXPECT_EQ(encoded, test_support::chunk_bytes(header, {}));
    for (const FrameRecord& r : good_records(header)) {
      const int p[6] = {r.patterns[0], r.patterns[1], r.patterns[2],
                        r.patterns[3], r.patterns[4], r.patterns[5]};
      encoded += text_of(rq47v2::encode_record(r.frame_id, r.type_ordinal, p, r.face_lower_bound));
    }
    EXPECT_EQ(encoded, chunk_bytes(header));
  }

  std::vector<FrameRecord> records;
  ASSERT_EQ(read_all(chunk_bytes(h), &records), "");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].frame_id, 150u);
  EXPECT_EQ(records[2].type_ordinal, 24u);
  // The second record's patterns are patterns_321(1) = {6,6,10,10,10,4}, so index 2 is 10.
  EXPECT_EQ(records[1].patterns[2], 10);
  FrameSource source(write(chunk_bytes(h)));
  EXPECT_EQ(source.header().family_keys, 0x1122334455667788ull);
  EXPECT_EQ(source.header().inner_signs[4], -1);
}

TEST_F(ChunkFile, ReaderRulesWithTheirMessages) {
  const std::string good = chunk_bytes(good_header());
  // Record offsets used below: +0 frame ID, +4 ordinal, +8 six two-byte little-endian patterns,
  // +20 face bound.
  const std::size_t r1 = rq47v2::HEADER_BYTES + rq47v2::RECORD_BYTES;  // second record
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    const char* message;
  };
  // The header offsets used are the magic in bytes 0 to 15, the profile at 16, the family at 20
  // and a sign at 80. A bad sign byte is reported before a bad profile. A file 91 bytes long
  // counts as truncated, and so does any length other than the declared interval's.
  const std::vector<Case> cases = {
      {"valid", [](std::string&) {}, ""},
      {"short header", [](std::string& b) { b.resize(91); }, "truncated input"},
      {"magic tail not zero", [](std::string& b) { b[15] = 1; }, "wrong magic"},
      {"magic letter", [](std::string& b) { b[0] = 'r'; }, "wrong magic"},
      {"sign byte 0", [](std::string& b) { b[80] = 0x00; }, "invalid inner sign byte"},
      {"sign byte 2 before bad profile",
       [](std::string& b) {
         b[80] = 0x02;
         b[16] = 6;
         b[17] = 0;
       },
       "invalid inner sign byte"},
      {"profile 6",
       [](std::string& b) {
         b[16] = 6;
         b[17] = 0;
       },
       "invalid multiplicity profile"},
      {"family 16", [](std::string& b) { b[20] = 16; }, "invalid inner family"},
      {"byte appended", [](std::string& b) { b.push_back(0); },
       "file length does not equal the declared frame interval"},
      {"byte removed", [](std::string& b) { b.pop_back(); },
       "file length does not equal the declared frame interval"},
      {"pattern 0x8000 before profile",
       [&](std::string& b) {
         // Setting the first pattern to 0x8000 also changes the row's profile, yet the fifteen-bit
         // message wins.
         b[r1 + 8] = 0x00;
         b[r1 + 9] = 0x80;
       },
       "side pattern exceeds fifteen bits"},
      {"bit 15 on every pattern, profile kept",
       [&](std::string& b) {
         // Setting bit 15 on every pattern keeps their equalities, so the profile still matches.
         // The reader must reject the raw 16-bit values anyway.
         for (std::size_t i = 0; i < 6; ++i) b[r1 + 9 + 2 * i] |= char(0x80);
       },
       "side pattern exceeds fifteen bits"},
      {"skipped frame ID", [&](std::string& b) { b[r1] += 1; }, "nonsequential global frame ID"},
      {"equal ordinals", [&](std::string& b) { b[r1 + 4] = b[rq47v2::HEADER_BYTES + 4]; },
       "original type ordinals are not strictly increasing"},
      {"face bound 13", [&](std::string& b) { b[r1 + 20] = 13; },
       "invalid static face lower bound"},
      {"face bound 12", [&](std::string& b) { b[r1 + 20] = 12; }, ""},
      {"profile of the row differs", [&](std::string& b) { b[r1 + 8] = 0x77; },
       "row multiplicities differ from the declared profile"},
  };
  for (const Case& c : cases) {
    std::string b = good;
    c.change(b);
    const std::string got = read_all(b);
    const std::string want = *c.message ? std::string("RQ47H6CHUNK2: ") + c.message : "";
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(ChunkFile, MissingFileNamesThePathAsGiven) {
  // write creates the file, so an empty one is read and fails as truncated input rather than as a
  // file that cannot be opened.
  EXPECT_EQ(read_all(""), "RQ47H6CHUNK2: truncated input");
  EXPECT_EQ(failure_of<std::runtime_error>([] { FrameSource source("no/such/dir/x.chunk"); }),
            "RQ47H6CHUNK2: cannot open no/such/dir/x.chunk");
}

TEST_F(ChunkFile, NextReturnsFalseRepeatedlyAfterTheLastRecord) {
  FrameSource source(write(chunk_bytes(good_header())));
  FrameRecord r;
  int n = 0;
  while (source.next(r)) ++n;
  EXPECT_EQ(n, 3);
  // After the third record, next returns false, and it does so again on the following call.
  EXPECT_FALSE(source.next(r));
}

// A chunk of the largest size, its records spread over many fills of the stream's
// buffer and straddling their edges: every field of every record comes back as
// written, and the record after the last is refused.
TEST_F(ChunkFile, ReadsBackEveryRecordOfTheLargestChunk) {
  FrameHeader h = good_header();
  // Each record holds six consecutive values modulo 0x8000, all distinct, hence profile 111111.
  // Profile and family cover all 2^32 IDs, and the chunk starts at 0xFFFF0000.
  h.profile = 111111;
  h.profile_frames = 1ull << 32;
  h.family_first = 0;
  h.family_frames = 1ull << 32;
  h.first = 0xFFFF0000u;
  h.end = h.first + rq47v2::MAX_CHUNK_FRAMES;
  std::vector<FrameRecord> written;
  for (std::uint64_t id = h.first; id < h.end; ++id) {
    const auto k = static_cast<std::uint32_t>(id - h.first);
    // The ordinals rise by 7 from 0x01000000, so their high byte is used. The bounds cycle through
    // 0 to 12.
    FrameRecord r{static_cast<std::uint32_t>(id), 7 * k + 0x01000000u, {}, std::uint8_t(k % 13)};
    for (int i = 0; i < 6; ++i) r.patterns[i] = static_cast<std::uint16_t>((k * 6 + i) % 0x8000);
    written.push_back(r);
  }
  std::vector<FrameRecord> read;
  ASSERT_EQ(read_all(test_support::chunk_bytes(h, written), &read), "");
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    ASSERT_EQ(read[i].frame_id, written[i].frame_id) << i;
    ASSERT_EQ(read[i].type_ordinal, written[i].type_ordinal) << i;
    ASSERT_EQ(read[i].patterns, written[i].patterns) << i;
    ASSERT_EQ(read[i].face_lower_bound, written[i].face_lower_bound) << i;
  }
  // A fault in the last record is still found there.
  written.back().face_lower_bound = 13;
  EXPECT_EQ(read_all(test_support::chunk_bytes(h, written)),
            "RQ47H6CHUNK2: invalid static face lower bound");
}

// valid_utf8 against the definition: a text is valid when it splits into encodings of
// Unicode scalar values, each written by the encoder below (shortest form, surrogates
// excluded). Compared: every text of one or two bytes; three-byte texts whose last two
// bytes, and four-byte texts whose four bytes, all sit at the edges of the ranges.
class Utf8Definition {
 public:
  // Builds the set of encodings of every scalar value from 0 to 0x10FFFF, leaving out 0xD800 to
  // 0xDFFF.
  Utf8Definition() {
    for (std::uint32_t c = 0; c <= 0x10FFFF; ++c)
      if (c < 0xD800 || c > 0xDFFF) encodings_.insert(encode(c));
  }
  bool valid(const std::string& text) const {
    // reachable[i] is true when the first i bytes split into encodings. Example: "ok\xe2\x82"
    // reaches 2, but no encoding covers the last two bytes, so it is invalid.
    std::vector<bool> reachable(text.size() + 1, false);
    reachable[0] = true;
    for (std::size_t end = 1; end <= text.size(); ++end)
      for (std::size_t k = 1; k <= 4 && k <= end; ++k)
        if (reachable[end - k] && encodings_.count(text.substr(end - k, k))) reachable[end] = true;
    return reachable[text.size()];
  }

 private:
  static std::string encode(std::uint32_t c) {
    std::string s;
    auto byte = [&](std::uint32_t b) { s.push_back(static_cast<char>(b)); };
    // Picking the branch by range gives each value its shortest form, so overlong forms are never
    // in the set.
    if (c < 0x80) {
      byte(c);
    } else if (c < 0x800) {
      byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
    } else {
      byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)),
          byte(0x80 | (c & 0x3F));
    }
    return s;
  }
  std::unordered_set<std::string> encodings_;
};

TEST(ValidUtf8, AgreesWithTheDefinition) {
  const Utf8Definition definition;
  auto check = [&](const std::string& text) {
    ASSERT_EQ(rq47v2::valid_utf8(text), definition.valid(text)) << testing::PrintToString(text);
  };
  // The empty text splits trivially and must be valid.
  check("");
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      check(std::string(1, static_cast<char>(a)));
      check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  // The edge bytes bound the UTF-8 ranges: the end of ASCII, the continuation range 0x80 to 0xBF
  // with its splits at 0x8F/0x90 and 0x9F/0xA0 that limit second bytes after E0, ED, F0 and F4,
  // and lead bytes from C0 to FF.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                       0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // All 256 first bytes with edge values after them: 160000 three-byte texts. The four-byte loop
  // below checks 25^4 = 390625.
  for (int a = 0; a < 256; ++a)
    for (int b : edges)
      for (int c : edges)
        check(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
  for (int a : edges)
    for (int b : edges)
      for (int c : edges)
        for (int d : edges)
          check(std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)});
  // A valid character cut short at the end of the text.
  check("ok\xe2\x82");
  // A four-byte sequence missing its last byte; the text before it is the three-byte sequence
  // missing its last byte.
  check("\xf0\x9f\x8e");
}

}  // namespace
