// vqpack's option checks without a process: every refused combination gives
// its reason, and an accepted command line fills the options and defaults.
#include "PackOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Feeds command lines to vqpack's parser and option checks and compares either the refusal text or
// the filled-in options. Check joins the two stages, so a test sees one string: empty for an
// accepted line, otherwise the reason. Required supplies the three options a build cannot do
// without, and each case adds what it is about. The defaults here differ from what the second test
// passes explicitly, which shows where a value came from.
const PackDefaults kDefaults{"VQ", "Morvane.exe", 6};

// Parses "build <args>" as vqpack does and runs the option checks; a parse
// failure comes back as its error text too.
std::string Check(std::vector<std::string> args, PackOptions& o) {
  // The program name and the subcommand take places 0 and 1, and Parse is told to start at 2. The
  // insert has to come before the pointers are collected, since it may move the strings they point
  // into.
  args.insert(args.begin(), {"vqpack", "build"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ToolArgs parsed;
  if (!parsed.Parse(static_cast<int>(argv.size()), argv.data(), 2, PackOptionList()))
    return "parse: " + parsed.Error();
  // An empty result means accepted; what o holds after a refusal is not looked at by the tests.
  return ReadPackOptions(parsed, kDefaults, o);
}

// With nothing added this is the smallest accepted command line. Added options go to the end, so a
// repeated one such as "--src t" reaches the parser as a duplicate.
std::vector<std::string> Required(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--src", "s", "--out", "o", "--build-time", "2026-12-22 10:30"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

TEST(PackOptions, RefusedCommandLines) {
  // An https URL gets a case past the plain-http refusal, so that the rule it is meant for is the
  // one that answers.
  const std::string tls = "https://h/b";
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"--out", "o", "--build-time", "2026-12-22 10:30"}, "--src is required"},
      {{"--src", "s", "--build-time", "2026-12-22 10:30"}, "--out is required"},
      {{"--src", "", "--out", "o", "--build-time", "2026-12-22 10:30"}, "--src is required"},
      {{"--src", "s", "--out", "o"}, "--build-time is required"},
      {{"--src", "s", "--out", "o", "--build-time", "2026-13-22 10:30"}, "no such date and time"},
      {Required({"extra"}), "unexpected argument 'extra'"},
      {Required({"--base-name", ""}), "base name '' must be"},
      {Required({"--base-name", "a/b"}), "base name 'a/b' must be"},
      {Required({"--base-name", std::string(65, 'a')}), "must be 1-64"},
      {Required({"--prev-base-name", "../x"}), "base name '../x'"},
      {Required({"--inc-base-name", "a b"}), "base name 'a b'"},
      {Required({"--prev", "p"}), "--prev and --inc-out go together"},
      {Required({"--inc-out", "i"}), "--prev and --inc-out go together"},
      {Required({"--base-url", "cdn/x"}), "--base-url must be an http:// or https:// URL"},
      {Required({"--base-url", tls, "--inc-url", "ftp://h/i"}), "--inc-url must be"},
      {Required({"--base-url", "http://h/b"}), "--base-url is plain http://"},
      {Required({"--base-url", tls, "--prev", "p", "--inc-out", "i", "--inc-url", "http://h/i"}),
       "--inc-url is plain http://"},
      {Required({"--base-url", tls, "--prev", "p", "--inc-out", "i"}),
       "--inc-url is needed with --base-url and --inc-out"},
      {Required({"--base-url", tls, "--inc-url", tls}), "--inc-url needs --base-url and --inc-out"},
      {Required({"--prev", "p", "--inc-out", "i", "--inc-url", tls}), "--inc-url needs --base-url"},
      {Required({"--xml", "x.xml"}), "--xml needs --base-url"},
      {Required({"--volume-size", "15"}), "--volume-size must be a byte count from 16 to 1G"},
      {Required({"--volume-size", "1025M"}), "--volume-size must be"},
      {Required({"--volume-size", "1X"}), "--volume-size must be"},
      {Required({"--jobs", "0"}), "--jobs must be a number from 1 to 64"},
      {Required({"--jobs", "65"}), "--jobs must be"},
      {Required({"--jobs", "2K"}), "--jobs must be"},
      {Required({"--src", "t"}), "parse: option '--src' given twice"},
  };
  // The reason is matched as a part of the text, so a row needs just enough of it to tell its rule
  // from the others. The sizes sit right beside the limits: 15 is one below 16, 1025M is one step
  // above 1G (1024M), and 65 is one above 64 for both jobs and name length.
  for (const Case& c : cases) {
    // Fresh options for every row, so nothing filled in by an earlier one can affect the outcome.
    PackOptions o;
    std::string why = Check(c.args, o);
    // The last argument is usually the odd one and names the row in a failure message.
    EXPECT_THAT(why, HasSubstr(c.why)) << c.args.back();
  }
}

TEST(PackOptions, DefaultsAndGivenValues) {
  PackOptions o;
  ASSERT_EQ(Check(Required(), o), "");
  EXPECT_EQ(o.srcDir, "s");
  EXPECT_EQ(o.outDir, "o");
  EXPECT_NE(o.buildVersion, 0u);
  EXPECT_EQ(o.baseName, "VQ");
  // Neither of the other two base names was given, so both follow the main one.
  EXPECT_EQ(o.prevBaseName, "VQ");
  EXPECT_EQ(o.incBaseName, "VQ");
  EXPECT_EQ(o.gameExe, "Morvane.exe");
  // The path is filled in under the output folder even though no --base-url was given; only an
  // explicit --xml is refused without one.
  EXPECT_EQ(o.xmlPath, "o/vq.xml");
  // 1 << 30 is 1G, so the default is also the largest size accepted.
  EXPECT_EQ(o.volumeSize, 1ull << 30);
  EXPECT_EQ(o.jobs, 6u);
  EXPECT_TRUE(o.progress);
  EXPECT_TRUE(o.incOutDir.empty());

  PackOptions g;
  ASSERT_EQ(Check(Required({"--base-name",
                            "G1",
                            "--prev",
                            "p",
                            "--inc-out",
                            "i",
                            "--base-url",
                            "http://h/b",
                            "--inc-url",
                            "http://h/i",
                            "--allow-http",
                            "--xml",
                            "d.xml",
                            "--game-exe",
                            "",
                            "--extract",
                            "*.dll",
                            "--extract",
                            "bin/**",
                            "--volume-size",
                            "16",
                            "--jobs",
                            "64",
                            "--no-progress"}),
                  g),
            "");
  EXPECT_EQ(g.baseName, "G1");
  EXPECT_EQ(g.prevBaseName, "G1");  // the base name, unless given
  EXPECT_EQ(g.incBaseName, "G1");
  EXPECT_EQ(g.prevDir, "p");
  EXPECT_EQ(g.incOutDir, "i");
  EXPECT_EQ(g.baseUrl, "http://h/b");
  EXPECT_EQ(g.incUrl, "http://h/i");
  EXPECT_EQ(g.xmlPath, "d.xml");
  // An empty value that was given replaces the default "Morvane.exe"; it is not treated as absent,
  // as an empty --src is.
  EXPECT_EQ(g.gameExe, "");
  EXPECT_EQ(g.extractPatterns, (std::vector<std::string>{"*.dll", "bin/**"}));
  EXPECT_EQ(g.volumeSize, 16u);
  EXPECT_EQ(g.jobs, 64u);
  EXPECT_FALSE(g.progress);
}
