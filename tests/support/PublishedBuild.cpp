/*
 * Makes the archives and descriptors that a test publishes. WriteArchive builds an archive through
 * r3dFileSystem, with a CRC the caller may override. EditListedEntry patches the list of an
 * archive already written, going around that class, and RenameListedEntry is one such edit.
 */
#include "PublishedBuild.h"

#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace mt {

void WriteArchive(const std::string& base, uint32_t buildVersion, const std::vector<BuildFile>& files) {
  // Files left from an earlier, longer archive would otherwise stay beside the new one, and
  // OpenArchive would find the old list.
  for (int n = 0; n <= R3D_FS_MAX_VOLUMES; ++n) {
    char name[600];
    r3dFSFormatFileName(name, sizeof(name), base.c_str(), n);
    unlink(name);
  }
  r3dFileSystem fs;
  fs.OpenArchive(base.c_str());  // missing: only takes the base name
  for (const BuildFile& f : files) {
    r3dFileEntry* fe = fs.AddFileEntry(f.name.c_str());
    if (!fe) throw std::runtime_error("cannot add " + f.name);
    uint8_t* packed = nullptr;
    size_t packedSize = 0;
    // A block that zlib does not shrink is stored, with csize equal to size. `owned` frees the
    // packed buffer and has to outlive WriteFileData, which reads from it.
    const bool zipped =
        r3dZCompress(f.data.data(), f.data.size(), &packed, &packedSize) && packedSize < f.data.size();
    std::unique_ptr<uint8_t[]> owned(packed);
    fe->method = zipped ? FS_METHOD_ZLIB : FS_METHOD_STORED;
    fe->size = static_cast<uint32_t>(f.data.size());
    fe->csize = static_cast<uint32_t>(zipped ? packedSize : f.data.size());
    fe->crc32 = f.publishedCrc ? *f.publishedCrc : r3dCRC32(f.data.data(), f.data.size());
    fe->flags = f.extracted ? static_cast<uint32_t>(FE_EXTRACTED) : 0u;
    int volume = 0;
    uint32_t offset = 0;
    fs.AllocFileSpace(fe->csize, &volume, &offset);
    fe->volume = static_cast<uint8_t>(volume);
    fe->offset = offset;
    fs.WriteFileData(*fe, zipped ? static_cast<const void*>(packed) : f.data.data(), fe->csize);
  }
  fs.buildVersion_ = buildVersion;
  fs.CloseVolumes();
  fs.SaveFileList();
}

void EditListedEntry(const std::string& base, int index, const std::function<void(r3dFileEntry&)>& edit) {
  char listName[600];
  r3dFSFormatFileName(listName, sizeof(listName), base.c_str(), 0);
  std::FILE* f = std::fopen(listName, "rb");
  if (!f) throw std::runtime_error("no list " + std::string(listName));
  std::string image;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) image.append(chunk, n);
  std::fclose(f);

  // Word 3 is the number of entries, word 4 the packed size of the table and word 5 its CRC. An
  // edit keeps the table's length, so only the last two change. `index` counts from 0 and must be
  // below word 3.
  uint32_t header[6];
  std::memcpy(header, image.data(), sizeof(header));
  const size_t tableSize = static_cast<size_t>(header[3]) * sizeof(r3dFileEntry);
  std::string table(tableSize, '\0');
  size_t produced = 0;
  if (!r3dZDecompress(image.data() + sizeof(header), header[4], tableSize, table.data(), &produced) ||
      produced != tableSize)
    throw std::runtime_error("cannot inflate the list");
  edit(*(reinterpret_cast<r3dFileEntry*>(table.data()) + index));
  header[4] = 0;  // table stored raw
  header[5] = r3dCRC32(table.data(), table.size());

  f = std::fopen(listName, "wb");
  std::fwrite(header, 1, sizeof(header), f);
  std::fwrite(table.data(), 1, table.size(), f);
  std::fclose(f);
}

void RenameListedEntry(const std::string& base, int index, const std::string& name) {
  EditListedEntry(base, index, [&](r3dFileEntry& fe) {
    // Zeroing the field and copying at most one byte less than it holds keeps the name terminated.
    std::memset(fe.name, 0, sizeof(fe.name));
    std::memcpy(fe.name, name.data(), std::min(name.size(), sizeof(fe.name) - 1));
  });
}

// The URLs go in as they are, so they must already be escaped for an XML attribute.
std::string BuildDescriptorXml(uint32_t buildVersion, const std::string& baseUrl, const std::string& incUrl) {
  std::string xml = "<p>\n <d ver=\"" + std::to_string(buildVersion) + "\" base=\"" + baseUrl + "\"";
  if (!incUrl.empty()) xml += " inc=\"" + incUrl + "\"";
  return xml + "/>\n</p>\n";
}

// The second and third arguments form a distinct pair for n from 0 to 335: 0 gives 1 and 1, 13
// gives 2 and 2. After 12 * 28 = 336 values the pairs repeat.
uint32_t TestBuildVersion(int n) { return r3dPackBuildVersion(2026, 1 + n % 12, 1 + n / 12 % 28, 12, 0); }

}  // namespace mt
