// What vqtool's commands read: one archive, local or (later) published on a
// content server. A source is opened from the operand the user gave; every
// command works on the entries and reads files only through this interface.
#pragma once

#include "r3dFileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // How the user should see it in messages (a base path or URL).
  virtual const std::string& Label() const = 0;
  virtual uint32_t BuildVersion() const = 0;
  virtual int NumFiles() const = 0;
  virtual const r3dFileEntry& Entry(int index) const = 0;
  // The entry of `name` ('/' or '\' separators, any ASCII case), or null.
  // Names that climb above the archive's root are simply not found.
  virtual const r3dFileEntry* Find(const std::string& name) = 0;
  // Reads a file, unpacked and checked against its CRC-32. False with a
  // reason when its block is missing or damaged.
  virtual bool Read(const r3dFileEntry& fe, std::string& data, std::string& why) = 0;
  // Writes a file as a plain file under `folder`, whose name must map to a
  // safe path there. False with a reason.
  virtual bool Extract(const r3dFileEntry& fe, const std::string& folder, std::string& why) = 0;
  // Checks every entry and block; appends one line per problem to
  // `problems`. A deep check also unpacks every file and checks its CRC-32.
  // `progress` is allowed to draw a progress line.
  virtual void Verify(bool deep, bool progress, std::vector<std::string>& problems) = 0;
  // Holes between blocks relative to the stored bytes, and those bytes.
  virtual bool Fragmentation(double& ratio, uint64_t& storedBytes, std::string& why) = 0;
};

// Opens the archive the operand names: a folder holding "<baseName>_00.bin",
// a file list "..._00.bin" itself, or a base path ("dir/VQ"); the same three
// forms as http:// or https:// URLs of a published archive (a folder URL
// ends with "/"). Null with a reason.
std::unique_ptr<ArchiveSource> OpenArchiveSource(const std::string& operand, const std::string& baseName,
                                                 std::string& why);

// True for an http:// or https:// operand (scheme in any case).
bool IsArchiveUrl(const std::string& operand);
// The published archive at a URL operand, read as the launcher reads it.
std::unique_ptr<ArchiveSource> OpenRemoteArchive(const std::string& url, const std::string& baseName,
                                                 std::string& why);

// The name to look `name` up by in an archive ('/' turned into '\'), or false
// when it cannot name a file of a valid archive (over 255 characters, not a
// safe relative path, or a part beginning with ".."): such names are simply
// not found.
bool LookupName(const std::string& name, std::string& archiveName);
