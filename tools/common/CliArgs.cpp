#include "CliArgs.h"

#include <cctype>

bool ToolArgs::Parse(int argc, char** argv, int first, const std::vector<ToolOption>& options) {
  values_.clear();
  operands_.clear();
  error_.clear();
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h") arg = "--help";
    if (arg.compare(0, 2, "--") != 0) {
      error_ = "unknown option '" + arg + "'";
      return false;
    }
    std::string name = arg.substr(2), value;
    bool inlineValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inlineValue = true;
    }
    const ToolOption* option = nullptr;
    static const ToolOption kHelp{"help", false, false};
    if (name == "help") option = &kHelp;
    for (const ToolOption& o : options)
      if (name == o.name) option = &o;
    if (!option) {
      error_ = "unknown option '--" + name + "'";
      return false;
    }
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= argc) {
        error_ = "option '--" + name + "' needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!option->takesValue && inlineValue) {
      error_ = "option '--" + name + "' takes no value";
      return false;
    }
    if (values_.count(name) && !option->repeatable) {
      error_ = "option '--" + name + "' given twice";
      return false;
    }
    values_[name].push_back(value);
  }
  return true;
}

std::string ToolArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> ToolArgs::GetAll(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

bool ParseByteCount(const std::string& text, unsigned long long& out) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  unsigned long long value = 0;
  size_t i = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    unsigned digit = text[i] - '0';
    if (value > (~0ULL - digit) / 10) return false;
    value = value * 10 + digit;
  }
  int shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        return false;
    }
  } else if (i != text.size()) {
    return false;
  }
  if (shift && value > (~0ULL >> shift)) return false;
  value <<= shift;
  if (value == 0) return false;
  out = value;
  return true;
}
