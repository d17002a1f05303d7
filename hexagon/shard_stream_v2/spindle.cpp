// spindle: enumerates the frames of one hexagon inner type, writes the frames of
// one multiplicity profile into acknowledged chunk files and proves at the end that
// the run matched the plan given on its command line.
#include "hexagon/shard_stream_v2/spindle.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "hexagon/frame_generator.hpp"

namespace spindle {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers: failures, digests, JSON text, numbers.

void require(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(message);
}

std::string hash_file_v2(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  require(in.is_open(), "Cannot hash file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  require(context != nullptr, "SHA initialization");
  require(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1, "SHA initialization");
  // One fixed block buffer for every digest of the run (the program is single-threaded).
  static std::array<char, 65536> block;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    require(
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount())) == 1,
        "SHA update");
  }
  require(in.eof() && !in.bad(), "SHA input read error");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 32,
          "SHA finalization");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    text[2 * i] = HEX[digest[i] >> 4];
    text[2 * i + 1] = HEX[digest[i] & 0xF];
  }
  return text;
}

std::string json_quote_v2(std::string_view text) {
  require(rq47v2::valid_utf8(text), "Path is not valid UTF-8");
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20, "Control byte in path");
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string format_general(double value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%g", value);
  return std::string(text, static_cast<std::size_t>(length));
}

std::uint64_t parse_unsigned(const std::string& text, const char* what) {
  // strtoull has exactly the reading rules wanted: white space, sign, digits,
  // trailing text ignored, minus negating modulo 2^64, ERANGE above 2^64 - 1.
  const char* begin = text.c_str();
  char* stop = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(begin, &stop, 10);
  if (stop == begin) throw std::invalid_argument(what);
  if (errno == ERANGE) throw std::out_of_range(what);
  return value;
}

// PROFILE and FAMILY live in 32-bit header fields; larger values are refused
// rather than silently reduced.
static std::uint32_t parse_unsigned32(const std::string& text, const char* what) {
  const std::uint64_t value = parse_unsigned(text, what);
  if (value > std::numeric_limits<std::uint32_t>::max()) throw std::out_of_range(what);
  return static_cast<std::uint32_t>(value);
}

// ---------------------------------------------------------------------------
// Driver pieces.

Operands parse_operands(int count, const char* const* args) {
  require(count == 8 || count == 9, USAGE);
  Operands operands;
  operands.profile = parse_unsigned32(args[0], "stoul");
  operands.family = parse_unsigned32(args[1], "stoul");
  operands.profile_frames = parse_unsigned(args[2], "stoull");
  operands.family_first = parse_unsigned(args[3], "stoull");
  operands.family_frames = parse_unsigned(args[4], "stoull");
  operands.family_keys = parse_unsigned(args[5], "stoull");
  operands.all_type_frames = parse_unsigned(args[6], "stoull");
  operands.output_directory = args[7];
  if (count == 9) operands.chunk_frames = parse_unsigned(args[8], "stoull");
  require(operands.chunk_frames >= 1 && operands.chunk_frames <= rq47v2::MAX_CHUNK_FRAMES,
          "Invalid chunk size");
  return operands;
}

void check_output_directory(const std::string& path) {
  const fs::file_status status = fs::status(path);  // follows links; throws on real errors
  require(fs::is_directory(status) && fs::is_empty(path),
          "Output directory must be fresh and empty");
}

rq47v2::FrameHeader make_run_header(const Operands& operands,
                                    const std::array<std::int32_t, rq47v2::INNER_TRIPLES>& signs) {
  rq47v2::FrameHeader header;
  header.profile = operands.profile;
  header.family = operands.family;
  header.profile_frames = operands.profile_frames;
  header.family_first = operands.family_first;
  header.family_frames = operands.family_frames;
  header.family_keys = operands.family_keys;
  header.inner_signs = signs;
  return header;
}

// ---------------------------------------------------------------------------
// The emitter. Chunk files are written through a raw descriptor so that creation
// can be exclusive, the bytes durable before the chunk is announced, and the final
// name never replaced, even by a racing process.

Emitter::Emitter(rq47v2::FrameHeader& header, RunState& state, std::string output_directory,
                 std::istream& acknowledgments, std::ostream& out)
    : header_(header),
      state_(state),
      directory_(std::move(output_directory)),
      acknowledgments_(acknowledgments),
      out_(out) {}

Emitter::~Emitter() {
  // A failing run keeps its open chunk under the incomplete name with what was written.
  if (fd_ >= 0) {
    flush_buffer();
    ::close(fd_);
  }
}

std::string Emitter::chunk_name(std::uint32_t family, std::uint64_t first) {
  char name[64];
  std::snprintf(name, sizeof name, "family%02" PRIu32 "_%012" PRIu64 ".chunk", family, first);
  return name;
}

void Emitter::deliver(std::int32_t profile, unsigned __int128 frame,
                      std::int32_t face_lower_bound) {
  const std::uint64_t ordinal = state_.all_profiles_frames++;
  require(ordinal <= std::numeric_limits<std::uint32_t>::max(), "Original type ordinal overflow");
  if (static_cast<std::uint32_t>(profile) != header_.profile || profile < 0) return;
  require(state_.frames < header_.family_frames, "More selected frames than the committed plan");
  if (fd_ < 0) open_chunk();

  require((frame >> 90) == 0, "Packed frame overflow");
  int patterns[6];
  for (int i = 0; i < 6; ++i) patterns[i] = static_cast<int>((frame >> (15 * (5 - i))) & 0x7FFF);

  const std::uint64_t frame_id = header_.family_first + state_.frames;
  if (frame_id == header_.first) state_.first_ordinal = static_cast<std::uint32_t>(ordinal);
  state_.last_ordinal = static_cast<std::uint32_t>(ordinal);
  // The record is encoded straight into the write buffer.
  if (buffered_ + rq47v2::RECORD_BYTES > buffer_.size()) flush_buffer();
  rq47v2::encode_record(buffer_.data() + buffered_, frame_id, ordinal, patterns, face_lower_bound);
  if (!failed_) buffered_ += rq47v2::RECORD_BYTES;
  require(!failed_, "Frame write failed");

  ++state_.frames;
  if (header_.family_first + state_.frames < header_.end) return;
  complete_chunk();
}

rq47h6::SinkSelection Emitter::selection() const {
  return {header_.profile, &state_.all_profiles_frames,
          std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1};
}

void Emitter::open_chunk() {
  header_.first = header_.family_first + state_.frames;
  header_.end =
      std::min(header_.first + state_.chunk_frames, header_.family_first + header_.family_frames);
  rq47v2::validate_header(header_);

  final_path_ = directory_;
  if (final_path_.empty() || final_path_.back() != '/') final_path_.push_back('/');
  final_path_ += chunk_name(header_.family, header_.first);
  incomplete_path_ = final_path_ + ".incomplete";
  require(!fs::exists(final_path_) && !fs::exists(incomplete_path_), "Refusing existing chunk");

  // O_EXCL closes the gap between the test above and the creation.
  fd_ = ::open(incomplete_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    require(errno != EEXIST, "Refusing existing chunk");
    throw std::runtime_error("Cannot open chunk");
  }
  failed_ = false;
  buffered_ = 0;

  const auto header_bytes = rq47v2::encode_header(header_);  // validates again
  append(header_bytes.data(), header_bytes.size());
}

void Emitter::append(const unsigned char* bytes, std::size_t count) {
  if (failed_) return;
  if (buffered_ + count > buffer_.size()) flush_buffer();
  std::copy(bytes, bytes + count, buffer_.data() + buffered_);
  buffered_ += count;
}

void Emitter::flush_buffer() {
  std::size_t done = 0;
  while (!failed_ && done < buffered_) {
    const ssize_t written = ::write(fd_, buffer_.data() + done, buffered_ - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      failed_ = true;
    else
      done += static_cast<std::size_t>(written);
  }
  buffered_ = 0;
}

static void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!synced)
    throw fs::filesystem_error("cannot sync directory", directory,
                               std::error_code(error, std::generic_category()));
}

// Moves `from` to `to` unless `to` exists; an existing file is never replaced.
static void rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {
    // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return;
    }
  }
  throw fs::filesystem_error("cannot rename", from, to,
                             std::error_code(errno, std::generic_category()));
}

void Emitter::complete_chunk() {
  flush_buffer();
  const bool synced = !failed_ && ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  require(synced && closed, "Chunk write or close failed");
  rename_no_replace(incomplete_path_, final_path_);
  sync_directory(directory_);

  const std::string digest = hash_file_v2(final_path_);
  out_ << "{\"type\":\"chunk\",\"profile\":" << header_.profile << ",\"family\":" << header_.family
       << ",\"first\":" << header_.first << ",\"end\":" << header_.end
       << ",\"frames\":" << header_.end - header_.first << ",\"chunk\":";
  out_ << json_quote_v2(final_path_) << ",\"chunk_sha256\":" << json_quote_v2(digest)
       << ",\"chunk_bytes\":";
  out_ << fs::file_size(final_path_) << ",\"first_original_type_ordinal\":" << state_.first_ordinal
       << ",\"last_original_type_ordinal\":" << state_.last_ordinal << "}\n";
  out_.flush();
  // An announcement the controller cannot read must not be followed by a wait for
  // its acknowledgment.
  require(static_cast<bool>(out_), "Cannot write chunk line");
  ++state_.chunks;

  // The acknowledgment is "CONTINUE " and the digest, nothing more; a longer line
  // is refused without reading it to its end.
  const std::string expected = "CONTINUE " + digest;
  std::string line;
  bool got_line = false;
  for (int c; (c = acknowledgments_.get()) != std::char_traits<char>::eof();) {
    got_line = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > expected.size()) break;
  }
  require(got_line && !acknowledgments_.bad() && line == expected,
          "Missing or incorrect CONTINUE acknowledgment");
}

// ---------------------------------------------------------------------------
// End of the run.

void final_checks(bool budget_stopped, const Operands& operands, const RunState& state,
                  bool chunk_open, std::uint64_t profile_tally, const std::string& start_digest) {
  require(!budget_stopped, "Incomplete family generation");
  require(state.frames == operands.family_frames &&
              state.all_profiles_frames == operands.all_type_frames && !chunk_open,
          "Incomplete family generation");
  require(profile_tally == state.frames, "Generator/callback disagreement");
  require(hash_file_v2(rq47h6::METADATA_PATH) == start_digest,
          "Metadata changed during generation");
}

void write_summary(std::ostream& out, const Operands& operands, const RunState& state,
                   const std::string& start_digest, const std::function<double()>& cpu_seconds,
                   const std::function<double()>& seconds) {
  out << "{\"type\":\"family_end\",\"status\":\"FRAME_GENERATION_COMPLETE\",\"profile\":"
      << operands.profile << ",\"family\":" << operands.family
      << ",\"first\":" << operands.family_first
      << ",\"end\":" << operands.family_first + operands.family_frames
      << ",\"frames\":" << state.frames << ",\"all_profiles_frames\":" << state.all_profiles_frames
      << ",\"chunks\":" << state.chunks << ",\"generator_budget_stopped\":false";
  out << ",\"metadata_sha256\":" << json_quote_v2(start_digest);
  for (const HashedSource& source : HASHED_SOURCES) {
    out << ",\"" << source.key << "\":";
    out << json_quote_v2(hash_file_v2(source.path));
  }
  out << ",\"binary_sha256\":";
  out << json_quote_v2(hash_file_v2(BINARY_PATH));
  out << ",\"cpu_seconds\":" << format_general(cpu_seconds());
  out << ",\"seconds\":" << format_general(seconds()) << "}\n";
  out.flush();
  // The controller judges the run by this line; a line that could not be written
  // must not end in success.
  require(static_cast<bool>(out), "Cannot write summary line");
}

}  // namespace spindle

#ifndef RQ47_LIBRARY_BUILD
namespace {

int run(int argc, char** argv) {
  using namespace spindle;
  using Clock = std::chrono::steady_clock;

  const Operands operands = parse_operands(argc - 1, argv + 1);
  check_output_directory(operands.output_directory);

  rq47h6::SelectedType selected = rq47h6::read_metadata(operands.family);
  rq47v2::FrameHeader header = make_run_header(operands, selected.inner_signs);
  RunState state;
  state.chunk_frames = operands.chunk_frames;

  const std::string start_digest = hash_file_v2(rq47h6::METADATA_PATH);
  const Clock::time_point wall_mark = Clock::now();
  const std::clock_t cpu_mark = std::clock();

  // Budget: 10^12 steps and 10^12 seconds, counted from just after the start marks.
  rq47h6::Direct direct(selected.type, 1'000'000'000'000ULL, 1e12, Clock::now());
  Emitter emitter(header, state, operands.output_directory, std::cin, std::cout);
  direct.set_sink([&emitter](std::int32_t profile, unsigned __int128 frame,
                             std::int32_t bound) { emitter.deliver(profile, frame, bound); },
                  emitter.selection());
  direct.run();

  final_checks(direct.stopped(), operands, state, emitter.chunk_open(),
               direct.tally(static_cast<std::int32_t>(operands.profile)), start_digest);
  write_summary(
      std::cout, operands, state, start_digest,
      [cpu_mark] { return static_cast<double>(std::clock() - cpu_mark) / 1e6; },
      [wall_mark] {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - wall_mark);
        return static_cast<double>(elapsed.count()) / 1e9;
      });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A controller that stops reading makes the next write fail; the run then ends
  // through the failure line and status 1 rather than by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // No configuration besides the operands and the fixed paths: OpenSSL's own
  // configuration file is not read.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    // A begun result line stays on standard output, ahead of the failure line.
    std::cout.flush();
    std::cerr << spindle::FAILURE_PREFIX << error.what() << '\n';
  } catch (...) {
    std::cout.flush();
    std::cerr << spindle::FAILURE_PREFIX << "Unknown failure" << '\n';
  }
  return 1;
}
#endif
