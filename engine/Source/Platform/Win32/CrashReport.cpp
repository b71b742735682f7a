// The crash report (Win32): an unhandled exception writes MiniDump.dmp with
// DbgHelp's MiniDumpWriteDump into the user-data folder (thread stacks and
// modules only: no heap, which may hold the password, the token and the
// session), logs where it went and shows the "Crash" box. The process then
// ends with the exception's code.
#include "r3dCrashReport.h"

#include "r3d.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <dbghelp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDumpName = "MiniDump.dmp";
// What a fatal error raises to reach the report (a code of the
// application's own range).
constexpr DWORD kFatalErrorCode = 0xE0F47A11;

r3dCrashReportSettings gSettings;
std::atomic<r3dCrashMinimizeHook> gMinimize{nullptr};
std::atomic<DWORD> gReportingThread{0};

enum class DumpOutcome { NO_FOLDER, CREATED, CREATE_FAILED, WRITE_FAILED };

DumpOutcome WriteDump(EXCEPTION_POINTERS* info, std::string* path, DWORD* error) {
  char folder[2048];
  if (!gSettings.userFolder || !r3dGetUserDataFolder(gSettings.userFolder, folder, sizeof(folder)))
    return DumpOutcome::NO_FOLDER;
  *path = std::string(folder) + kDumpName;
  const std::wstring w = r3dWin32::WidePath(path->c_str());
  DeleteFileW(w.c_str());
  HANDLE file = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return DumpOutcome::CREATE_FAILED;
  }
  MINIDUMP_EXCEPTION_INFORMATION mei = {};
  mei.ThreadId = GetCurrentThreadId();
  mei.ExceptionPointers = info;
  mei.ClientPointers = FALSE;
  const BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                    info ? &mei : nullptr, nullptr, nullptr);
  *error = ok ? 0 : GetLastError();
  const BOOL flushed = ok && FlushFileBuffers(file);
  CloseHandle(file);
  if (ok && flushed) return DumpOutcome::CREATED;
  // Half a dump only misleads whoever opens it.
  DeleteFileW(w.c_str());
  return DumpOutcome::WRITE_FAILED;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  // A second thread that faults meanwhile waits; a fault inside the report
  // ends the process at once.
  const DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (!gReportingThread.compare_exchange_strong(expected, self)) {
    if (expected == self) TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    for (;;) Sleep(INFINITE);
  }
  r3dLogWriteFromSignal("Creating minidump!!\n");
  std::string path;
  DWORD error = 0;
  const DumpOutcome outcome = WriteDump(info, &path, &error);
  char line[4096];
  if (outcome != DumpOutcome::NO_FOLDER) {
    std::snprintf(line, sizeof(line), "Minidump path: %s\n", path.c_str());
    r3dLogWriteFromSignal(line);
    if (outcome == DumpOutcome::CREATE_FAILED)
      std::snprintf(line, sizeof(line), "CreateFile failed. Error: %lu \n",
                    static_cast<unsigned long>(error));
    else if (outcome == DumpOutcome::WRITE_FAILED)
      std::snprintf(line, sizeof(line), "MiniDumpWriteDump failed. Error: %lu \n",
                    static_cast<unsigned long>(error));
    else
      std::snprintf(line, sizeof(line), "Minidump created.\n");
    r3dLogWriteFromSignal(line);
  }
  const bool dumped = outcome == DumpOutcome::CREATED;
  const char* email = gSettings.supportEmail ? gSettings.supportEmail : "";
  if (dumped)
    std::snprintf(line, sizeof(line), "\n!!!Crash!!!\nPlease send '%s' to %s\nThank you.\n", path.c_str(),
                  email);
  else
    std::snprintf(line, sizeof(line),
                  "\n!!!Crash!!!\nNo crash dump was written.\nPlease send r3dlog.txt to %s\nThank you.\n",
                  email);
  r3dLogWriteFromSignal(line);
  if (outcome != DumpOutcome::NO_FOLDER) {
    if (r3dCrashMinimizeHook hook = gMinimize.load()) hook();
    char text[4096];
    if (dumped)
      std::snprintf(text, sizeof(text),
                    "Application crashed.\nPlease send '%s' and r3dlog.txt (in install folder of the "
                    "game) to %s along with description of what you were doing at the time of "
                    "crash.\nThank you and sorry for inconvenience.",
                    path.c_str(), email);
    else
      std::snprintf(text, sizeof(text),
                    "Application crashed.\nNo crash dump was written.\nPlease send r3dlog.txt (in "
                    "install folder of the game) to %s along with description of what you were "
                    "doing at the time of crash.\nThank you and sorry for inconvenience.",
                    email);
    r3dMessageBox(text, "Crash", R3D_MB_OK);
  }
  r3dCloseLogFileFromSignal();
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

void FatalThroughReport() { RaiseException(kFatalErrorCode, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

}  // namespace

// The filter runs on the faulting thread's own stack; after a stack
// overflow, on what the thread's stack guarantee keeps free for it.
void r3dCrashReportThreadStart() {
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
}
void r3dCrashReportThreadEnd() {}

void r3dSetCrashMinimizeHook(r3dCrashMinimizeHook hook) { gMinimize.store(hook); }

int r3dRunWithCrashReporter(int argc, char** argv, const r3dCrashReportSettings& settings,
                            int (*start)(int argc, char** argv)) {
  gSettings = settings;
  // Under a debugger the fault is the debugger's to catch.
  if (!r3dIsDebuggerAttached()) {
    SetUnhandledExceptionFilter(OnUnhandledException);
    r3dCrashReportThreadStart();
    r3dSetFatalHandler(FatalThroughReport);
  }
  return start(argc, argv);
}
