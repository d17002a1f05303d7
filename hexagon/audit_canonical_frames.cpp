#include "hexagon/audit_canonical_frames.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "hexagon/shard_stream_v2/frame_source.hpp"

void need(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(message);
}

void need(bool condition, const std::string& message) {
  if (!condition) throw std::runtime_error(message);
}

// ---------------------------------------------------------------------------
// Labels, pair-lines and triples.

int pair_line_index(int a, int b) {
  if (a > b) std::swap(a, b);
  // Pairs (0, b) come first, then (1, b), ...: row a starts after the
  // 5 + 4 + ... pairs of the rows above it.
  return a * (2 * INNER_POINTS - a - 1) / 2 + (b - a - 1);
}

const std::array<Triple, INNER_TRIPLE_COUNT>& inner_triples() {
  static const std::array<Triple, INNER_TRIPLE_COUNT> triples = [] {
    std::array<Triple, INNER_TRIPLE_COUNT> t{};
    int n = 0;
    for (int a = 0; a < INNER_POINTS; ++a)
      for (int b = a + 1; b < INNER_POINTS; ++b)
        for (int c = b + 1; c < INNER_POINTS; ++c) t[n++] = {a, b, c};
    return t;
  }();
  return triples;
}

namespace {

// Exact orientation determinant; the coordinate bound keeps every difference in 32
// bits and every product in 64.
std::int64_t det(const Point& p, const Point& q, const Point& r) {
  const std::int32_t qx = q.x - p.x, qy = q.y - p.y, rx = r.x - p.x, ry = r.y - p.y;
  return std::int64_t{qx} * ry - std::int64_t{qy} * rx;
}

void fill_image(DerivedAction& action) {
  const auto& perm = action.perm;
  std::array<int, PAIR_LINES> source{};
  std::uint16_t flips = 0;
  for (int a = 0; a < INNER_POINTS; ++a)
    for (int b = a + 1; b < INNER_POINTS; ++b) {
      const int k = pair_line_index(a, b);
      source[k] = pair_line_index(perm[a], perm[b]);
      const bool flip = (perm[b] < perm[a]) != (action.sign == -1);
      if (flip) flips |= static_cast<std::uint16_t>(1u << k);
    }
  // Bit k of the image is bit source[k] of the pattern, which lies in the low byte or
  // in the high seven bits, never both: so the image is the OR, equally the XOR, of
  // the images of the two parts, and the flips can go with the high part.
  SideImageTable& image = action.image;
  image.low.fill(0);
  image.high.fill(0);
  for (int k = 0; k < PAIR_LINES; ++k) {
    const unsigned bit = 1u << k;
    if (source[k] < 8) {
      for (unsigned b = 0; b < image.low.size(); ++b)
        if (b >> source[k] & 1u) image.low[b] = static_cast<std::uint16_t>(image.low[b] | bit);
    } else {
      for (unsigned b = 0; b < image.high.size(); ++b)
        if (b >> (source[k] - 8) & 1u)
          image.high[b] = static_cast<std::uint16_t>(image.high[b] | bit);
    }
  }
  for (std::uint16_t& entry : image.high) entry = static_cast<std::uint16_t>(entry ^ flips);
}

// Whether `inverse` undoes `action` on every side pattern, judged entry by entry.
bool undoes(const SideImageTable& inverse, const SideImageTable& action) {
  std::uint32_t wrong = 0;
  for (std::uint32_t h = 0; h < action.high.size(); ++h) {
    const std::uint32_t row = action.high[h];
    for (std::uint32_t l = 0; l < action.low.size(); ++l)
      wrong |= inverse[action.low[l] ^ row] ^ (h << 8 | l);
  }
  return wrong == 0;
}

int hull_vertex_count(std::array<Point, INNER_POINTS> pts) {
  std::sort(pts.begin(), pts.end(),
            [](const Point& l, const Point& r) { return l.x != r.x ? l.x < r.x : l.y < r.y; });
  for (int i = 1; i < INNER_POINTS; ++i)
    need(pts[i].x != pts[i - 1].x || pts[i].y != pts[i - 1].y, "Repeated coordinate point");
  // Monotone chain; the closed chain repeats its start point.
  std::array<Point, 2 * INNER_POINTS + 1> chain{};
  int size = 0;
  auto push = [&](const Point& p, int floor) {
    while (size >= floor && det(chain[size - 2], chain[size - 1], p) <= 0) --size;
    chain[size++] = p;
  };
  for (int i = 0; i < INNER_POINTS; ++i) push(pts[i], 2);
  const int lower = size + 1;
  for (int i = INNER_POINTS - 2; i >= 0; --i) push(pts[i], lower);
  return size - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// derive: every relabelling of the six points is tried; those that keep all 20
// orientations, or reverse all of them, are the family's symmetries. Each gets a
// full table over the 32768 side patterns so the frame loop maps a pattern with
// one lookup.

Actions derive(const Family& family) {
  const auto& triples = inner_triples();
  const auto& pts = family.points;
  Actions result;

  for (int t = 0; t < INNER_TRIPLE_COUNT; ++t) {
    const std::int64_t d = det(pts[triples[t].a], pts[triples[t].b], pts[triples[t].c]);
    need(d != 0, "Collinear coordinate triple");
    result.inner_signs[t] = d > 0 ? 1 : -1;
  }

  result.canonical_inner_word = 0xFFFFF;
  // Six points in general position have at most 12 symmetries (those of a hexagon).
  result.actions.reserve(12);
  std::array<std::int32_t, INNER_POINTS> perm{0, 1, 2, 3, 4, 5};
  int visited = 0;
  do {
    ++visited;
    std::uint32_t mask = 0;
    int common = 0;
    bool consistent = true;
    for (int t = 0; t < INNER_TRIPLE_COUNT; ++t) {
      const std::int64_t d =
          det(pts[perm[triples[t].a]], pts[perm[triples[t].b]], pts[perm[triples[t].c]]);
      need(d != 0, "Collinear coordinate triple");
      if (d > 0) mask |= 1u << t;
      const int product = (d > 0 ? 1 : -1) * result.inner_signs[t];
      if (t == 0)
        common = product;
      else if (product != common)
        consistent = false;
    }
    result.canonical_inner_word = std::min({result.canonical_inner_word, mask, mask ^ 0xFFFFFu});
    if (consistent) {
      DerivedAction& action = result.actions.emplace_back();
      action.perm = perm;
      action.sign = common;
      fill_image(action);
    }
  } while (std::next_permutation(perm.begin(), perm.end()));

  need(visited == 720, "Incomplete inner permutation sweep");
  need(!result.actions.empty(), "Missing identity action");
  need(hull_vertex_count(pts) == family.hull_size,
       "Coordinate hull size differs from source label");

  for (const DerivedAction& action : result.actions) {
    std::array<std::int32_t, INNER_POINTS> inverse{};
    for (int i = 0; i < INNER_POINTS; ++i) inverse[action.perm[i]] = i;
    const DerivedAction* found = nullptr;
    for (const DerivedAction& other : result.actions)
      if (other.perm == inverse && other.sign == action.sign) {
        found = &other;
        break;
      }
    need(found != nullptr, "Derived inner action lacks inverse");
    need(undoes(found->image, action.image), "Inverse action fails on a side pattern");
  }
  return result;
}

// ---------------------------------------------------------------------------
// Text helpers.

std::string hash_file(const std::string& path) {
  // POSIX reads rather than a stream: a stream reports a directory or an I/O error
  // like an end of file, which would pass as the digest of the bytes read so far.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  need(fd >= 0, "Cannot hash " + path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // SHA-256 needs neither OpenSSL's configuration file nor its table of every legacy
  // algorithm name, which it would otherwise build on first use: that is most of a
  // short run's start-up. The options count only before anything else of OpenSSL's.
  static const bool library_ready =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                              OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                          nullptr) == 1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  need(ctx != nullptr, "SHA256 allocation failed");
  need(library_ready && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1,
       "SHA256 initialization failed");
  static unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    need(got >= 0, "Read error hashing " + path);
    need(EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(got)) == 1,
         "SHA256 update failed");
    if (got == 0) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  need(EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == 32,
       "SHA256 finalization failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 15];
  }
  return text;
}

std::string quote(std::string_view text) {
  need(rq47v2::valid_utf8(text), "Path is not valid UTF-8");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string decimal(unsigned __int128 value) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  std::string text;
  text.reserve(n);
  while (n > 0) text.push_back(digits[--n]);
  return text;
}
