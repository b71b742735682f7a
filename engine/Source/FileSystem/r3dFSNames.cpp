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
  static const char* const kMonths[12] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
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

r3dFSNamesHash::r3dFSNamesHash() : buckets_(kFirstBuckets) {}

r3dFSNamesHash::~r3dFSNamesHash() { Clear(); }

const r3dFSNamesHash::Slot* r3dFSNamesHash::FindSlot(const char* key, uint32_t hash) const {
  for (const Slot& slot : buckets_[hash & (buckets_.size() - 1)])
    if (slot.hash == hash && std::strcmp(slot.key, key) == 0) return &slot;
  return nullptr;
}

r3dFileEntry* r3dFSNamesHash::Find(const char* key) const {
  const Slot* slot = FindSlot(key, r3dFSNameHash(key));
  return slot ? slot->fe : nullptr;
}

bool r3dFSNamesHash::Insert(const char* key, r3dFileEntry* fe) {
  const uint32_t hash = r3dFSNameHash(key);
  if (FindSlot(key, hash)) return false;
  const size_t length = strnlen(key, R3D_FS_MAX_KEY);
  char* copy = new char[length + 1];
  std::memcpy(copy, key, length);
  copy[length] = '\0';
  if (static_cast<size_t>(count_) >= 2 * buckets_.size()) Grow();
  BucketOf(hash).push_back(Slot{hash, fe, copy});
  ++count_;
  return true;
}

// Twice the buckets: each slot moves to the one its hash now selects.
void r3dFSNamesHash::Grow() {
  std::vector<std::vector<Slot>> wider(buckets_.size() * 2);
  for (std::vector<Slot>& bucket : buckets_)
    for (const Slot& slot : bucket) wider[slot.hash & (wider.size() - 1)].push_back(slot);
  buckets_.swap(wider);
}

bool r3dFSNamesHash::Remove(const char* key) {
  const uint32_t hash = r3dFSNameHash(key);
  std::vector<Slot>& bucket = BucketOf(hash);
  const Slot* slot = FindSlot(key, hash);
  if (!slot) return false;
  delete[] slot->key;
  // Order within a bucket means nothing: the last slot fills the gap.
  bucket[static_cast<size_t>(slot - bucket.data())] = bucket.back();
  bucket.pop_back();
  --count_;
  return true;
}

void r3dFSNamesHash::Clear() {
  for (std::vector<Slot>& bucket : buckets_) {
    for (const Slot& slot : bucket) delete[] slot.key;
  }
  buckets_.assign(kFirstBuckets, {});
  count_ = 0;
}
