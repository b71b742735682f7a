// The tests' support that is the same on Linux and Windows: waiting,
// made-up data and the parsers of what the programs under test write.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace mt {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With a timeout of 0 the loop body never runs, so the call after the loop is the only one; a
  // condition that turns true during the last sleep is still seen there.
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

std::vector<LogLine> ParseLog(const std::string& log) {
  std::vector<LogLine> lines;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    // Moves on before the checks below, so a skipped line cannot be read again. After a last line
    // without a newline this is size + 1, which ends the loop.
    at = end + 1;
    // "SSSSSS.mmm| text"
    if (line.size() < 12 || line[6] != '.' || line[10] != '|' || line[11] != ' ') continue;
    bool digits = true;
    for (int i : {0, 1, 2, 3, 4, 5, 7, 8, 9}) digits = digits && line[i] >= '0' && line[i] <= '9';
    if (!digits) continue;
    // "000012.345| x" gives 12 * 1000 + 345 = 12345 ms and "x".
    lines.push_back({std::stol(line.substr(0, 6)) * 1000 + std::stol(line.substr(7, 3)), line.substr(12)});
  }
  return lines;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;  // xorshift32 must not start at 0
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

bool ReadGameRecord(const std::string& path, GameRecord* out) {
  const std::string record = ReadFile(path);
  const size_t eol = record.find('\n');
  if (eol == std::string::npos) {
    ADD_FAILURE() << "no game record at " << path;
    return false;
  }
  out->token = record.substr(0, eol);
  out->args.clear();
  // After the token line come the arguments, separated by NUL bytes. "tok\na\0\0b" gives "a", ""
  // and "b": an empty argument is kept, and so is a last one without its NUL.
  for (size_t at = eol + 1; at < record.size();) {
    const size_t end = record.find('\0', at);
    out->args.push_back(record.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return true;
}

std::string Base64Decode(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : in) {
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    EXPECT_NE(v, std::string::npos) << "not Base64: " << in;
    // Gives back what was decoded up to the bad character.
    if (v == std::string::npos) return out;
    // Six bits come in per character and a byte goes out once eight are waiting. "TWE=" brings 18
    // bits, which make "Ma"; the two left over are padding and are dropped.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace mt
