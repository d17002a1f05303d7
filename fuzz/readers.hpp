// The readers under hostile input, in one table shared by the libFuzzer harnesses and
// the ordinary tests of the malformed-input cases. Each reader runs on a byte string
// and reports "accepted" or the message it raised; the caller decides whether that
// message is one the reader documents.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rq47fuzz {

inline constexpr const char* ACCEPTED = "accepted";

struct Reader {
  const char* name;  // the harness name: fuzz/corpus/<name>, fuzz/cases/<name>
  // Runs the reader on the bytes. Raises anything the reader raises that is not a
  // message (other exception types pass through untouched).
  std::string (*run)(const unsigned char* data, std::size_t size);
  std::vector<std::string> messages;  // every message the reader may raise
};

const std::vector<Reader>& readers();
const Reader& reader(const std::string& name);

// "accepted", or a message the reader documents.
bool documented(const Reader& reader, const std::string& outcome);

// The harness body: runs the reader and aborts on any undocumented outcome.
int fuzz_one(const char* name, const unsigned char* data, std::size_t size);

}  // namespace rq47fuzz
