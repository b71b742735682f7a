// A fixed-size text that one thread writes while others read it every frame.
// A short lock hands it over whole, so a reader never sees half of an old
// text and half of a new one. Over-long texts are cut at N-1 characters.
#pragma once

#include "r3d.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

template <size_t N>
class LockedText {
 public:
  void Set(const char* text) {
    std::lock_guard<std::mutex> guard(m_);
    std::snprintf(text_, N, "%s", text);
  }
  void Format(const char* fmt, ...) R3D_PRINTF(2, 3) {
    va_list args;
    va_start(args, fmt);
    std::lock_guard<std::mutex> guard(m_);
    std::vsnprintf(text_, N, fmt, args);
    va_end(args);
  }
  void Clear() { Set(""); }
  // Copies the whole text into out (cut to size - 1 characters).
  void Get(char* out, size_t size) const {
    std::lock_guard<std::mutex> guard(m_);
    std::snprintf(out, size, "%s", text_);
  }
  std::string Get() const {
    std::lock_guard<std::mutex> guard(m_);
    return std::string(text_);
  }
  bool IsEmpty() const {
    std::lock_guard<std::mutex> guard(m_);
    return text_[0] == '\0';
  }
  static constexpr size_t Capacity() { return N; }

 private:
  mutable std::mutex m_;
  char text_[N] = {};
};
