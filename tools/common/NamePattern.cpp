/*
 * Matches a path against a glob by cutting both at '/' and comparing the lists part by part, so a
 * '*' cannot reach past a separator. MatchParts walks the lists and tries each length for "**";
 * MatchPart compares one pair of parts and leaves brackets to MatchClass. The parts are views, so
 * the strings they were cut from must outlive the match.
 */
#include "NamePattern.h"

#include <string>
#include <vector>

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last part is stored too: "a/b/" gives "a", "b" and "".
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Matches one "[...]" class starting at p[pi] == '['. Sets `next` to the
// index after the class; a class without its closing ']' is a plain '['.
bool MatchClass(std::string_view p, size_t pi, char c, size_t& next, bool& matched) {
  size_t i = pi + 1;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  bool first = true;
  // A ']' in first place is a member, not the end: "[]a]" matches ']' or 'a'.
  for (; i < p.size() && (first || p[i] != ']'); first = false) {
    char lo = Fold(p[i]), hi = lo;
    // A '-' just before the closing ']' is a plain character.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = Fold(p[i + 2]);
      i += 3;
    } else {
      i += 1;
    }
    if (lo <= Fold(c) && Fold(c) <= hi) hit = true;
  }
  if (i >= p.size()) return false;
  next = i + 1;
  matched = hit != negate;
  return true;
}

// One part against one glob part ('*', '?', classes), with the usual
// backtracking to the last '*'.
bool MatchPart(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        starP = pi++;
        starS = si;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++si;
        continue;
      }
      size_t next = 0;
      bool matched = false;
      if (pc == '[' && MatchClass(p, pi, s[si], next, matched)) {
        if (matched) {
          pi = next;
          ++si;
          continue;
        }
      } else if (Fold(pc) == Fold(s[si])) {
        ++pi;
        ++si;
        continue;
      }
    }
    // On a mismatch the last '*' takes one more character and matching resumes after it: "*ab" on
    // "aab" fails at index 1, then succeeds from there.
    if (starP == std::string_view::npos) return false;
    pi = starP + 1;
    si = ++starS;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool MatchParts(const std::vector<std::string_view>& p, size_t pi, const std::vector<std::string_view>& s,
                size_t si) {
  if (pi == p.size()) return si == s.size();
  if (p[pi] == "**") {
    for (size_t k = si; k <= s.size(); ++k)
      if (MatchParts(p, pi + 1, s, k)) return true;
    return false;
  }
  return si < s.size() && MatchPart(p[pi], s[si]) && MatchParts(p, pi + 1, s, si + 1);
}

}  // namespace

bool MatchNamePattern(std::string_view pattern, std::string_view path) {
  std::string normal(pattern);
  for (char& c : normal)
    if (c == '\\') c = '/';
  return MatchParts(Split(normal), 0, Split(path), 0);
}
