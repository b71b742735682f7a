// The command line the launcher keeps and hands on, split and rebuilt. The
// input up to its first NUL is a command line; the whole input, cut at its
// NULs, is an argument vector as the system hands one over. What must hold:
// - the split gives the arguments the rules in Startup.h describe (checked
//   against a plain reading of them), counted as the array is terminated;
// - joining an argument vector gives exactly the joined text when it fits,
//   else its first size - 1 characters, and writes nothing for size 0;
// - a join that fits splits back into the same arguments, for every vector
//   whose arguments hold no double quote (no line splits into one that does,
//   since a quote is never kept).
#include "FuzzSupport.h"
#include "Startup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

Args Split(const std::string& line) {
  int n = -1;
  ArgList args(SplitCommandLine(line.c_str(), &n));
  if (!args || n < 0) std::abort();
  Args out;
  for (int i = 0; i < n; ++i) {
    if (!args[i]) std::abort();
    out.emplace_back(args[i]);
  }
  if (args[n]) std::abort();
  return out;
}

// The rules as Startup.h states them.
Args Expected(const std::string& line) {
  Args out;
  bool open = false, quoted = false;
  for (char c : line) {
    const bool separator = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!quoted && separator) {
      open = false;
      continue;
    }
    if (!open) out.emplace_back();
    open = true;
    if (c == '"')
      quoted = !quoted;
    else
      out.back() += c;
  }
  return out;
}

std::string FullJoin(const Args& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i > 0) line += ' ';
    const bool quote = a.empty() || a.find_first_of(" \t\r\n") != std::string::npos;
    line += quote ? '"' + a + '"' : a;
  }
  return line;
}

std::string Join(const Args& args, size_t size) {
  std::vector<char*> argv{const_cast<char*>("launcher")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  std::vector<char> out(size + 1, '\x7F');
  JoinCommandLine(static_cast<int>(argv.size()), argv.data(), out.data(), size);
  if (out[size] != '\x7F') std::abort();  // nothing past the given size
  if (size == 0) {
    if (out[0] != '\x7F') std::abort();
    return "";
  }
  if (strnlen(out.data(), size) == size) std::abort();
  return out.data();
}

void CheckJoin(const Args& args) {
  const std::string full = FullJoin(args);
  bool quotes = false;
  for (const std::string& a : args) quotes |= a.find('"') != std::string::npos;
  for (size_t size : {size_t{0}, size_t{1}, full.size(), full.size() + 1, kCommandLineSize}) {
    const std::string line = Join(args, size);
    if (size == 0) continue;
    if (line != full.substr(0, size - 1)) std::abort();
    if (full.size() < size && !quotes && Split(line) != args) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = bytes.c_str();

  const Args args = Split(line);
  if (args != Expected(line)) std::abort();
  CheckJoin(args);

  Args argv;
  for (size_t start = 0;;) {
    const size_t end = bytes.find('\0', start);
    argv.push_back(bytes.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  CheckJoin(argv);
  return 0;
}
