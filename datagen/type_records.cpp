/*
 * Builds a TypeRecord per inner type, prints records into line-based data files, and writes such
 * text to disk. describe_type derives everything from one sign map. The writers only print, except
 * that face_guard_text recomputes faces.
 */
#include "datagen/type_records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "datagen/face_cells.hpp"
#include "datagen/side_patterns.hpp"

namespace datagen {

TypeRecord describe_type(int family, const OrderType& type) {
  TypeRecord record;
  record.family = family;
  record.hull = type.hull;
  record.points = type.points;
  const SignMap map = sign_map_of(type.points);
  record.forced = forced_orders(type.points);
  record.actions = automorphisms(map);
  // Adjacency indexes positions in record.patterns, so patterns must come first and keep this
  // order.
  record.patterns = side_patterns(map);
  record.adjacency = pattern_adjacency(map, record.patterns);
  return record;
}

std::string type_records_text(const std::vector<TypeRecord>& records) {
  std::ostringstream out;
  out << records.size() << '\n';
  for (const TypeRecord& r : records) {
    const size_t n = r.points.size();
    out << r.family << ' ' << r.hull << ' ' << r.forced.size() << ' ' << r.actions.size() << ' '
        << r.patterns.size() << '\n';
    for (size_t i = 0; i < n; ++i) out << (i ? " " : "") << r.points[i].x << ' ' << r.points[i].y;
    out << '\n';
    for (const ForcedOrder& f : r.forced)
      out << f.line_u << ' ' << f.line_v << ' ' << f.orientation << '\n';
    for (const Symmetry& s : r.actions) {
      out << s.sign;
      for (size_t i = 0; i < n; ++i) out << ' ' << s.perm[i];
      out << '\n';
    }
    for (size_t j = 0; j < r.patterns.size(); ++j) {
      // Each pattern line gives the pattern, its out-degree, then indices into this record's
      // pattern list.
      out << r.patterns[j] << ' ' << r.adjacency[j].size();
      for (int k : r.adjacency[j]) out << ' ' << k;
      out << '\n';
    }
  }
  return out.str();
}

std::string face_guard_text(const std::vector<TypeRecord>& records) {
  std::ostringstream out;
  out << records.size() << '\n';
  for (const TypeRecord& r : records) {
    // Faces are recomputed from the stored points; face IDs are 0-based positions.
    const auto faces = fixed_inner_faces(sign_map_of(r.points));
    out << r.family << ' ' << faces.size() << '\n';
    for (size_t f = 0; f < faces.size(); ++f) {
      out << f << ' ' << faces[f].size();
      for (int code : faces[f]) out << ' ' << code;
      out << '\n';
    }
  }
  return out.str();
}

std::string coordinates_text(const std::vector<TypeRecord>& records,
                             const std::vector<std::vector<Point>>& realizations) {
  std::ostringstream out;
  out << "RQ47H6COORDS2\n" << records.size() << '\n';
  // realizations is read by the same index as records, so it needs an entry for each.
  for (size_t f = 0; f < records.size(); ++f) {
    out << records[f].family << ' ' << records[f].hull;
    for (const Point& p : realizations[f]) out << ' ' << p.x << ' ' << p.y;
    out << '\n';
  }
  return out.str();
}

void write_file_atomically(const std::string& path, const std::string& text) {
  // mkstemp replaces the six X's in the writable buffer; the temporary sits beside path, so the
  // rename stays within one directory.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());  // created with O_EXCL
  if (fd < 0)
    throw std::runtime_error("Cannot create a temporary file beside " + path + ": " +
                             std::strerror(errno));
  size_t written = 0;
  // write may store fewer bytes than asked or be interrupted, so the loop resumes at written and
  // retries on EINTR.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw std::runtime_error("Cannot write " + temporary + ": " + std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; data files are ordinary readable files.
  const bool finished = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it; fsync before the rename keeps the name from
  // pointing at data not yet on disk.
  const int error = errno;
  if (::close(fd) != 0 || !finished) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("Cannot finish " + temporary + ": " + std::strerror(error));
  }
  // rename replaces an existing path in one step, so readers see the old file or the whole new
  // one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("Cannot rename " + temporary + " to " + path + ": " +
                             std::strerror(error));
  }
}

}  // namespace datagen
