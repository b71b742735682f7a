// An ELF core file of another process, made through ptrace, that gdb and
// eu-stack open: every thread's registers, the thread stacks, the ELF
// headers of the mapped files, the vDSO and the dynamic linker's module list
// (r_debug and the link_map entries with their names), plus the mapped-file
// list. Heap, anonymous memory and the modules' data are left out: they may
// hold the password, the login token and the session.
#pragma once

#include <cstdint>

struct r3dCoreRequest {
  int pid = 0;       // the system's process and thread ids
  int faultTid = 0;  // written first: the thread gdb shows
  int signal = 0;
  uintptr_t siginfoAddr = 0;   // in the traced process; 0 = none
  uintptr_t ucontextAddr = 0;  // the faulting thread's context there; 0 = its live registers
};

// Attaches to every thread of `request.pid` (the caller must be allowed to
// trace it), writes the core file to `fd` and detaches. False with errno set
// when the process cannot be traced or the file not written.
bool r3dWriteCoreDump(const r3dCoreRequest& request, int fd);
