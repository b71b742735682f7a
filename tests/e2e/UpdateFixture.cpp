/*
 * Support code for end-to-end launcher tests: it runs a scripted local web stack, serves a folder
 * with faults on chosen block requests, and publishes test builds which a real launcher process
 * then installs. A scenario makes a temporary tree, starts the stack on it, publishes archives
 * with a descriptor, runs the launcher in the install folder and compares the installed archive
 * with the source files. The fault server takes its settings from the test while requests are
 * being answered, so fault state and byte counts sit behind two separate mutexes.
 */
#include "UpdateFixture.h"

#include "r3dFileSystem.h"

#include <sys/stat.h>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace mt {

namespace fs = std::filesystem;

namespace {
ProcOptions StackOptions(const std::string& state) {
  ProcOptions o;
  o.env = {{"MORVANE_BUILD_DIR", MORVANE_BINARY_DIR}, {"MORVANE_DEVSTACK_DIR", state}};
  return o;
}
}  // namespace

// Throws when the script exits non-zero, with both output streams in the message, so a test never
// goes on without its server.
ContentStack::ContentStack(const std::string& root, const std::string& state) : root_(root), state_(state) {
  std::vector<std::string> cmd = Command("start");
  cmd.push_back(root);
  ProcResult r = Run(cmd, StackOptions(state));
  if (r.exitCode != 0) throw std::runtime_error("devstack did not start: " + r.out + r.err);
}

ContentStack::~ContentStack() { Run(Command("stop"), StackOptions(state_)); }

std::vector<std::string> ContentStack::Command(const char* verb) const {
  return {"/bin/bash", std::string(MORVANE_SOURCE_DIR) + "/scripts/devstack.sh", verb};
}

std::string ContentStack::AccessLog() const { return ReadFile(state_ + "/logs/access.log"); }

ProcResult ContentStack::Accounts(std::vector<std::string> args, const std::string& input) const {
  std::vector<std::string> cmd = Command("accounts");
  cmd.insert(cmd.end(), args.begin(), args.end());
  ProcOptions o = StackOptions(state_);
  o.input = input;
  return Run(cmd, o);
}

FlakyFolder::FlakyFolder(const std::string& root)
    : root_(root), server_([this](const FaultRequest& r) { return Answer(r); }, FaultServer::TLS) {}

// Replaces the whole fault queue, so anything queued by ThenFault goes too. A negative count never
// runs down and the fault stays until the next SetFault; a count of 0 is dropped unused.
void FlakyFolder::SetFault(const std::string& path, FaultKind kind, int times) {
  std::lock_guard<std::mutex> guard(m_);
  faultPath_ = path;
  faults_.assign(1, {kind, times});
}

// Queued behind the current fault and for the same path; it takes effect only once the counts
// ahead of it are used up.
void FlakyFolder::ThenFault(FaultKind kind, int times) {
  std::lock_guard<std::mutex> guard(m_);
  faults_.emplace_back(kind, times);
}

void FlakyFolder::SetDelay(const std::string& path, int ms) {
  std::lock_guard<std::mutex> guard(m_);
  delayPath_ = path;
  delayMs_ = ms;
}

namespace {
bool IsFirstBlock(const FaultRequest& r) {
  auto range = r.headers.find("range");
  // The dash matters: "bytes=0-65535" matches, while a later block such as "bytes=65536-131071"
  // does not.
  return range != r.headers.end() && range->second.rfind("bytes=0-", 0) == 0;
}
}  // namespace

int FlakyFolder::FirstBlockRequests(const std::string& path) const {
  int n = 0;
  for (const FaultRequest& r : server_.Received()) n += r.target == path && IsFirstBlock(r);
  return n;
}

void FlakyFolder::SetTrickle(const std::string& path, unsigned bytesPerSecond) {
  std::lock_guard<std::mutex> guard(m_);
  tricklePath_ = path;
  trickleRate_ = bytesPerSecond;
}

// Counts what the replies were built to carry, not what the client took in; a path with no block
// request yet gives 0.
uint64_t FlakyFolder::BlockBodyBytes(const std::string& path) const {
  std::lock_guard<std::mutex> guard(sentM_);
  auto it = bodySent_.find(path);
  return it == bodySent_.end() ? 0 : it->second;
}

FaultReply FlakyFolder::Answer(const FaultRequest& request) {
  const std::string content = ReadFile(root_ + request.target);
  const bool block = request.headers.count("range") != 0;
  // Requests without a Range header are served whole, are never spoiled or delayed, and stay out
  // of the byte count.
  if (!block) return FaultReply::Serve(request, content);
  FaultReply reply = Spoil(request, content);
  // What the body of this answer holds (a trickle's comes after the
  // headers).
  const size_t head = reply.bytes.find("\r\n\r\n");
  // The 4 is the length of the blank-line separator. With 1200 reply bytes and the separator at
  // 196, the body is 1000. A trickled reply holds only headers in its bytes, so there the second
  // term is 0 and the trickle body supplies the count.
  const uint64_t body =
      reply.trickleBody.size() + (head == std::string::npos ? 0 : reply.bytes.size() - head - 4);
  std::lock_guard<std::mutex> guard(sentM_);
  bodySent_[request.target] += body;
  return reply;
}

FaultReply FlakyFolder::Spoil(const FaultRequest& request, const std::string& content) {
  bool delayed, trickled, spoiled = false;
  FaultKind kind = FAULT_Status503;
  {
    std::lock_guard<std::mutex> guard(m_);
    delayed = request.target == delayPath_;
    trickled = request.target == tricklePath_ && trickleRate_ > 0;
    while (!faults_.empty() && faults_.front().second == 0) faults_.pop_front();
    if (request.target == faultPath_ && !faults_.empty()) {
      kind = faults_.front().first;
      // FAULT_CutAt90 hits any block, FAULT_WrongRest only blocks after the first, and the other
      // kinds only the first block. The inequality does this: for FAULT_WrongRest the left side is
      // true, so the request must not be a first block.
      spoiled = kind == FAULT_CutAt90 || (kind == FAULT_WrongRest) != IsFirstBlock(request);
      // Only a request that is really spoiled uses up a count; one at another path or of the wrong
      // block leaves it as it was.
      if (spoiled && faults_.front().second > 0) --faults_.front().second;
    }
  }
  // Slept with the mutex released, so other requests and the test's own setters are not held up.
  if (delayed && delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));

  FaultReply reply = FaultReply::Serve(request, content, !spoiled || kind != FAULT_IgnoreRange);
  const size_t body = reply.bytes.find("\r\n\r\n") + 4;
  if (spoiled) {
    switch (kind) {
      case FAULT_Status503:
        return FaultReply::Status(503);
      case FAULT_WrongBytes:
      case FAULT_WrongRest:
        // Flips bits in the last byte but keeps the length, so only a check of the content can
        // notice it.
        reply.bytes.back() ^= 0x5A;
        break;
      case FAULT_DropMidBody:
        // The headers go out unchanged with half the body, 500 of 1000 bytes, and then the
        // connection closes.
        return FaultReply::Raw(reply.bytes.substr(0, body + (reply.bytes.size() - body) / 2),
                               FaultReply::CLOSE);
      case FAULT_CutAt90:
        return FaultReply::Raw(reply.bytes.substr(0, body + (reply.bytes.size() - body) * 9 / 10),
                               FaultReply::CLOSE);
      // FAULT_IgnoreRange needs nothing more, having been applied when the reply was built.
      default:
        break;
    }
  }
  // Wrong-byte faults reach this point and can be combined with a trickle; the status and cut
  // faults have already returned.
  if (trickled) {
    FaultReply slow = FaultReply::Raw(reply.bytes.substr(0, body), FaultReply::TRICKLE);
    slow.trickleBody = reply.bytes.substr(body);
    slow.trickleBytes = slow.trickleBody.size();
    slow.bytesPerSecond = trickleRate_;
    slow.trickleGuardMs = 120000;
    return slow;
  }
  return reply;
}

void UpdateScenario::SetUp() {
  tmp_ = std::make_unique<TempDir>();
  www_ = *tmp_ / "www";
  install_ = *tmp_ / "install";
  fs::create_directories(www_ + "/vq/data");
  fs::create_directories(www_ + "/vq/updater");
  fs::create_directories(install_);
  // The launcher descriptor names this launcher's own version: no self-update.
  WriteFile(
      www_ + "/vq/updater/vqupd.xml",
      "<p>\n <u url=\"http://localhost:8080/vq/updater/none\" crc=\"1\" ver=\"0.1.0\" size=\"1\"/>\n</p>\n");
  nginx_ = std::make_unique<ContentStack>(www_, *tmp_ / "state");
}

void UpdateScenario::TearDown() {
  // The stack goes first: its stop command still needs the state folder, which lies inside the
  // temporary tree.
  nginx_.reset();
  tmp_.reset();
}

// Gives a path prefix, not a file: build 3 is ".../b3/VQ" in full and ".../i3/VQ" as an increment.
std::string UpdateScenario::ArchiveBase(int n, bool inc) const {
  return www_ + "/vq/data/" + (inc ? "i" : "b") + std::to_string(n) + "/VQ";
}

void UpdateScenario::Publish(int n, const std::vector<BuildFile>& files, const std::vector<BuildFile>& inc,
                             const std::string& baseUrl) {
  const std::string full = ArchiveBase(n);
  fs::create_directories(fs::path(full).parent_path());
  WriteArchive(full, TestBuildVersion(n), files);
  std::string incUrl;
  if (!inc.empty()) {
    const std::string incBase = ArchiveBase(n, true);
    fs::create_directories(fs::path(incBase).parent_path());
    WriteArchive(incBase, TestBuildVersion(n), inc);
    incUrl = HttpsUrl("/vq/data/i" + std::to_string(n) + "/VQ");
  }
  const std::string url = baseUrl.empty() ? HttpsUrl("/vq/data/b" + std::to_string(n) + "/VQ") : baseUrl;
  // Written after the archives it points to. Each publish overwrites this one descriptor, while
  // archives of other build numbers stay in place.
  WriteFile(www_ + "/vq/data/vq.xml", BuildDescriptorXml(TestBuildVersion(n), url, incUrl));
}

LauncherRun UpdateScenario::RunLauncher(int exitCode) {
  ProcOptions o;
  o.timeout = std::chrono::seconds(180);
  LauncherRun run = RunLauncherWith({}, o);
  // A negative exit code means the caller accepts any outcome.
  if (exitCode >= 0) {
    EXPECT_EQ(run.proc.exitCode, exitCode) << run.proc.err;
  }
  return run;
}

LauncherRun UpdateScenario::RunLauncherWith(const std::vector<std::string>& args, ProcOptions options) {
  LauncherRun run;
  // Overrides any folder set by the caller, since the log is read back from the install folder.
  options.cwd = install_;
  std::vector<std::string> argv = {LauncherPath(), "-cmdLine"};
  argv.insert(argv.end(), args.begin(), args.end());
  run.proc = mt::Run(argv, options);
  run.log = InstallLog();
  return run;
}

std::unique_ptr<Background> UpdateScenario::StartLauncher() {
  ProcOptions o;
  o.cwd = install_;
  return std::make_unique<Background>(std::vector<std::string>{LauncherPath(), "-cmdLine"}, o);
}

void UpdateScenario::ExpectInstalled(const std::vector<BuildFile>& files, uint32_t version) {
  r3dFileSystem local;
  const std::string base = install_ + "/VQ";
  ASSERT_TRUE(local.OpenArchive(base.c_str()));
  EXPECT_EQ(local.buildVersion_, version);
  // Together with the lookup of every name below, an equal count rules out leftover entries.
  EXPECT_EQ(local.GetNumFiles(), static_cast<int>(files.size()));
  ASSERT_TRUE(local.OpenVolumes(true, false));
  // Lets a failed read come back as false, to be reported with the file's name.
  local.errorsAreFatal_ = false;
  for (const BuildFile& f : files) {
    const r3dFileEntry* fe = local.FindFile(f.name.c_str());
    ASSERT_NE(fe, nullptr) << f.name;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    const bool read = local.GetFileData(fe, &data, &size);
    // Takes ownership before the assertion, which returns from this function on failure.
    std::unique_ptr<uint8_t[]> owned(data);
    ASSERT_TRUE(read) << f.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), f.data) << f.name;
    EXPECT_EQ((fe->flags & FE_EXTRACTED) != 0, f.extracted) << f.name;
    if (f.extracted) {
      std::string path = f.name;
      for (char& c : path)
        if (c == '\\') c = '/';
      EXPECT_EQ(ReadFile(install_ + "/" + path), f.data) << "plain copy of " << f.name;
    }
  }
  local.CloseVolumes();
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle must not be empty, because the
// search moves on by its length.
int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run; such noise hardly compresses.
std::string NoiseFile(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string TextFile(size_t size, uint32_t seed) {
  std::string s;
  while (s.size() < size)
    s += "line " + std::to_string(seed) + " of a text that packs well " + std::to_string(s.size()) + "\n";
  // The loop ends on a whole line and may overshoot, so the last line is cut to the exact size.
  s.resize(size);
  return s;
}

}  // namespace mt
