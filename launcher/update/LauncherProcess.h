// What the running launcher holds for its whole life and hands on to the
// programs it starts: the kept command line and the single-instance holders
// (the named event and the install folder's lock). The start-up takes them;
// a self-update gives them up before it starts the new copy.
#pragma once

#include "r3dPlatform.h"

#include <cstddef>
#include <memory>

constexpr size_t kCommandLineSize = 1024;
constexpr const char* kLauncherEventName = "Global\\Vendrel_Updater_001";
constexpr const char* kGameEventName = "Global\\Vendrel_Game_001";

// The process's argument text without the program name, at most 1023
// characters. Passed on unchanged to a restarted launcher and to the game.
extern char gCommandLine[kCommandLineSize];
// Held by the running launcher for its whole life; a second launcher
// signals it.
extern r3dNamedEvent gLauncherEvent;
// The install folder's lock ("<archive base>.lock"), held for the whole run:
// a launcher that cannot take it ends as a second launcher does.
extern r3dFileLock gFolderLock;

// Rebuilds the command-line text from argv[1..]: arguments joined by blanks,
// each one that is empty or holds a blank, tab, carriage return or line feed
// put in double quotes, so that SplitCommandLine gives the same arguments
// back; the result is cut to fit `size` bytes.
void JoinCommandLine(int argc, char** argv, char* out, size_t size);
// Keeps the process's own line where the system gives one (Windows), else
// JoinCommandLine of argv, in gCommandLine.
void KeepCommandLine(int argc, char** argv);

// Splits a command line into arguments. Outside quotes, blanks, tabs, CR and
// LF separate arguments; a double quote toggles quoted mode (and opens an
// argument, so "" is an empty argument) and is dropped; there are no escape
// characters; an unclosed quote runs to the end. The result is one malloc'd
// block: a null-terminated pointer array followed by the characters. Free it
// with std::free.
char** SplitCommandLine(const char* commandLine, int* count);

struct FreeDeleter {
  void operator()(char** p) const;
};
using ArgList = std::unique_ptr<char*[], FreeDeleter>;
// SplitCommandLine of the kept command line, owned.
ArgList SplitKeptCommandLine(int* count);

// Starts `path` in the current directory with `commandLine` as its
// arguments: on Windows the line itself, elsewhere its SplitCommandLine
// arguments (r3dSpawnCommandLine). Returns 0 or the errno of the failure.
int SpawnWithCommandLine(const char* path, const char* commandLine);
