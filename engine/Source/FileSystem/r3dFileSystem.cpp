// Interface placeholder; the archive lands in the next commit.
#include "r3dFileSystem.h"

#include "r3d.h"

#include <cstring>

r3dFileSystem gFileSystem;

r3dFileEntry::r3dFileEntry() : r3dFileEntry("") {}
r3dFileEntry::r3dFileEntry(const char* n) {
  std::memset(this, 0, sizeof(*this));
  std::strncpy(name, n, sizeof(name) - 1);
  volume = R3D_FS_NO_VOLUME;
  offset = size = csize = R3D_FS_NOT_SET;
}
bool r3dFileEntry::IsValid() const {
  return name[0] && method && volume != R3D_FS_NO_VOLUME && offset != R3D_FS_NOT_SET &&
         size != R3D_FS_NOT_SET && csize != R3D_FS_NOT_SET;
}
void r3dFSFormatFileName(char*, size_t, const char*, int) { r3dFatal("not built yet"); }
uint32_t r3dPackBuildVersion(int, int, int, int, int) { r3dFatal("not built yet"); }
const char* FormatBuildVersion(uint32_t, char*, int) { r3dFatal("not built yet"); }
uint32_t r3dFSNameHash(const char*) { r3dFatal("not built yet"); }
void r3dFSMakeKey(const char*, char*) { r3dFatal("not built yet"); }
r3dFSNamesHash::~r3dFSNamesHash() {}
r3dFileEntry* r3dFSNamesHash::Find(const char*) const { r3dFatal("not built yet"); }
bool r3dFSNamesHash::Insert(const char*, r3dFileEntry*) { r3dFatal("not built yet"); }
bool r3dFSNamesHash::Remove(const char*) { r3dFatal("not built yet"); }
void r3dFSNamesHash::Clear() {}
r3dFileSystem::r3dFileSystem() {}
r3dFileSystem::~r3dFileSystem() {}
bool r3dFileSystem::LoadFileList(const void*, size_t, const char*) { r3dFatal("not built yet"); }
bool r3dFileSystem::WriteFileList(FILE*) { r3dFatal("not built yet"); }
bool r3dFileSystem::SaveFileList() { r3dFatal("not built yet"); }
void r3dFileSystem::BuildNamesHash() { r3dFatal("not built yet"); }
void r3dFileSystem::UpdateVolumeSizes() { r3dFatal("not built yet"); }
void r3dFileSystem::MakeFileName(int, char*, size_t) const { r3dFatal("not built yet"); }
bool r3dFileSystem::OpenArchive(const char*) { r3dFatal("not built yet"); }
r3dFileEntry* r3dFileSystem::FindFile(const char*) { r3dFatal("not built yet"); }
r3dFileEntry* r3dFileSystem::AddFileEntry(const char*) { r3dFatal("not built yet"); }
bool r3dFileSystem::Remove(const char*) { r3dFatal("not built yet"); }
bool r3dFileSystem::AllocFileSpace(uint64_t, int*, uint32_t*) { r3dFatal("not built yet"); }
bool r3dFileSystem::WriteFileData(r3dFileEntry&, const void*, uint32_t) { r3dFatal("not built yet"); }
bool r3dFileSystem::GetFileData(const r3dFileEntry*, uint8_t**, uint32_t*) { r3dFatal("not built yet"); }
bool r3dFileSystem::UnpackFileData(const r3dFileEntry*, const void*, uint32_t, uint8_t**, uint32_t*) { r3dFatal("not built yet"); }
bool r3dFileSystem::ExtractFile(const r3dFileEntry*, const char*) { r3dFatal("not built yet"); }
bool r3dFileSystem::OpenVolumes(bool, bool) { r3dFatal("not built yet"); }
void r3dFileSystem::CloseVolumes() {}
void r3dFileSystem::DeleteArchive() { r3dFatal("not built yet"); }
float r3dFileSystem::GetFragmentation() { r3dFatal("not built yet"); }
bool r3dFileSystem::Rebuild(std::atomic<uint64_t>*, std::atomic<uint64_t>*) { r3dFatal("not built yet"); }
bool r3dFileSystem::RelocateFile(r3dFileEntry*, int, uint32_t) { r3dFatal("not built yet"); }
bool r3dFileSystem::CheckConsistency(bool, std::atomic<uint64_t>*, std::atomic<uint64_t>*) { r3dFatal("not built yet"); }
