// The per-user settings file, which other programs and a user's editor may
// have written. What must hold for any bytes:
// - a file is either read whole or leaves the store empty;
// - a file that reads, written again and read again, gives the same values,
//   and its written form is a fixed point;
// - any name and value (the input cut at its first NUL, the rest the value)
//   come back exactly, alone, from their written form.
#include "FuzzSupport.h"
#include "r3dPlatform.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  r3dSettingsStore store;
  store.SetString("left over", "x");
  if (store.Parse(bytes)) {
    const std::string written = store.Serialize();
    r3dSettingsStore again;
    if (!again.Parse(written) || !(again == store) || again.Serialize() != written) std::abort();
  } else if (store.Count() != 0) {
    std::abort();
  }

  const size_t nul = bytes.find('\0');
  const std::string name = bytes.substr(0, nul);
  const std::string value = nul == std::string::npos ? "" : bytes.substr(nul + 1);
  r3dSettingsStore one;
  one.SetString(name, value);
  one.SetU64(name + "#", size);
  r3dSettingsStore back;
  std::string got;
  uint64_t n = 0;
  if (!back.Parse(one.Serialize()) || back.Count() != 2 || !back.GetString(name, &got) || got != value ||
      !back.GetU64(name + "#", &n) || n != size)
    std::abort();
  return 0;
}
