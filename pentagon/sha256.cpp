/*
 * Computes SHA-256 incrementally through an OpenSSL EVP digest context and renders the result as
 * lowercase hex. The constructor creates and initialises the context, update may be called any
 * number of times, and finish is callable once; afterwards both update and finish raise an error.
 */
#include "pentagon/sha256.hpp"

#include <openssl/evp.h>

#include "pentagon/types.hpp"

namespace rq47h5 {

SHA256::SHA256() : context_(EVP_MD_CTX_new()) {
  require(context_ != nullptr, "SHA initialization failed");
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    // A throwing constructor never runs the destructor, so the context is freed here before the
    // error is raised.
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
    require(false, "SHA initialization failed");
  }
}

SHA256::~SHA256() { EVP_MD_CTX_free(context_); }

void SHA256::update(const void* bytes, std::size_t length) {
  require(!finished_ && EVP_DigestUpdate(context_, bytes, length) == 1, "SHA update failed");
}

std::string SHA256::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(!finished_ && EVP_DigestFinal_ex(context_, digest, &length) == 1 && length == 32,
          "SHA finalization failed");
  finished_ = true;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // Each digest byte becomes two hex digits, high nibble first: byte 0xa7 gives "a7".
    text.push_back(HEX[digest[i] >> 4]);
    text.push_back(HEX[digest[i] & 15]);
  }
  return text;
}

}  // namespace rq47h5
