// Reading the JSON lines and receipts the programs write: single members by key, and
// a strict check of a whole text by an independent parser.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace test_support {

// The string member `key` of a JSON text ("" if absent); no escapes are undone, so
// only for keys whose values hold none.
inline std::string json_text(const std::string& text, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + marker.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

// The first number member `key` of a JSON text; absent is an error.
inline std::uint64_t json_number(const std::string& text, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + text);
  return std::stoull(text.substr(at + marker.size()));
}

// `text` with the value of each member in `keys` (a clock, printed with %g) replaced
// by T where it is a plain non-negative number; anything else is left as it is, so
// that the comparison with the expected text fails.
inline std::string with_clocks_as_t(std::string text, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) continue;
    const std::size_t begin = at + marker.size();
    const std::size_t end = text.find_first_of(",}", begin);
    if (end == std::string::npos) continue;
    const std::string number = text.substr(begin, end - begin);
    if (number.empty() || number.find_first_not_of("0123456789.e+-") != std::string::npos) continue;
    char* stop = nullptr;
    if (std::strtod(number.c_str(), &stop) < 0 || stop != number.c_str() + number.size()) continue;
    text = text.substr(0, begin) + "T" + text.substr(end);
  }
  return text;
}

// Strict JSON: no NaN or Infinity, no control characters inside strings, no
// duplicate keys, nothing after the value. Returns "" when the text passes, else the
// parser's complaint. `value_of` optionally names a top-level string member whose
// value is returned (UTF-8) after "=". The text must be UTF-8.
inline std::string strict_json(const std::string& text, const std::string& value_of = "") {
  TempDir dir;
  const std::string script =
      "import json,sys\n"
      "def pairs(p):\n"
      "    keys=[k for k,_ in p]\n"
      "    if len(keys)!=len(set(keys)): raise ValueError('duplicate key')\n"
      "    return dict(p)\n"
      "def constant(c): raise ValueError('constant '+c)\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "try:\n"
      "    v=json.loads(raw.decode('utf-8'),strict=True,"
      "object_pairs_hook=pairs,parse_constant=constant)\n"
      "except Exception as e:\n"
      "    sys.stdout.write('invalid: '+str(e)); sys.exit(0)\n"
      "if not isinstance(v,dict): sys.stdout.write('invalid: not an object'); sys.exit(0)\n"
      "if len(sys.argv)>2:\n"
      "    sys.stdout.buffer.write(b'='+v[sys.argv[2]].encode('utf-8'))\n";
  std::vector<std::string> argv = {"/usr/bin/python3", dir.write("check.py", script),
                                   dir.write("text", text)};
  if (!value_of.empty()) argv.push_back(value_of);
  const RunResult python = run(argv);
  if (python.status != 0) return "python3 failed: " + python.err;
  return python.out;
}

}  // namespace test_support
