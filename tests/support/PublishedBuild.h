// Publishing game builds for the tests: an archive written with the engine's
// own r3dFileSystem (so it is exactly what the launcher reads) and the game
// build descriptor that points at it. Unlike vqpack, an entry's published
// fields can be bent, for the cases a correct publisher never makes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct r3dFileEntry;

namespace mt {

struct BuildFile {
  BuildFile(std::string n, std::string d, bool x = false)
      : name(std::move(n)), data(std::move(d)), extracted(x) {}
  std::string name;  // archive name, back-slashes ("Data\\a.dat")
  std::string data;
  bool extracted = false;                // FE_EXTRACTED
  std::optional<uint32_t> publishedCrc;  // entry's crc32 instead of the real one
};

// Writes the archive "<base>_00.bin", "<base>_01.bin", ... (base = folder +
// "/" + base name), replacing an earlier one of that name. Blocks are zlib
// compressed when that is smaller, else stored, in the order given.
void WriteArchive(const std::string& base, uint32_t buildVersion, const std::vector<BuildFile>& files);

// Rewrites the list "<base>_00.bin" with entry `index` changed by `edit`
// and the table stored raw, as a hostile or broken publisher might.
void EditListedEntry(const std::string& base, int index, const std::function<void(r3dFileEntry&)>& edit);
// EditListedEntry giving entry `index` the name `name` (which the archive
// code itself would refuse to add).
void RenameListedEntry(const std::string& base, int index, const std::string& name);

// The game build descriptor document ("p"/"d" with ver, base and inc).
std::string BuildDescriptorXml(uint32_t buildVersion, const std::string& baseUrl,
                               const std::string& incUrl = "");

// A build version for tests: distinct values for distinct n.
uint32_t TestBuildVersion(int n);

}  // namespace mt
