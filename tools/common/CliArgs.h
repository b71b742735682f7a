// Command-line parsing shared by the maintainer tools, in the style of common
// Unix tools: long options "--name VALUE", "--name=VALUE" and flags "--name",
// "-h" for "--help", "--" ends the options; everything else is an operand.
// The tools' exit statuses live here too, so every tool means the same.
#pragma once

#include <map>
#include <string>
#include <vector>

enum {
  TOOL_EXIT_OK = 0,       // done
  TOOL_EXIT_FAILURE = 1,  // failed, or (verify) damage found
  TOOL_EXIT_USAGE = 2,    // the command line was wrong
};

struct ToolOption {
  const char* name;  // without the leading "--"
  bool takesValue;
  bool repeatable;  // may be given more than once (values collected in order)
};

class ToolArgs {
 public:
  // Parses argv[first..argc-1] against `options` ("help" is always known).
  // False with a one-line reason in Error() on an unknown option, a missing
  // value, a value given to a flag or a repeated single option.
  bool Parse(int argc, char** argv, int first, const std::vector<ToolOption>& options);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // The value of a single option, or `fallback` when it was not given.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  // Every value of a repeatable option, in command-line order.
  std::vector<std::string> GetAll(const std::string& name) const;
  const std::vector<std::string>& Operands() const { return operands_; }
  const std::string& Error() const { return error_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> operands_;
  std::string error_;
};

// Parses a decimal byte count with an optional K, M or G suffix (powers of
// 1024). False on anything else, zero or overflow.
bool ParseByteCount(const std::string& text, unsigned long long& out);
