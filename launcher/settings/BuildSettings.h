// The launcher's build-time settings: one generated unit per build
// (cmake/BuildSettings.cmake). Texts are fixed 512-byte slots of at most 511
// characters; nothing changes them at run time.
#pragma once

extern const char gLauncherVersion[512];         // compared with the launcher descriptor's "ver"
extern const char gBuildDateText[512];           // "Jul 15 2016 19:28:26" form, for the window title
extern const char gArchiveBaseName[512];         // local archive base name ("VQ")
extern const char gGameExeName[512];             // game executable ("Morvane.exe")
extern const char gLauncherExeName[512];         // the launcher program's file name ("morvane-launcher")
extern const char gProductName[512];             // firewall rule name
extern const char gUserFolder[512];              // per-user folder below the data home ("Quillon/Vendrel")
extern const char gGameBuildUrl[512];            // HTTPS .../vq/data/vq.xml
extern const char gUpdaterXmlUrl[512];           // HTTPS .../vq/updater/vqupd.xml
extern const char gUpdaterFolderUrl[512];        // plain HTTP .../vq/updater/
extern const char gServerInfoUrl[512];           // HTTPS .../vq/api_getserverinfo.xml
extern const char gApiServerHost[512];           // account service host, may carry ":port"
extern const int gApiServerPort;                 // its HTTPS port when the host names none
extern const char gSupportEmail[512];            // support address shown to players
extern const unsigned char gLoginTokenScramble;  // XOR constant shared with the game
extern const unsigned int gMachineIdMaskLow;     // machine id masks of the hardware report
extern const unsigned int gMachineIdMaskHigh;
extern const char gUpdatePublicKey[512];  // publisher's Ed25519 public key (PEM), "" for none
extern const char gExtraCAFile[512];      // extra trusted CA file, "" for none
// Largest answer accepted per kind of download, in bytes.
extern const unsigned long long gMaxDescriptorSize;  // vq.xml, vqupd.xml
extern const unsigned long long gMaxServerInfoSize;  // the server-info document
extern const unsigned long long gMaxFileListSize;    // a published "<base>_00.bin"
extern const unsigned long long gMaxLauncherSize;    // the published launcher file
// A transfer slower than gHttpLowSpeedLimit bytes/s for gHttpLowSpeedTime
// seconds fails (a silent one included).
extern const unsigned int gHttpLowSpeedLimit;
extern const int gHttpLowSpeedTime;
// Seconds a small request (login, hardware report, server information, a
// descriptor) may take from its start to its whole answer.
extern const int gHttpRequestTimeLimit;
extern const bool gHttpsGameData;  // game-data URLs (file lists, blocks) must be https
// The main screen's web links, left to right.
extern const char gLinkWeb[512];
extern const char gLinkForum[512];
extern const char gLinkForumNews[512];
extern const char gLinkVideo[512];
extern const char gLinkSocial1[512];
extern const char gLinkSocial2[512];
