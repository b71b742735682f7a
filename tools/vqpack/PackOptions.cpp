/*
 * Checks vqpack's command line and fills PackOptions from it. PackOptionList names the options the
 * parser accepts; ReadPackOptions then takes the parsed values, puts in defaults and stops at the
 * first broken rule, returning its reason. Values are stored while they are being checked, so
 * after a non-empty return the result is half filled and must not be used for a build.
 */
#include "PackOptions.h"

#include "BuildDescriptor.h"
#include "BuildTime.h"
#include "r3dFileSystem.h"

#include <cctype>
#include <utility>

namespace {

// Base names become file names and parts of URLs: keep them plain.
bool IsPlainName(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  // isalnum is undefined for negative values, which bytes from 0x80 up become where char is
  // signed; hence the cast.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

}  // namespace

const std::vector<ToolOption>& PackOptionList() {
  // Each entry gives the name, whether a value follows and whether it may repeat: extract has
  // both, no-progress neither. The log option is read by main, not by ReadPackOptions.
  static const std::vector<ToolOption> options = {
      {"src", true, false},        {"out", true, false},
      {"build-time", true, false}, {"base-name", true, false},
      {"base-url", true, false},   {"xml", true, false},
      {"game-exe", true, false},   {"extract", true, true},
      {"prev", true, false},       {"prev-base-name", true, false},
      {"inc-out", true, false},    {"inc-base-name", true, false},
      {"inc-url", true, false},    {"volume-size", true, false},
      {"jobs", true, false},       {"no-progress", false, false},
      {"log", true, false},        {"allow-http", false, false},
  };
  return options;
}

std::string ReadPackOptions(const ToolArgs& args, const PackDefaults& defaults, PackOptions& o) {
  if (!args.Operands().empty()) return "unexpected argument '" + args.Operands()[0] + "'";
  o.srcDir = args.Get("src");
  o.outDir = args.Get("out");
  if (o.srcDir.empty()) return "--src is required";
  if (o.outDir.empty()) return "--out is required";
  if (!args.Has("build-time")) return "--build-time is required";
  std::string why;
  if (!ParseBuildTime(args.Get("build-time"), o.buildVersion, why)) return why;

  o.baseName = args.Get("base-name", defaults.baseName);
  o.prevDir = args.Get("prev");
  // Needs o.baseName set first: with --base-name X and no other names given, all three base names
  // become X.
  o.prevBaseName = args.Get("prev-base-name", o.baseName);
  o.incOutDir = args.Get("inc-out");
  o.incBaseName = args.Get("inc-base-name", o.baseName);
  for (const std::string& n : {o.baseName, o.prevBaseName, o.incBaseName})
    if (!IsPlainName(n)) return "base name '" + n + "' must be 1-64 of A-Z a-z 0-9 _ - .";
  // The two must be both empty or both set: an increment needs a build to compare with and a
  // folder to go to.
  if (o.incOutDir.empty() != o.prevDir.empty()) return "--prev and --inc-out go together";

  o.baseUrl = args.Get("base-url");
  o.incUrl = args.Get("inc-url");
  if (args.Has("base-url") && !IsPublishableUrl(o.baseUrl))
    return "--base-url must be an http:// or https:// URL";
  if (args.Has("inc-url") && !IsPublishableUrl(o.incUrl))
    return "--inc-url must be an http:// or https:// URL";
  // A launcher takes its game data over https only, unless it was built
  // otherwise; a plain-HTTP publish would fail at every player.
  for (const auto& [option, url] : {std::pair{"--base-url", &o.baseUrl}, {"--inc-url", &o.incUrl}}) {
    // An option left out leaves an empty URL, which compares unequal here and passes.
    if (!args.Has("allow-http") && url->compare(0, 7, "http://") == 0)
      return std::string(option) + " is plain http://: the launcher takes game data over https only "
                                   "(--allow-http for a launcher built without that rule)";
  }
  // An increment without --base-url needs no URL, since no vq.xml is written then.
  if (!o.baseUrl.empty() && !o.incOutDir.empty() && o.incUrl.empty())
    return "--inc-url is needed with --base-url and --inc-out";
  if (!o.incUrl.empty() && (o.baseUrl.empty() || o.incOutDir.empty()))
    return "--inc-url needs --base-url and --inc-out";
  if (args.Has("xml") && o.baseUrl.empty()) return "--xml needs --base-url";
  o.xmlPath = args.Get("xml", o.outDir + "/vq.xml");

  o.gameExe = args.Get("game-exe", defaults.gameExe);
  o.extractPatterns = args.GetAll("extract");

  unsigned long long volumeSize = R3D_FS_DEFAULT_MAX_VOLUME_SIZE;
  // Parsing stands first in the condition, so the range tests see the parsed number; without the
  // option the default limit stays.
  if (args.Has("volume-size") && (!ParseByteCount(args.Get("volume-size"), volumeSize) || volumeSize < 16 ||
                                  volumeSize > R3D_FS_DEFAULT_MAX_VOLUME_SIZE))
    return "--volume-size must be a byte count from 16 to 1G";
  o.volumeSize = volumeSize;

  o.jobs = defaults.jobs;
  if (args.Has("jobs")) {
    unsigned long long jobs = 0;
    // A byte count may carry a suffix but a thread count may not, hence the digits test. The limit
    // of 64 is checked before the cast below, so narrowing loses nothing.
    if (!ParseByteCount(args.Get("jobs"), jobs) || jobs > 64 ||
        args.Get("jobs").find_first_not_of("0123456789") != std::string::npos)
      return "--jobs must be a number from 1 to 64";
    o.jobs = static_cast<unsigned>(jobs);
  }

  o.progress = !args.Has("no-progress");
  return "";
}
