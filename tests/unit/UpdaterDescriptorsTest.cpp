// The launcher and game build descriptor readers, as tables of documents:
// what each document yields, or which single log line refuses it; and the
// writers, whose documents read back as the record they were made from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "UpdaterDescriptors.h"

using ::testing::MatchesRegex;

namespace {

// The log of a refused document that is not well-formed XML: the reader's
// description, and no line end of its own.
constexpr const char* kNotXml = "Failed to parse XML, error: [^\n]+";

// Right for ASCII only, since the high byte of each unit is 0. '<' (0x3C) becomes 3C 00 in
// little-endian and 00 3C in big-endian order; the mark comes out as FF FE or FE FF.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
  std::string out;
  auto put = [&](unsigned char hi, unsigned char lo) {
    out += static_cast<char>(bigEndian ? hi : lo);
    out += static_cast<char>(bigEndian ? lo : hi);
  };
  if (bom) put(0xFE, 0xFF);
  for (char c : ascii) put(0, static_cast<unsigned char>(c));
  return out;
}

// Parses the case's document into `d`, checking the result and the log
// against the case; true when the case expects the document to be taken
// (its values are then worth comparing).
template <class Descriptor, class Case>
bool ParseAsTheCaseSays(Descriptor& d, const Case& c) {
  // A new capture for each call, so the comparison below sees the messages of this one parse.
  mt::LogCapture log;
  EXPECT_EQ(d.Parse(c.doc.data(), c.doc.size()), c.ok);
  // MatchesRegex has to match the whole text, and the pattern allows no line feed, so a second
  // line or a trailing line end fails the case. An accepted document has an empty log text and
  // must log nothing.
  if (c.log.rfind("Failed to parse", 0) == 0)
    EXPECT_THAT(log.Messages(), MatchesRegex(c.log));
  else
    EXPECT_EQ(log.Messages(), c.log);
  // Returns what the case expects, not what Parse returned: when a good document is wrongly
  // refused, the caller still compares the values and shows what the record holds.
  return c.ok;
}

// The values from crc on count only for accepted documents. The names doc, ok and log are used by
// ParseAsTheCaseSays, so the other case type must have them too.
struct UpdaterCase {
  const char* name;
  std::string doc;
  bool ok;
  std::string log;  // exact messages, or a regex when it starts with "Failed to parse"
  uint32_t crc = 0;
  uint32_t size = 0;
  std::string url;
  std::string ver;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const UpdaterCase& c, std::ostream* os) { *os << c.name; }

// The crc is above 2147483647, so a reader that went through a signed 32-bit number would not
// return it. The tests at the end of the file use this document too.
const std::string kGood =
    R"(<p><u url="http://cdn.example/vq/updater/L.exe_0.1.0.exe" crc="3735928559" ver="0.1.0" size="1234"/></p>)";
// Must be kept equal to the url in kGood, which is written out there a second time.
const std::string kGoodUrl = "http://cdn.example/vq/updater/L.exe_0.1.0.exe";

// The empty log text is a demand of its own: an accepted document must not log a line.
UpdaterCase Accept(const char* name, std::string doc, uint32_t crc, uint32_t size, std::string url,
                   std::string ver) {
  return {name, std::move(doc), true, "", crc, size, std::move(url), std::move(ver)};
}
// The zeros and empty strings only fill the record; the values of a refused document are never
// compared with them.
UpdaterCase Refuse(const char* name, std::string doc, std::string log) {
  return {name, std::move(doc), false, std::move(log), 0, 0, "", ""};
}

std::vector<UpdaterCase> UpdaterCases() {
  // This text also stands for a wrong root or a missing element: such documents are refused just
  // as if the crc were zero.
  const std::string invalidVersion = "updUpdaterData: invalid version\n";
  // Comes up only once the crc is good: a document with a url but no crc gets the version text,
  // one with a crc but no url gets this.
  const std::string invalidBase = "updUpdaterData: invalid base\n";
  // The numbers are not treated alike. An unreadable size reads as 0 and the document is taken,
  // while an unreadable crc refuses it. 4294967295 is the largest crc, and 4294967296 is refused
  // rather than wrapped. Blanks around a number are skipped, but those in ver are kept. In the
  // Latin-1 row the single byte E9 must come out as the two bytes C3 A9.
  return {
      Accept("Good", kGood, 3735928559u, 1234, kGoodUrl, "0.1.0"),
      Accept("AsWrittenByGenerate",
             "<p>\n <u url=\"http://h/vq/updater/L.exe_0.2.0.exe\" crc=\"17\" ver=\"0.2.0\" "
             "size=\"9\"/>\n</p>\n",
             17, 9, "http://h/vq/updater/L.exe_0.2.0.exe", "0.2.0"),
      Accept("DeclarationAndUtf8Bom", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kGood,
             3735928559u, 1234, kGoodUrl, "0.1.0"),
      Accept("Utf16LittleEndianWithBom", Utf16(kGood, false, true), 3735928559u, 1234, kGoodUrl, "0.1.0"),
      Accept("Utf16BigEndianWithoutBom", Utf16(kGood, true, false), 3735928559u, 1234, kGoodUrl, "0.1.0"),
      Accept("Latin1DeclaredComesOutAsUtf8",
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p><u url=\"http://h/caf\xE9.exe\" crc=\"5\" "
             "ver=\"v\xE9\"/></p>",
             5, 0, "http://h/caf\xC3\xA9.exe", "v\xC3\xA9"),
      Accept("FirstOfTwoElementsCounts",
             R"(<p><u url="http://a/1.exe" crc="1" ver="1"/><u url="http://b/2.exe" crc="2" ver="2"/></p>)",
             1, 0, "http://a/1.exe", "1"),
      // The reader takes several top-level elements; the first "p" counts.
      Accept("SecondDocumentAfterTheFirstIgnored", kGood + R"(<p><u url="x" crc="9"/></p>)", 3735928559u,
             1234, kGoodUrl, "0.1.0"),
      Accept("OtherAttributesAndElementsIgnored",
             R"(<p><x/><u sig="abc" url="http://a/1.exe" crc="1" ver="1" size="2"><y/></u></p><!-- c -->)", 1,
             2, "http://a/1.exe", "1"),
      Accept("BlanksAroundNumbers", R"(<p><u url="u" crc=" 42 " size="	7
"/></p>)",
             42, 7, "u", ""),
      Accept("LargestCrc", R"(<p><u url="u" crc="4294967295"/></p>)", 4294967295u, 0, "u", ""),
      Accept("SizeNotNumericReadsAsZero", R"(<p><u url="u" crc="1" size="big"/></p>)", 1, 0, "u", ""),
      Accept("VersionTextKeptAsItStands", R"(<p><u url="u" crc="1" ver=" 0.1.0 "/></p>)", 1, 0, "u",
             " 0.1.0 "),

      Refuse("CrcInHex", R"(<p><u url="u" crc="0x1A2B" ver="1"/></p>)", invalidVersion),
      Refuse("CrcMissingEvenWithUrl", R"(<p><u url="http://a/1.exe" ver="1" size="3"/></p>)", invalidVersion),
      Refuse("CrcZero", R"(<p><u url="u" crc="0"/></p>)", invalidVersion),
      Refuse("CrcNegative", R"(<p><u url="u" crc="-1"/></p>)", invalidVersion),
      Refuse("CrcPartlyNumeric", R"(<p><u url="u" crc="12abc"/></p>)", invalidVersion),
      Refuse("CrcBeyond32Bits", R"(<p><u url="u" crc="4294967296"/></p>)", invalidVersion),
      Refuse("CrcEmpty", R"(<p><u url="u" crc=""/></p>)", invalidVersion),
      Refuse("UrlMissing", R"(<p><u crc="1" ver="1"/></p>)", invalidBase),
      Refuse("UrlEmpty", R"(<p><u url="" crc="1"/></p>)", invalidBase),
      Refuse("RootIsNotP", R"(<q><u url="u" crc="1"/></q>)", invalidVersion),
      Refuse("ElementNotDirectlyUnderP", R"(<p><x><u url="u" crc="1"/></x></p>)", invalidVersion),
      Refuse("GameBuildDocumentInstead", R"(<p><d ver="1" base="b"/></p>)", invalidVersion),

      Refuse("ProxyErrorPage", "<html><body><h1>502 Bad Gateway</h1></html>", kNotXml),
      Refuse("PlainText", "Not Found", kNotXml),
      Refuse("Empty", "", kNotXml),
      Refuse("CutShort", kGood.substr(0, 40), kNotXml),
  };
}

class UpdaterDescriptor : public ::testing::TestWithParam<UpdaterCase> {};

TEST_P(UpdaterDescriptor, Parse) {
  const UpdaterCase& c = GetParam();
  updUpdaterData d;
  // For a refused document the result and the log are the whole check. What happens to a record
  // that already holds values is tested further down.
  if (!ParseAsTheCaseSays(d, c)) return;
  EXPECT_EQ(d.crc_, c.crc);
  EXPECT_EQ(d.size_, c.size);
  EXPECT_EQ(d.url_, c.url);
  EXPECT_EQ(d.ver_, c.ver);
}

// The case name becomes the end of the test's name, so it must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Documents, UpdaterDescriptor, ::testing::ValuesIn(UpdaterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares doc, ok and log with UpdaterCase so that ParseAsTheCaseSays takes both; the rest are the
// values of a game build.
struct PackageCase {
  const char* name;
  std::string doc;
  bool ok;
  std::string log;
  uint32_t ver = 0;
  std::string base;
  std::string inc;
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

// inc has to be given even when the document has none, so each row states that an absent one reads
// as empty.
PackageCase AcceptBuild(const char* name, std::string doc, uint32_t ver, std::string base, std::string inc) {
  return {name, std::move(doc), true, "", ver, std::move(base), std::move(inc)};
}
PackageCase RefuseBuild(const char* name, std::string doc, std::string log) {
  return {name, std::move(doc), false, std::move(log), 0, "", ""};
}

// Only ver and base are required: inc may be absent or empty, with the same result. As with the
// launcher's crc, a ver that is zero, missing or in hex gives the version text, and a missing base
// is reported only when ver is good. The launcher document is refused here just as the game build
// document is refused in the other table.
std::vector<PackageCase> PackageCases() {
  const std::string invalidVersion = "updPackageData: invalid version\n";
  const std::string invalidBase = "updPackageData: invalid base\n";
  return {
      AcceptBuild(
          "FullAndIncremental",
          R"(<p><d ver="1761024028" base="https://h/vq/data/b42/VQ" inc="https://h/vq/data/i42/VQ"/></p>)",
          1761024028u, "https://h/vq/data/b42/VQ", "https://h/vq/data/i42/VQ"),
      AcceptBuild("IncAbsent", R"(<p><d ver="7" base="https://h/VQ"/></p>)", 7, "https://h/VQ", ""),
      AcceptBuild("IncEmpty", R"(<p><d ver="7" base="https://h/VQ" inc=""/></p>)", 7, "https://h/VQ", ""),
      AcceptBuild("Utf16LittleEndianWithBom", Utf16(R"(<p><d ver="7" base="b"/></p>)", false, true), 7, "b",
                  ""),
      AcceptBuild("FirstOfTwoElementsCounts", R"(<p><d ver="1" base="a"/><d ver="2" base="b"/></p>)", 1, "a",
                  ""),
      AcceptBuild("EntitiesDecoded", R"(<p><d ver="1" base="https://h/VQ?a=1&amp;b=2"/></p>)", 1,
                  "https://h/VQ?a=1&b=2", ""),

      RefuseBuild("VerZero", R"(<p><d ver="0" base="b"/></p>)", invalidVersion),
      RefuseBuild("VerMissing", R"(<p><d base="b"/></p>)", invalidVersion),
      RefuseBuild("VerInHex", R"(<p><d ver="0x10" base="b"/></p>)", invalidVersion),
      RefuseBuild("BaseMissing", R"(<p><d ver="3"/></p>)", invalidBase),
      RefuseBuild("RootIsTheElement", R"(<d ver="3" base="b"/>)", invalidVersion),
      RefuseBuild("LauncherDocumentInstead", kGood, invalidVersion),
      RefuseBuild("NotXml", "<p><d ver=\"3\" base=\"b\">", kNotXml),
  };
}

// A type of its own keeps these tests apart from the launcher's, whose instantiation has the same
// "Documents" prefix and whose test is called Parse as well.
class PackageDescriptor : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageDescriptor, Parse) {
  const PackageCase& c = GetParam();
  updPackageData d;
  if (!ParseAsTheCaseSays(d, c)) return;
  EXPECT_EQ(d.ver_, c.ver);
  EXPECT_EQ(d.base_, c.base);
  EXPECT_EQ(d.inc_, c.inc);
}

INSTANTIATE_TEST_SUITE_P(Documents, PackageDescriptor, ::testing::ValuesIn(PackageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A refused document must not leave half of its values in a record that
// holds the last good descriptor (Play re-checks into the same record).
TEST(Descriptors, RefusedDocumentLeavesTheRecordAsItWas) {
  mt::LogCapture log;
  updPackageData build;
  const std::string good = R"(<p><d ver="9" base="https://h/VQ" inc="https://h/INC"/></p>)";
  ASSERT_TRUE(build.Parse(good.data(), good.size()));
  // ver and inc are readable and differ from the good record, so a reader that stored fields as it
  // went along would leave 10 and "x" behind.
  const std::string noBase = R"(<p><d ver="10" inc="x"/></p>)";
  EXPECT_FALSE(build.Parse(noBase.data(), noBase.size()));
  EXPECT_EQ(build.ver_, 9u);
  EXPECT_EQ(build.base_, "https://h/VQ");
  EXPECT_EQ(build.inc_, "https://h/INC");

  updUpdaterData launcher;
  ASSERT_TRUE(launcher.Parse(kGood.data(), kGood.size()));
  // The crc is valid, so the refusal comes from the missing url alone, at a point where crc 5 and
  // version 9.9 could already have been stored.
  const std::string noUrl = R"(<p><u crc="5" ver="9.9" size="1"/></p>)";
  EXPECT_FALSE(launcher.Parse(noUrl.data(), noUrl.size()));
  EXPECT_EQ(launcher.crc_, 3735928559u);
  EXPECT_EQ(launcher.ver_, "0.1.0");
}

// Only `length` bytes are the document, whatever follows them in memory.
TEST(Descriptors, ReadsOnlyTheGivenLength) {
  mt::LogCapture log;
  const std::string bytes = kGood + "garbage that is not XML <<<";
  updUpdaterData d;
  // Passes the length of kGood and not of bytes: reading on would run into text that is not
  // well-formed and refuse the document.
  EXPECT_TRUE(d.Parse(bytes.data(), kGood.size()));
  EXPECT_EQ(d.url_, kGoodUrl);
}

// Texts with every character XML gives a meaning to, and the blanks a reader
// would otherwise fold, come back from the reader as they went in.
TEST(Descriptors, WrittenDocumentsReadBackUnchanged) {
  mt::LogCapture log;
  // The second text holds a literal "&amp;" that must come back as those five characters, so the
  // writer has to escape the '&' itself. The third needs its tab and line ends written as
  // character references, because XML turns the bare characters into blanks inside an attribute.
  const char* texts[] = {"https://h/a?x=1&y=\"2\"/VQ", "<b>&amp;</b>'", "tab\tline\nend\r"};
  for (const char* text : texts) {
    updPackageData build;
    build.ver_ = 202770974u;
    build.base_ = text;
    build.inc_ = std::string(text) + "/INC";
    const std::string xml = GameBuildDescriptorXml(build);
    // A new record for each round, so that a value the reader missed shows up as a difference and
    // not as a leftover.
    updPackageData read;
    ASSERT_TRUE(read.Parse(xml.data(), xml.size())) << xml;
    EXPECT_EQ(read.ver_, build.ver_);
    EXPECT_EQ(read.base_, build.base_);
    EXPECT_EQ(read.inc_, build.inc_);

    updUpdaterData launcher;
    launcher.url_ = text;
    // Has to be written as 4294967295: through a signed type it would become -1, which the reader
    // refuses.
    launcher.crc_ = 0xFFFFFFFFu;
    launcher.ver_ = text;
    launcher.size_ = 4096;
    const std::string uxml = LauncherDescriptorXml(launcher);
    updUpdaterData uread;
    ASSERT_TRUE(uread.Parse(uxml.data(), uxml.size())) << uxml;
    EXPECT_EQ(uread.url_, launcher.url_);
    EXPECT_EQ(uread.crc_, launcher.crc_);
    EXPECT_EQ(uread.ver_, launcher.ver_);
    EXPECT_EQ(uread.size_, launcher.size_);
  }
}

// The published form, byte for byte: servers and scripts compare these.
TEST(Descriptors, WrittenForm) {
  updPackageData build;
  build.ver_ = 1;
  build.base_ = "http://h/VQ";
  // inc_ is still empty here, and the writer leaves the attribute out instead of writing inc="".
  EXPECT_EQ(GameBuildDescriptorXml(build), "<p>\n <d ver=\"1\" base=\"http://h/VQ\"/>\n</p>\n");
  build.inc_ = "http://h/i/VQ";
  EXPECT_EQ(GameBuildDescriptorXml(build),
            "<p>\n <d ver=\"1\" base=\"http://h/VQ\" inc=\"http://h/i/VQ\"/>\n</p>\n");

  updUpdaterData launcher;
  launcher.url_ = "http://h/l_0.1.0.exe";
  launcher.crc_ = 7;
  launcher.ver_ = "0.1.0";
  launcher.size_ = 12;
  // Attribute order, the one-blank indent and the final line end are all part of the form. A
  // change here also calls for a look at the "AsWrittenByGenerate" case, which repeats this layout
  // by hand.
  EXPECT_EQ(LauncherDescriptorXml(launcher),
            "<p>\n <u url=\"http://h/l_0.1.0.exe\" crc=\"7\" ver=\"0.1.0\" size=\"12\"/>\n</p>\n");
}
