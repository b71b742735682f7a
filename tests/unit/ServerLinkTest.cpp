// Which links from the server-info document may reach the browser or the
// game's command line.
#include "ServerInfo.h"

#include <gtest/gtest.h>

TEST(ServerLink, OnlyPlainAbsoluteWebAddressesPass) {
  const std::string longest = "https://s.example/" + std::string(kMaxLinkLength - 18, 'a');
  ASSERT_EQ(longest.size(), kMaxLinkLength);
  const struct {
    std::string link;
    bool safe;
  } cases[] = {
      {"https://survey.example/q?id=7&lang=en#top", true},
      {"http://survey.example:8080/", true},
      {"HTTPS://Survey.Example/x", true},
      {longest, true},
      {longest + "a", false},
      {"", false},
      {"https://", false},
      {"https:///path", false},
      {"//survey.example/x", false},
      {"/relative/path", false},
      {"ftp://survey.example/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"httpsx://survey.example/", false},
      {" https://survey.example/", false},
      {"https://survey.example/a b", false},
      {"https://survey.example/a\tb", false},
      {"https://survey.example/a\nb", false},
      {"https://survey.example/\x7f", false},
      {"https://survey.example/\"-steam", false},
      {"https://survey.example/'x'", false},
      {"https://survey.example/a\\\"", false},
      {"https://survey.example/\xc3\xa9", true},  // UTF-8 is left to the browser
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeLink(c.link), c.safe) << c.link;
}

TEST(ServerLink, ADocumentWithAnOverlongSurveyKeepsItsOtherParts) {
  const std::string tooLong = "https://s.example/" + std::string(kMaxLinkLength, 'l');
  const std::string xml = "<info><ServerInfo status=\"ONLINE\"/><SurveyOut link=\"" + tooLong +
                          "\"/><news><a name=\"n\"/></news></info>";
  ServerInfoDocument doc;
  ASSERT_TRUE(ParseServerInfo(xml.data(), xml.size(), &doc));
  EXPECT_TRUE(doc.hasSurveyOut);
  EXPECT_EQ(doc.surveyOutLink, "");
  EXPECT_EQ(doc.status, "ONLINE");
  ASSERT_EQ(doc.news.size(), 1u);
  EXPECT_EQ(doc.news[0].name, "n");
}
