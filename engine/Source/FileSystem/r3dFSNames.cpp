// Names in the archive: the file names of list and volumes, the name index
// with its hash, and the packed build version with its printed form.
#include "r3dFileSystem.h"

#include "r3d.h"

#include <cstring>
#include <ctime>

void r3dFSFormatFileName(char* out, size_t size, const char* base, int number) {
  std::snprintf(out, size, "%s_%02d.bin", base, number);
}

// ---- Build version ---------------------------------------------------------

uint32_t r3dPackBuildVersion(int year, int month, int day, int hour, int minute) {
  // Four bits of year cannot hold 2010 + 16 and later; the value only has to
  // be distinct between builds, so the field wraps and FormatBuildVersion
  // reads it back in the window of the last 16 years.
  uint32_t y = static_cast<uint32_t>(((year - 2010) % 16 + 16) % 16);
  return (y << 28) | ((static_cast<uint32_t>(month) & 0xF) << 24) |
         ((static_cast<uint32_t>(day) & 0xFF) << 16) | ((static_cast<uint32_t>(hour) & 0xFF) << 8) |
         (static_cast<uint32_t>(minute) & 0xFF);
}

const char* FormatBuildVersion(uint32_t version, char* buf, int currentYear) {
  static const char* const kMonths[12] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
  const int field = static_cast<int>(version >> 28);
  const int month = static_cast<int>((version >> 24) & 0xF);
  const int day = static_cast<int>((version >> 16) & 0xFF);
  const int hour = static_cast<int>((version >> 8) & 0xFF);
  const int minute = static_cast<int>(version & 0xFF);

  int year = 2010 + field;
  if (version != 0) {
    if (currentYear == 0) {
      time_t now = time(nullptr);
      struct tm tmNow;
      gmtime_r(&now, &tmNow);
      currentYear = tmNow.tm_year + 1900;
    }
    while (year + 16 <= currentYear) year += 16;
  }
  const char* monthName = (month >= 1 && month <= 12) ? kMonths[month - 1] : kMonths[0];
  std::snprintf(buf, 64, "%s %d, %04d %d:%02d", monthName, day, year, hour, minute);
  return buf;
}

// ---- Name index ------------------------------------------------------------

uint32_t r3dFSNameHash(const char* key) {
  if (!key[0]) return 0;
  uint32_t hash = 0x811C9DC5u;
  for (const char* p = key; *p; ++p) {
    // The byte is widened as a signed char, so 0x80..0xFF reach the hash as
    // 0xFFFFFF80..0xFFFFFFFF; stored indexes depend on exactly this.
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    hash = (hash ^ (c | 0x20u)) * 0x01000193u;
  }
  return (hash ^ 0x2Au) * 0x01000193u;
}

void r3dFSMakeKey(const char* name, char* key) {
  int i = 0;
  for (; i < R3D_FS_MAX_KEY && name[i]; ++i) {
    char c = name[i];
    key[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  key[i] = '\0';
}

r3dFSNamesHash::r3dFSNamesHash() : slots_(kFirstBuckets) {}

r3dFSNamesHash::~r3dFSNamesHash() = default;

size_t r3dFSNamesHash::Probe(const char* key, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.fe || (slot.hash == hash && std::strcmp(slot.key, key) == 0)) return i;
  }
}

r3dFileEntry* r3dFSNamesHash::Find(const char* key) const {
  return slots_[Probe(key, r3dFSNameHash(key))].fe;
}

const char* r3dFSNamesHash::KeepKey(const char* key, size_t length) {
  constexpr size_t kBlock = 64 * 1024;  // more than the longest key
  if (keyBlockLeft_ < length + 1) {
    keyBlocks_.push_back(std::make_unique<char[]>(kBlock));
    keyBlockLeft_ = kBlock;
  }
  char* copy = keyBlocks_.back().get() + (kBlock - keyBlockLeft_);
  std::memcpy(copy, key, length);
  copy[length] = '\0';
  keyBlockLeft_ -= length + 1;
  return copy;
}

bool r3dFSNamesHash::Insert(const char* key, r3dFileEntry* fe) {
  r3d_assert(fe);
  const uint32_t hash = r3dFSNameHash(key);
  size_t i = Probe(key, hash);
  if (slots_[i].fe) return false;
  // At most three quarters full, so every probe ends soon at a free slot.
  if ((static_cast<size_t>(count_) + 1) * 4 > slots_.size() * 3) {
    Rehash(slots_.size() * 2);
    i = Probe(key, hash);
  }
  slots_[i] = Slot{hash, fe, KeepKey(key, strnlen(key, R3D_FS_MAX_KEY))};
  ++count_;
  return true;
}

void r3dFSNamesHash::Reserve(size_t count) {
  size_t slots = slots_.size();
  while (count * 4 > slots * 3) slots *= 2;
  if (slots != slots_.size()) Rehash(slots);
}

void r3dFSNamesHash::Rehash(size_t slots) {
  std::vector<Slot> wider(slots);
  const size_t mask = slots - 1;
  for (const Slot& slot : slots_) {
    if (!slot.fe) continue;
    size_t i = slot.hash & mask;
    while (wider[i].fe) i = (i + 1) & mask;
    wider[i] = slot;
  }
  slots_.swap(wider);
}

bool r3dFSNamesHash::Remove(const char* key) {
  size_t i = Probe(key, r3dFSNameHash(key));
  if (!slots_[i].fe) return false;
  // The keys after it in its run move back into the gap where their probe
  // would pass it, so no probe meets a free slot before its key.
  const size_t mask = slots_.size() - 1;
  for (size_t j = (i + 1) & mask; slots_[j].fe; j = (j + 1) & mask) {
    const size_t home = slots_[j].hash & mask;
    // Whether `home` lies cyclically in (i, j]: then the key stays put.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{};
  --count_;
  return true;
}

void r3dFSNamesHash::Clear() {
  slots_.assign(kFirstBuckets, Slot{});
  keyBlocks_.clear();
  keyBlockLeft_ = 0;
  count_ = 0;
}
