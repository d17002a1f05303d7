#pragma once
// Streaming SHA-256 over the canonical records of a run.

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace rq47h5 {

class SHA256 {
 public:
  // Creates and initialises the context ("SHA initialization failed").
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  void update(const void* bytes, std::size_t length);
  // The digest as 64 lowercase hexadecimal digits; callable once.
  std::string finish();

 private:
  evp_md_ctx_st* context_ = nullptr;
  bool finished_ = false;
};

}  // namespace rq47h5
