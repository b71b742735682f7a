// What the update scenarios share: a content server (the development
// stack's nginx, in this test's own network namespace, serving a temporary
// folder), builds published into it, the real launcher run in console mode
// in a fresh install folder, and a look at what it left there.
#pragma once

#include "FaultServer.h"
#include "PublishedBuild.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mt {

// nginx through scripts/devstack.sh, which gives it the certificate the
// development launcher trusts and the ports it expects.
class ContentStack {
 public:
  ContentStack(const std::string& root, const std::string& state);
  ~ContentStack();
  ContentStack(const ContentStack&) = delete;
  ContentStack& operator=(const ContentStack&) = delete;
  // The access log's lines so far.
  std::string AccessLog() const;
  // `devstack.sh accounts ARGS...` with `input` on stdin: the stack's
  // account service.
  ProcResult Accounts(std::vector<std::string> args, const std::string& input = "") const;

 private:
  std::vector<std::string> Command(const char* verb) const;
  std::string root_, state_;
};

// A content server that serves a folder from disk through a FaultServer
// (over TLS, as game data must come) and spoils the block requests (those
// with a Range) of one volume file.
class FlakyFolder {
 public:
  enum FaultKind {
    FAULT_Status503,    // 503 Service Unavailable
    FAULT_WrongBytes,   // the right length, one byte of the body changed
    FAULT_IgnoreRange,  // 200 with the whole file
    FAULT_DropMidBody,  // the range's headers, half its body, then close
    // The range's headers and nine tenths of its body, then close; for
    // every block request of the path, wherever its range starts.
    FAULT_CutAt90,
    // The right length, the last byte changed, for a block request that
    // asks for the rest of a block (its range does not start at 0).
    FAULT_WrongRest,
  };
  explicit FlakyFolder(const std::string& root);
  std::string Url(const std::string& path) const { return server_.Url(path); }
  // The next `times` requests for the block at offset 0 of `path` get
  // `kind` (-1: all of them).
  void SetFault(const std::string& path, FaultKind kind, int times);
  // Once the faults set before are spent, the next `times` requests it
  // applies to get `kind`.
  void ThenFault(FaultKind kind, int times);
  // Block requests for `path` are answered `ms` later.
  void SetDelay(const std::string& path, int ms);
  // The bodies of block requests for `path` come at `bytesPerSecond` (0:
  // at once).
  void SetTrickle(const std::string& path, unsigned bytesPerSecond);
  // Body bytes of the answers to block requests for `path` (a trickled
  // one counts whole, however much of it was sent).
  uint64_t BlockBodyBytes(const std::string& path) const;
  // Body bytes the trickled answers have really sent.
  uint64_t TrickledBytes() const { return server_.StreamedBytes(); }
  // Every request received so far, in order.
  std::vector<FaultRequest> Received() const { return server_.Received(); }
  // Requests received for the block at offset 0 of `path`.
  int FirstBlockRequests(const std::string& path) const;

 private:
  FaultReply Answer(const FaultRequest& request);
  // The answer to a block request, with the fault, delay or trickle set.
  FaultReply Spoil(const FaultRequest& request, const std::string& content);
  std::string root_;
  std::mutex m_;  // the two paths
  std::string faultPath_, delayPath_;
  // The faults to come, in order: a kind and how many more (-1: without
  // end).
  std::deque<std::pair<FaultKind, int>> faults_;
  std::atomic<int> delayMs_{0};
  std::string tricklePath_;
  std::atomic<unsigned> trickleRate_{0};
  mutable std::mutex sentM_;
  std::map<std::string, uint64_t> bodySent_;
  FaultServer server_;
};

struct LauncherRun {
  ProcResult proc;
  std::string log;  // r3dlog.txt of the run
};

class UpdateScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes build n at "/vq/data/bN/VQ" (and, when `inc` is given, an
  // incremental archive at "/vq/data/iN/VQ") and points vq.xml at it. The
  // archives may also be served by another server: `baseUrl` replaces the
  // nginx URL in vq.xml.
  void Publish(int n, const std::vector<BuildFile>& files, const std::vector<BuildFile>& inc = {},
               const std::string& baseUrl = "");
  // Where Publish puts the archive of build n (full or incremental).
  std::string ArchiveBase(int n, bool inc = false) const;
  std::string HttpsUrl(const std::string& path) const { return "https://localhost:8443" + path; }

  // Runs the launcher in console mode in the install folder until it ends;
  // it must end with `exitCode` (any status when negative).
  LauncherRun RunLauncher(int exitCode = 0);
  // Runs it with `args` after "-cmdLine", `options` as given but for the
  // install folder as its working folder.
  LauncherRun RunLauncherWith(const std::vector<std::string>& args, ProcOptions options);
  // Starts it in the background instead.
  std::unique_ptr<Background> StartLauncher();
  std::string InstallLog() const { return ReadFile(install_ + "/r3dlog.txt"); }

  // The installed archive holds exactly `files` (deep check of every block
  // against the given contents) with build version `version`, and every
  // extracted file exists as a plain copy with the same bytes.
  void ExpectInstalled(const std::vector<BuildFile>& files, uint32_t version);

  std::unique_ptr<TempDir> tmp_;
  std::string www_, install_;
  std::unique_ptr<ContentStack> nginx_;
};

// How often `needle` occurs in `text`.
int CountOf(const std::string& text, const std::string& needle);
// A file of `size` bytes that does not compress, different for each seed.
std::string NoiseFile(size_t size, uint32_t seed);
// A file of `size` bytes that compresses well.
std::string TextFile(size_t size, uint32_t seed);

}  // namespace mt
