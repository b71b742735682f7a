// Core files of a traced process (x86-64 Linux).
//
// The layout is the kernel's own: one PT_NOTE with NT_PRSTATUS per thread
// (the faulting thread first, which is the one gdb and eu-stack show), then
// PT_LOAD segments with the memory kept. What is kept is chosen for
// symbolised stacks without secrets: the stacks from each thread's stack
// pointer up, the first page of every file mapping (ELF and program
// headers, build id), the vDSO, the main program's dynamic section, r_debug
// and the link_map chain with the library names and their dynamic sections,
// which is how a debugger finds the libraries. Everything else stays out.
#include "r3dCoreDump.h"

#include "r3dPlatform.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(__x86_64__)
#error "core files are written for x86-64 only"
#endif

namespace {

constexpr uint64_t kPage = 4096;
// The stack kept per thread, from its stack pointer up; deeper stacks lose
// their outermost frames, never the faulting ones.
constexpr uint64_t kMaxStack = 8u << 20;
constexpr uint64_t kRedZone = 128;

struct Mapping {
  uint64_t start = 0, end = 0, offset = 0;
  bool readable = false;
  std::string path;
};

struct Thread {
  pid_t tid = 0;
  user_regs_struct regs{};
  user_fpregs_struct fpregs{};
  bool attached = false;
};

struct Range {
  uint64_t start, end;
};

bool ReadMemory(pid_t pid, uint64_t addr, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(addr), size};
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Memory that cannot be read (a page gone since the maps were read) is kept
// as zeros, so the segment layout stays as announced.
void ReadMemoryOrZero(pid_t pid, uint64_t addr, char* out, size_t size) {
  for (size_t done = 0; done < size;) {
    const size_t chunk = std::min<size_t>(size - done, kPage - ((addr + done) % kPage));
    if (!ReadMemory(pid, addr + done, out + done, chunk)) std::memset(out + done, 0, chunk);
    done += chunk;
  }
}

// /proc files report size 0: read them as a stream.
std::string ReadProcFile(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), name);
  std::string out;
  FILE* f = std::fopen(path, "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::vector<Mapping> ReadMappings(pid_t pid) {
  std::vector<Mapping> maps;
  const std::string text = ReadProcFile(pid, "maps");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long long start, end, offset;
    char perms[8] = {};
    int nameAt = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &nameAt) < 4)
      continue;
    Mapping m;
    m.start = start;
    m.end = end;
    m.offset = offset;
    m.readable = perms[0] == 'r';
    if (nameAt > 0 && static_cast<size_t>(nameAt) <= line.size()) m.path = line.substr(nameAt);
    maps.push_back(std::move(m));
  }
  return maps;
}

std::vector<pid_t> ListThreads(pid_t pid) {
  std::vector<pid_t> tids;
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
  DIR* dir = opendir(path);
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(dir);
  return tids;
}

// Stops every thread, again while new ones keep appearing.
bool AttachAll(pid_t pid, std::vector<Thread>* threads) {
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t tid : ListThreads(pid)) {
      if (std::any_of(threads->begin(), threads->end(), [&](const Thread& t) { return t.tid == tid; }))
        continue;
      grew = true;
      Thread t;
      t.tid = tid;
      if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0) {
        t.attached = true;
        ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
        int status = 0;
        while (waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
        }
      }
      threads->push_back(t);
    }
  }
  return std::any_of(threads->begin(), threads->end(), [](const Thread& t) { return t.attached; });
}

void DetachAll(const std::vector<Thread>& threads) {
  for (const Thread& t : threads)
    if (t.attached) ptrace(PTRACE_DETACH, t.tid, nullptr, nullptr);
}

bool GetRegs(Thread* t) {
  iovec io{&t->regs, sizeof(t->regs)};
  if (ptrace(PTRACE_GETREGSET, t->tid, reinterpret_cast<void*>(NT_PRSTATUS), &io) != 0) return false;
  iovec fp{&t->fpregs, sizeof(t->fpregs)};
  if (ptrace(PTRACE_GETREGSET, t->tid, reinterpret_cast<void*>(NT_PRFPREG), &fp) != 0)
    std::memset(&t->fpregs, 0, sizeof(t->fpregs));
  return true;
}

// The faulting thread sits in its signal handler; the registers a debugger
// wants are those of the moment of the fault, kept in the handler's context.
void TakeFaultContext(pid_t pid, uintptr_t addr, Thread* t) {
  ucontext_t uc;
  if (!ReadMemory(pid, addr, &uc, sizeof(uc))) return;
  const greg_t* g = uc.uc_mcontext.gregs;
  user_regs_struct& r = t->regs;
  r.r8 = g[REG_R8];
  r.r9 = g[REG_R9];
  r.r10 = g[REG_R10];
  r.r11 = g[REG_R11];
  r.r12 = g[REG_R12];
  r.r13 = g[REG_R13];
  r.r14 = g[REG_R14];
  r.r15 = g[REG_R15];
  r.rdi = g[REG_RDI];
  r.rsi = g[REG_RSI];
  r.rbp = g[REG_RBP];
  r.rbx = g[REG_RBX];
  r.rdx = g[REG_RDX];
  r.rax = g[REG_RAX];
  r.rcx = g[REG_RCX];
  r.rsp = g[REG_RSP];
  r.rip = g[REG_RIP];
  r.eflags = g[REG_EFL];
  r.orig_rax = static_cast<unsigned long long>(-1);
  if (uc.uc_mcontext.fpregs) {
    user_fpregs_struct fp;
    if (ReadMemory(pid, reinterpret_cast<uintptr_t>(uc.uc_mcontext.fpregs), &fp, sizeof(fp))) t->fpregs = fp;
  }
}

const Mapping* MappingAt(const std::vector<Mapping>& maps, uint64_t addr) {
  for (const Mapping& m : maps)
    if (addr >= m.start && addr < m.end) return &m;
  return nullptr;
}

// A range inside readable mappings only; ranges across a mapping's end are cut.
void Keep(std::vector<Range>* out, const std::vector<Mapping>& maps, uint64_t start, uint64_t size) {
  const Mapping* m = MappingAt(maps, start);
  if (!m || !m->readable || size == 0) return;
  out->push_back({start, std::min(start + size, m->end)});
}

// A stack from `sp` up. After an overflow the stack pointer sits in the
// guard page below the stack: the stack then starts right above it.
void KeepStack(std::vector<Range>* out, const std::vector<Mapping>& maps, uint64_t sp) {
  const Mapping* m = MappingAt(maps, sp);
  if (m && !m->readable) {
    const uint64_t above = m->end;
    m = MappingAt(maps, above);
    if (m && m->start == above) sp = above;
  }
  Keep(out, maps, sp, kMaxStack);
}

template <typename T>
bool Peek(pid_t pid, uint64_t addr, T* out) {
  return ReadMemory(pid, addr, out, sizeof(T));
}

void KeepDynamic(pid_t pid, const std::vector<Mapping>& maps, uint64_t addr, std::vector<Range>* keep,
                 uint64_t* debugAddr) {
  constexpr int kMaxEntries = 512;
  for (int i = 0; i < kMaxEntries; ++i) {
    Elf64_Dyn d;
    if (!Peek(pid, addr + i * sizeof(d), &d)) return;
    if (debugAddr && d.d_tag == DT_DEBUG) *debugAddr = d.d_un.d_ptr;
    if (d.d_tag == DT_NULL) {
      Keep(keep, maps, addr, (i + 1) * sizeof(d));
      return;
    }
  }
}

void KeepString(pid_t pid, const std::vector<Mapping>& maps, uint64_t addr, std::vector<Range>* keep) {
  char buf[PATH_MAX];
  for (size_t i = 0; i < sizeof(buf); ++i) {
    if (!Peek(pid, addr + i, &buf[i])) return;
    if (!buf[i]) {
      Keep(keep, maps, addr, i + 1);
      return;
    }
  }
}

// The module list as the dynamic linker keeps it, found from the auxiliary
// vector: program headers, dynamic section, DT_DEBUG, r_debug, link_map.
void KeepModuleList(pid_t pid, const std::string& auxv, const std::vector<Mapping>& maps,
                    std::vector<Range>* keep) {
  uint64_t phdr = 0, phnum = 0;
  for (size_t i = 0; i + 16 <= auxv.size(); i += 16) {
    uint64_t type, value;
    std::memcpy(&type, auxv.data() + i, 8);
    std::memcpy(&value, auxv.data() + i + 8, 8);
    if (type == AT_PHDR) phdr = value;
    if (type == AT_PHNUM) phnum = value;
  }
  if (!phdr || phnum == 0 || phnum > 256) return;
  uint64_t bias = 0, dynamic = 0;
  bool haveBias = false;
  for (uint64_t i = 0; i < phnum; ++i) {
    Elf64_Phdr ph;
    if (!Peek(pid, phdr + i * sizeof(ph), &ph)) return;
    if (ph.p_type == PT_PHDR) {
      bias = phdr - ph.p_vaddr;
      haveBias = true;
    }
    if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_vaddr;
  }
  if (!haveBias || !dynamic) return;
  uint64_t debugAddr = 0;
  KeepDynamic(pid, maps, bias + dynamic, keep, &debugAddr);
  r_debug dbg;
  if (!debugAddr || !Peek(pid, debugAddr, &dbg)) return;
  Keep(keep, maps, debugAddr, sizeof(dbg));
  uint64_t at = reinterpret_cast<uint64_t>(dbg.r_map);
  for (int n = 0; at && n < 4096; ++n) {
    link_map lm;
    if (!Peek(pid, at, &lm)) return;
    // Only the public head of the entry: the linker's private fields follow.
    Keep(keep, maps, at, offsetof(link_map, l_prev) + sizeof(lm.l_prev));
    if (lm.l_name) KeepString(pid, maps, reinterpret_cast<uint64_t>(lm.l_name), keep);
    if (lm.l_ld) KeepDynamic(pid, maps, reinterpret_cast<uint64_t>(lm.l_ld), keep, nullptr);
    at = reinterpret_cast<uint64_t>(lm.l_next);
  }
}

std::vector<Range> Merge(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (r.end <= r.start) continue;
    if (!out.empty() && r.start <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

void AddNote(std::string* notes, uint32_t type, const char* name, const void* desc, size_t size) {
  const uint32_t nameSize = static_cast<uint32_t>(std::strlen(name) + 1);
  Elf64_Nhdr h{nameSize, static_cast<uint32_t>(size), type};
  notes->append(reinterpret_cast<const char*>(&h), sizeof(h));
  notes->append(name, nameSize);
  notes->append((4 - nameSize % 4) % 4, '\0');
  notes->append(static_cast<const char*>(desc), size);
  notes->append((4 - size % 4) % 4, '\0');
}

std::string FileNote(const std::vector<Mapping>& maps) {
  std::string entries, names;
  uint64_t count = 0;
  for (const Mapping& m : maps) {
    if (m.path.empty() || m.path[0] != '/') continue;
    const uint64_t e[3] = {m.start, m.end, m.offset / kPage};
    entries.append(reinterpret_cast<const char*>(e), sizeof(e));
    names.append(m.path.c_str(), m.path.size() + 1);
    ++count;
  }
  const uint64_t head[2] = {count, kPage};
  return std::string(reinterpret_cast<const char*>(head), sizeof(head)) + entries + names;
}

elf_prstatus Status(const Thread& t, const r3dCoreRequest& req) {
  elf_prstatus st;
  std::memset(&st, 0, sizeof(st));
  st.pr_pid = t.tid;
  st.pr_ppid = getppid();
  // Every thread carries the signal, as in the kernel's cores: readers take
  // it from whichever thread they look at last.
  st.pr_info.si_signo = req.signal;
  st.pr_cursig = static_cast<short>(req.signal);
  static_assert(sizeof(st.pr_reg) == sizeof(t.regs));
  std::memcpy(&st.pr_reg, &t.regs, sizeof(t.regs));
  st.pr_fpvalid = 1;
  return st;
}

std::string BuildNotes(const std::vector<Thread>& threads, const r3dCoreRequest& req, const std::string& auxv,
                       const std::vector<Mapping>& maps) {
  std::string notes;
  elf_prpsinfo ps;
  std::memset(&ps, 0, sizeof(ps));
  ps.pr_pid = req.pid;
  ps.pr_ppid = getppid();
  const std::string comm = ReadProcFile(req.pid, "comm");
  std::snprintf(ps.pr_fname, sizeof(ps.pr_fname), "%.*s", static_cast<int>(comm.find('\n')), comm.c_str());
  std::string cmdline = ReadProcFile(req.pid, "cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  std::snprintf(ps.pr_psargs, sizeof(ps.pr_psargs), "%s", cmdline.c_str());

  bool first = true;
  for (const Thread& t : threads) {
    const elf_prstatus st = Status(t, req);
    AddNote(&notes, NT_PRSTATUS, "CORE", &st, sizeof(st));
    if (first) {
      AddNote(&notes, NT_PRPSINFO, "CORE", &ps, sizeof(ps));
      siginfo_t si;
      if (req.siginfoAddr && ReadMemory(req.pid, req.siginfoAddr, &si, sizeof(si)))
        AddNote(&notes, NT_SIGINFO, "CORE", &si, sizeof(si));
      if (!auxv.empty()) AddNote(&notes, NT_AUXV, "CORE", auxv.data(), auxv.size());
      const std::string files = FileNote(maps);
      AddNote(&notes, NT_FILE, "CORE", files.data(), files.size());
      first = false;
    }
    AddNote(&notes, NT_FPREGSET, "CORE", &t.fpregs, sizeof(t.fpregs));
  }
  return notes;
}

bool WriteCore(int fd, const r3dCoreRequest& req, std::vector<Thread>& threads) {
  const std::vector<Mapping> maps = ReadMappings(req.pid);
  const std::string auxv = ReadProcFile(req.pid, "auxv");

  std::vector<Range> keep;
  for (const Thread& t : threads) {
    const uint64_t sp = t.regs.rsp > kRedZone ? t.regs.rsp - kRedZone : t.regs.rsp;
    KeepStack(&keep, maps, sp);
  }
  for (const Mapping& m : maps) {
    if (m.path == "[vdso]") Keep(&keep, maps, m.start, m.end - m.start);
    if (!m.path.empty() && m.path[0] == '/' && m.offset == 0) Keep(&keep, maps, m.start, kPage);
  }
  KeepModuleList(req.pid, auxv, maps, &keep);
  // Readers expect whole pages (eu-stack reads nothing of a segment that is
  // not page-aligned); the bytes of those pages that were not chosen are
  // written as zeros, so rounding keeps nothing more of the process.
  const std::vector<Range> chosen = Merge(std::move(keep));
  std::vector<Range> pages;
  for (const Range& r : chosen) pages.push_back({r.start & ~(kPage - 1), (r.end + kPage - 1) & ~(kPage - 1)});
  const std::vector<Range> segments = Merge(std::move(pages));

  const std::string notes = BuildNotes(threads, req, auxv, maps);
  const size_t phnum = 1 + segments.size();

  Elf64_Ehdr eh;
  std::memset(&eh, 0, sizeof(eh));
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
  eh.e_type = ET_CORE;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof(eh);
  eh.e_ehsize = sizeof(eh);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<Elf64_Half>(phnum);

  std::vector<Elf64_Phdr> ph(phnum);
  uint64_t offset = sizeof(eh) + phnum * sizeof(Elf64_Phdr);
  ph[0] = Elf64_Phdr{};
  ph[0].p_type = PT_NOTE;
  ph[0].p_offset = offset;
  ph[0].p_filesz = notes.size();
  ph[0].p_align = 4;
  offset = (offset + notes.size() + kPage - 1) / kPage * kPage;
  for (size_t i = 0; i < segments.size(); ++i) {
    Elf64_Phdr& p = ph[i + 1];
    p = Elf64_Phdr{};
    p.p_type = PT_LOAD;
    p.p_flags = PF_R;
    // File offset and address agree modulo the page size, as readers of core
    // files expect; the bytes between segments are zeros.
    offset += (segments[i].start - offset) % kPage;
    p.p_offset = offset;
    p.p_vaddr = segments[i].start;
    p.p_filesz = p.p_memsz = segments[i].end - segments[i].start;
    p.p_align = kPage;
    offset += p.p_filesz;
  }

  if (!r3dWriteAll(fd, &eh, sizeof(eh))) return false;
  if (!r3dWriteAll(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr))) return false;
  if (!r3dWriteAll(fd, notes.data(), notes.size())) return false;
  const uint64_t pad = ph.size() > 1 ? ph[1].p_offset - (ph[0].p_offset + notes.size()) : 0;
  if (pad && !r3dWriteAll(fd, std::string(pad, '\0').data(), pad)) return false;
  std::vector<char> buf(1 << 16);
  uint64_t written = ph.size() > 1 ? ph[1].p_offset : 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Range& r = segments[i];
    const uint64_t gap = ph[i + 1].p_offset - written;
    if (gap && !r3dWriteAll(fd, std::string(gap, '\0').data(), gap)) return false;
    written = ph[i + 1].p_offset + ph[i + 1].p_filesz;
    for (uint64_t at = r.start; at < r.end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), r.end - at));
      std::memset(buf.data(), 0, n);
      for (const Range& c : chosen) {
        const uint64_t from = std::max(c.start, at), to = std::min(c.end, at + n);
        if (from < to) ReadMemoryOrZero(req.pid, from, buf.data() + (from - at), to - from);
      }
      if (!r3dWriteAll(fd, buf.data(), n)) return false;
      at += n;
    }
  }
  return true;
}

}  // namespace

bool r3dWriteCoreDump(const r3dCoreRequest& req, int fd) {
  std::vector<Thread> threads;
  if (!AttachAll(req.pid, &threads)) {
    const int err = errno ? errno : EPERM;
    DetachAll(threads);
    errno = err;
    return false;
  }
  std::vector<Thread> kept;
  for (Thread& t : threads) {
    if (!t.attached || !GetRegs(&t)) continue;
    if (t.tid == req.faultTid && req.ucontextAddr) TakeFaultContext(req.pid, req.ucontextAddr, &t);
    kept.push_back(t);
  }
  std::stable_partition(kept.begin(), kept.end(), [&](const Thread& t) { return t.tid == req.faultTid; });
  const bool ok = !kept.empty() && WriteCore(fd, req, kept);
  const int err = errno;
  DetachAll(threads);
  errno = ok ? 0 : (err ? err : EIO);
  return ok;
}
