#include "BuildTime.h"

#include "r3dFileSystem.h"

#include <cctype>

namespace {

bool Digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseBuildTime(const std::string& text, uint32_t& packed, std::string& why) {
  int year, month, day, hour, minute;
  bool shape = text.size() == 16 && Digits(text, 0, 4, year) && text[4] == '-' && Digits(text, 5, 2, month) &&
               text[7] == '-' && Digits(text, 8, 2, day) && (text[10] == ' ' || text[10] == 'T') &&
               Digits(text, 11, 2, hour) && text[13] == ':' && Digits(text, 14, 2, minute);
  if (!shape) {
    why = "build time must look like \"2026-12-22 10:30\"";
    return false;
  }
  if (year < 2010 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    why = "no such date and time (years from 2010 on): " + text;
    return false;
  }
  packed = r3dPackBuildVersion(year, month, day, hour, minute);
  return true;
}
