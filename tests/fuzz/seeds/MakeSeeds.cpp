// Makes the seeds of the fuzz targets whose inputs must be large or signed,
// with the project's own code: file lists of many entries written by the
// archive (compressed) and laid out by hand (raw), blocks of the sizes the
// download workers handle, and launcher files signed with this build tree's
// keys (its development key, which the test settings trust, and the other
// key), whole, cut and changed. The keys are made per build tree, so these
// seeds cannot be committed; the build makes them into
//   <folder>/<target>/<seed>
// for the fuzz runs and the replay tests beside the committed corpus.
//
//   fuzz_seeds FOLDER
#include "LauncherSignature.h"
#include "r3dFSCompress.h"
#include "r3dFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

std::filesystem::path gRoot;

void Put(const std::string& target, const std::string& seed, const std::string& bytes) {
  const std::filesystem::path folder = gRoot / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / seed, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", folder.c_str(), seed.c_str());
    std::exit(1);
  }
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", path);
    std::exit(1);
  }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text that deflates well but not to nothing, as game data often does.
std::string Text(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < size)
    s += "vertex " + std::to_string(gen() % 4000) + " " + std::to_string(gen() % 97) + " uv " +
         std::to_string(gen() % 512) + "\n";
  s.resize(size);
  return s;
}

std::string Deflate(const std::string& data) {
  uint8_t* z = nullptr;
  size_t n = 0;
  if (!r3dZCompress(data.data(), data.size(), &z, &n)) std::exit(1);
  std::string out(reinterpret_cast<char*>(z), n);
  delete[] z;
  return out;
}

// A file's entry and its block as published: zlib when that is smaller.
struct Published {
  r3dFileEntry entry;
  std::string block;  // marker and stored bytes
};

Published Publish(const std::string& name, const std::string& data, uint32_t flags) {
  Published p{r3dFileEntry(name.c_str()), {}};
  std::string stored = data.empty() ? std::string() : Deflate(data);
  p.entry.method = FS_METHOD_ZLIB;
  if (data.empty() || stored.size() >= data.size()) {
    stored = data;
    p.entry.method = FS_METHOD_STORED;
  }
  p.entry.volume = 0;
  p.entry.offset = 0;
  p.entry.size = static_cast<uint32_t>(data.size());
  p.entry.csize = static_cast<uint32_t>(stored.size());
  p.entry.crc32 = r3dCRC32(data.data(), data.size());
  p.entry.flags = flags;
  p.block = U32(R3D_FS_BLOCK_MAGIC) + stored;
  return p;
}

// The fuzz_file_list input: a list, then the bytes of one volume that holds
// every block at its entry's offset. `raw` lays the table out uncompressed.
std::string ListAndVolume(std::vector<Published> files, bool raw) {
  std::string volume;
  r3dFileSystem fs;
  for (Published& f : files) {
    f.entry.offset = static_cast<uint32_t>(volume.size());
    volume += f.block;
    fs.files_.push_back(std::make_unique<r3dFileEntry>(f.entry));
  }
  fs.buildVersion_ = r3dPackBuildVersion(2026, 12, 22, 10, 30);
  std::string list;
  if (raw) {
    std::string table;
    for (const auto& fe : fs.files_) table.append(reinterpret_cast<const char*>(fe.get()), sizeof(*fe));
    list = U32(R3D_FS_LIST_MAGIC) + U32(R3D_FS_LIST_VERSION) + U32(fs.buildVersion_) +
           U32(static_cast<uint32_t>(files.size())) + U32(0) + U32(r3dCRC32(table.data(), table.size())) +
           table;
  } else {
    char* image = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&image, &size);
    if (!f || !fs.WriteFileList(f)) std::exit(1);
    std::fclose(f);
    list.assign(image, size);
    std::free(image);
  }
  return list + volume;
}

// A build's worth of names: folders of levels, sounds and scripts, the
// executable kept as a plain file, a few others too. `empty` leaves the
// files empty (a block of the marker alone), so that a list of thousands
// of entries stays small.
std::vector<Published> ManyFiles(int count, unsigned seed, bool empty = false) {
  const char* kinds[] = {"Data\\Levels\\L%02d\\chunk_%04d.bin", "Data\\Sounds\\%02d\\fx_%04d.ogg",
                         "Data\\Scripts\\s%02d_%04d.lua", "Data\\Textures\\t%02d\\%04d.dds"};
  std::vector<Published> files;
  files.push_back(Publish("Morvane.exe", "MZ" + Noise(3000, seed), FE_EXTRACTED));
  for (int i = 0; i < count; ++i) {
    char name[128];
    std::snprintf(name, sizeof(name), kinds[i % 4], i % 23, i);
    const size_t size = empty ? 0 : 16 + static_cast<size_t>(i * 37 % 300);
    files.push_back(Publish(name, i % 3 ? Text(size, seed + i) : Noise(size, seed + i),
                            i % 97 == 0 ? uint32_t{FE_EXTRACTED} : 0u));
  }
  return files;
}

void FileListSeeds() {
  // Past the name index's first widening (768 names) while the store path
  // adds them one by one.
  Put("fuzz_file_list", "many_entries", ListAndVolume(ManyFiles(1000, 1), false));
  // A table over 2 MiB: inflated into pages given back as it is copied out,
  // deflated again in parts on several threads.
  Put("fuzz_file_list", "huge_list", ListAndVolume(ManyFiles(8000, 10, true), false));
  Put("fuzz_file_list", "many_entries_raw", ListAndVolume(ManyFiles(400, 2), true));
  Put("fuzz_file_list", "large_blocks",
      ListAndVolume(
          {Publish("Data\\world.pak", Text(400000, 3), 0), Publish("Data\\noise.bin", Noise(100000, 4), 0),
           Publish("Morvane.exe", "MZ" + Noise(40000, 5), FE_EXTRACTED)},
          false));
}

// fuzz_block_unpack: method byte, the expected size in three bytes, the CRC
// flag, then the stored bytes.
std::string UnpackInput(int method, uint32_t expected, const std::string& stored) {
  std::string s;
  s += static_cast<char>(method - 1);
  for (int i = 0; i < 3; ++i) s += static_cast<char>(expected >> (8 * i));
  s += '\1';
  return s + stored;
}

// fuzz_remote_block: the published entry, then the received bytes.
std::string RemoteInput(const Published& p, const std::string& received) {
  return std::string(reinterpret_cast<const char*>(&p.entry), sizeof(p.entry)) + received;
}

void BlockSeeds() {
  const std::string text = Text(900000, 6), noise = Noise(256 << 10, 7);
  const std::string z = Deflate(text);
  Put("fuzz_block_unpack", "zlib_900k", UnpackInput(FS_METHOD_ZLIB, static_cast<uint32_t>(text.size()), z));
  Put("fuzz_block_unpack", "zlib_900k_cut",
      UnpackInput(FS_METHOD_ZLIB, static_cast<uint32_t>(text.size()), z.substr(0, z.size() / 2)));
  Put("fuzz_block_unpack", "stored_256k",
      UnpackInput(FS_METHOD_STORED, static_cast<uint32_t>(noise.size()), noise));

  const Published big = Publish("Data\\world.pak", text, 0), raw = Publish("Data\\noise.bin", noise, 0);
  Put("fuzz_remote_block", "zlib_900k", RemoteInput(big, big.block));
  Put("fuzz_remote_block", "stored_256k", RemoteInput(raw, raw.block));
  Put("fuzz_remote_block", "zlib_900k_short", RemoteInput(big, big.block.substr(0, big.block.size() - 1000)));
}

std::string Signed(const std::string& payload, const std::string& key) {
  std::string trailer, why;
  if (!MakeLauncherSignature(payload.data(), payload.size(), key, &trailer, &why)) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", why.c_str());
    std::exit(1);
  }
  return payload + trailer;
}

void SignatureSeeds() {
  const std::string dev = ReadFile(MORVANE_DEV_SIGNING_KEY), other = ReadFile(MORVANE_OTHER_SIGNING_KEY);
  const std::string elf = "\x7f"
                          "ELF\x02\x01\x01" +
                          Noise(2000, 8);
  const std::string good = Signed(elf, dev);
  Put("fuzz_launcher_signature", "signed", good);
  Put("fuzz_launcher_signature", "signed_64k",
      Signed("\x7f"
             "ELF" +
                 Noise(64 << 10, 9),
             dev));
  Put("fuzz_launcher_signature", "signed_empty", Signed("", dev));
  Put("fuzz_launcher_signature", "signed_twice", Signed(good, dev));
  Put("fuzz_launcher_signature", "other_key", Signed(elf, other));
  Put("fuzz_launcher_signature", "trailer_cut", good.substr(0, good.size() - 7));
  Put("fuzz_launcher_signature", "byte_after_trailer", good + '\0');
  Put("fuzz_launcher_signature", "first_byte_cut", good.substr(1));
  std::string flipped = good;
  flipped[flipped.size() - 5] ^= 0x10;  // in the signature
  Put("fuzz_launcher_signature", "signature_changed", flipped);
  flipped = good;
  flipped[100] ^= 0x01;  // in the signed bytes
  Put("fuzz_launcher_signature", "payload_changed", flipped);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  gRoot = argv[1];
  FileListSeeds();
  BlockSeeds();
  SignatureSeeds();
  return 0;
}
