#pragma once
// The sample-check receipt: its text and its atomic replacement on disk.

#include <string>

#include "pentagon/sample_rows.hpp"

namespace rq47h5 {

std::string receipt_text(const SampleCounters& counters, const std::string& digest);

// Writes `text` to a fresh temporary file beside `path`, flushes it to disk and
// renames it over `path`, so `path` holds either its old bytes or all of `text`.
void replace_receipt(const std::string& path, const std::string& text);

}  // namespace rq47h5
