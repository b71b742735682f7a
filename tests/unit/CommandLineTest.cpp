/*
 * Checks how a command line is taken apart into arguments and how an argument array is put
 * together into one line. Split runs the splitter and copies its result into strings, so the tests
 * can compare whole lists. The table fixes the quoting rules, and the join test sends its line
 * back through Split, so both directions must agree on them. The last test works on the global
 * gCommandLine, which KeepCommandLine fills.
 */
#include "Startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& line) {
  int n = -1;
  ArgList args(SplitCommandLine(line.c_str(), &n));
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.emplace_back(args[i]);
  // The array ends with a null pointer after the last argument, as argv does; for an empty line
  // that is entry 0.
  EXPECT_EQ(args[n], nullptr);
  return out;
}

using Args = std::vector<std::string>;

}  // namespace

TEST(SplitCommandLine, Cases) {
  struct Case {
    const char* line;
    Args expected;
  } cases[] = {
      {"", {}},
      {"   \t\r\n ", {}},
      {"-cmdLine", {"-cmdLine"}},
      {"  -steam   -cmdLine  ", {"-steam", "-cmdLine"}},
      {"a\tb\rc\nd", {"a", "b", "c", "d"}},
      {"\"-steam\"", {"-steam"}},
      {"ab\"c d\"ef", {"abc def"}},  // quoted part in the middle
      {"\"\"", {""}},                // a pair of quotes alone
      {"x \"\" y", {"x", "", "y"}},
      {"\"a\"\"b\"", {"ab"}},  // adjacent quoted parts, one argument
      {"\"unclosed rest  of line", {"unclosed rest  of line"}},
      {"back\\slash \\\"q", {"back\\slash", "\\q"}},  // no escapes
      {"\"a b\"c\" d\" e", {"a bc d", "e"}},
      {"\"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.expected) << "line: [" << c.line << "]";
}

TEST(SplitCommandLine, WorstCaseLinesStayInsideTheBlock) {
  // Many one-character and empty arguments need the most room; run under
  // ASan this catches any write past the block.
  std::string ones, empties;
  // 511 times two characters is 1022 and 341 times three is 1023, so both lines still fit the 1023
  // characters that a kept command line can have.
  for (int i = 0; i < 511; ++i) ones += "x ";
  for (int i = 0; i < 341; ++i) empties += "\"\" ";
  EXPECT_EQ(Split(ones).size(), 511u);
  EXPECT_EQ(Split(empties), Args(341, ""));
  EXPECT_EQ(Split("x"), Args{"x"});
}

TEST(CommandLine, JoinGivesTheSameArgumentsBack) {
  const char* argv[] = {"launcher", "-cmdLine", "two words", "", "tab\there", "-steam", "a\\b"};
  char line[1024];
  // The program name in argv[0] is left out of the line. An empty argument or one with white space
  // gets quotes, since without them Split would lose or divide it.
  JoinCommandLine(7, const_cast<char**>(argv), line, sizeof(line));
  EXPECT_STREQ(line, "-cmdLine \"two words\" \"\" \"tab\there\" -steam a\\b");
  EXPECT_EQ(Split(line), (Args{"-cmdLine", "two words", "", "tab\there", "-steam", "a\\b"}));
}

TEST(CommandLine, NoArgumentsGiveAnEmptyLine) {
  const char* argv[] = {"launcher"};
  // Starts with text in the buffer, so the test fails if nothing is written when there are no
  // arguments.
  char line[1024] = "junk";
  JoinCommandLine(1, const_cast<char**>(argv), line, sizeof(line));
  EXPECT_STREQ(line, "");
}

TEST(CommandLine, LongLineIsCutTo1023Characters) {
  std::string longArg(1500, 'a');
  // Eight characters replace eight, so the length stays 1500. The option ends at offset 1007 and
  // so survives the cut, and without white space the argument gets no quotes that would shift it.
  longArg.replace(1000, 8, "-cmdLine");
  const char* argv[] = {"launcher", longArg.c_str()};
  KeepCommandLine(2, const_cast<char**>(argv));
  EXPECT_EQ(std::string(gCommandLine), longArg.substr(0, 1023));
}
