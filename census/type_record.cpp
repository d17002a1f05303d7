/*
 * Parses a whitespace-separated metadata file into the record of one inner-type family.
 * read_type_record checks the header count of 16, then reads records in file order through
 * read_record, where every integer passes through Tokens and is range-checked as it is read. The
 * first record of the wanted family is returned, and records after it are never parsed. Repeated
 * patterns, repeated neighbours and self-neighbours are checked only after a record is fully read.
 */
#include "census/type_record.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace census {
namespace {

constexpr int64_t MAX_FORCED = LINES * (LINES - 1) / 2;  // one per two pair-lines
constexpr int64_t MAX_ACTIONS = 2 * 720;                 // signed relabellings of six points

void require(bool ok, const std::string& message) {
  if (!ok) throw std::runtime_error(message);
}

// Whitespace-separated decimal integers; anything else, or the end, is a short record.
class Tokens {
 public:
  explicit Tokens(std::istream& in) : in_(in) {}
  // A non-integer token or the end of input makes >> fail, which is reported as truncation. Bounds
  // are inclusive, and the message names the field and the value.
  int64_t next(int64_t low, int64_t high, const char* what) {
    long long value = 0;
    require(static_cast<bool>(in_ >> value), "Truncated metadata record");
    require(value >= low && value <= high,
            std::string("Metadata value out of range: ") + what + " " + std::to_string(value));
    return value;
  }

 private:
  std::istream& in_;
};

TypeRecord read_record(Tokens& tokens) {
  TypeRecord record;
  constexpr int64_t ANY = std::numeric_limits<int32_t>::max();
  record.family = static_cast<int>(tokens.next(-ANY - 1, ANY, "family"));
  // The label and the twelve coordinates are read and range-checked but then discarded.
  tokens.next(-ANY - 1, ANY, "label");
  const int64_t forced = tokens.next(0, MAX_FORCED, "forced record count");
  const int64_t actions = tokens.next(0, MAX_ACTIONS, "action count");
  const int64_t patterns = tokens.next(0, MAX_PATTERNS, "pattern count");
  for (int i = 0; i < 12; ++i) tokens.next(-ANY - 1, ANY, "coordinate");
  for (int64_t i = 0; i < forced; ++i) {
    ForcedOrder f;
    f.line_u = static_cast<int>(tokens.next(0, LINES - 1, "forced line"));
    f.line_v = static_cast<int>(tokens.next(0, LINES - 1, "forced line"));
    const int64_t orientation = tokens.next(-ANY - 1, ANY, "forced orientation");
    require(f.line_u != f.line_v, "Forced record on a single pair-line");
    require(orientation != 0, "Forced record without orientation");
    f.orientation = orientation > 0 ? 1 : -1;
    record.forced.push_back(f);
  }
  for (int64_t i = 0; i < actions; ++i) {
    SignedAction a;
    // The range -1..1 is followed by a separate zero check, so a sign of 0 gets its own message.
    const int64_t sign = tokens.next(-1, 1, "action sign");
    require(sign != 0, "Metadata value out of range: action sign 0");
    a.sign = static_cast<int>(sign);
    std::array<bool, 6> seen{};
    for (int& label : a.perm) {
      label = static_cast<int>(tokens.next(0, 5, "action label"));
      // Six labels in 0..5 with none repeated are exactly a permutation of 0..5.
      require(!seen[label], "Action is not a permutation");
      seen[label] = true;
    }
    record.actions.push_back(a);
  }
  // Sized up front so that each pattern's neighbours are stored at index j.
  record.successors.resize(patterns);
  for (int64_t j = 0; j < patterns; ++j) {
    record.patterns.push_back(static_cast<uint16_t>(tokens.next(0, ALL_LINES, "side pattern")));
    // A degree up to the pattern count passes here. Because repeated neighbours and
    // self-neighbours are rejected below, at most patterns - 1 neighbours survive.
    const int64_t degree = tokens.next(0, patterns, "out-degree");
    for (int64_t k = 0; k < degree; ++k)
      record.successors[j].push_back(static_cast<int>(tokens.next(0, patterns - 1, "neighbour")));
  }
  // Checked after the record is read, so that a short record says so first.
  std::vector<uint16_t> sorted = record.patterns;
  std::sort(sorted.begin(), sorted.end());
  require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
          "Side pattern listed twice");
  for (size_t j = 0; j < record.successors.size(); ++j) {
    std::vector<int> list = record.successors[j];
    std::sort(list.begin(), list.end());
    require(std::adjacent_find(list.begin(), list.end()) == list.end(), "Neighbour listed twice");
    // binary_search is valid here because list was just sorted.
    require(!std::binary_search(list.begin(), list.end(), static_cast<int>(j)),
            "Pattern listed as its own neighbour");
  }
  return record;
}

}  // namespace

TypeRecord read_type_record(const std::string& path, int family) {
  std::ifstream in(path);
  require(in.is_open(), "Cannot open " + path + " (census runs from the repository root)");
  Tokens tokens(in);
  long long header = 0;
  // The header is read straight from the stream and must be 16, the number of records then
  // scanned.
  require(static_cast<bool>(in >> header) && header == 16, "Bad metadata header");
  for (int i = 0; i < 16; ++i) {
    TypeRecord record = read_record(tokens);
    if (record.family == family) return record;
  }
  throw std::runtime_error("Unknown inner type " + std::to_string(family));
}

}  // namespace census
