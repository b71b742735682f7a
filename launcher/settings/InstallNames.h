// The files the launcher keeps in the install folder for itself, next to the
// game's own files: the archive's list and volumes, their temporary files,
// the per-folder lock, the log, the write probe, the launcher program and its
// self-update copy, the survey memory and the Steam client library. A
// published file of such a name would overwrite one of them as a plain copy
// or stand in its way as a folder, so the launcher refuses to install it and
// vqpack refuses to publish it. Shared by both so that they never disagree.
#pragma once

// True when the archive name `name` (back-slashes; '/' is taken as a
// separator too) collides with a file the launcher owns. Compared ignoring
// ASCII case, because the archive's names are. Only the first part of the
// name is looked at (a file "VQ_00.bin" or a folder "VQ_00.bin\..." in the
// install folder; "Data\VQ_00.bin" is free), except for the plain copies'
// temporary files, which lie beside their copies in every folder: a part
// ending in ".vqpart" is refused anywhere.
//
// The names for `archiveBase` "VQ" and `launcherExe` "morvane-launcher":
// "VQ_00.bin" .. "VQ_64.bin" and any name made from one by a further suffix
// (".tmp", ...), "VQ.lock", "r3dlog.txt", "test.bin", "survey.info",
// "libsteam_api.so", "steam_api.dll", the launcher's name and
// "morvane-launcher", each also with ".new.exe" appended. An empty
// `launcherExe` adds nothing.
bool IsReservedInstallName(const char* name, const char* archiveBase, const char* launcherExe);

// IsReservedInstallName for this build's archive base name and launcher
// file name (gArchiveBaseName, gLauncherExeName).
bool IsLauncherOwnedName(const char* name);

// The suffix of a plain copy's temporary file ("<copy>.vqpart").
extern const char kPlainCopyTempSuffix[];
