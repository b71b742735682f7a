// A server-info document keeps its other parts when one of its links is
// refused.
#include "HttpUrl.h"
#include "ServerInfo.h"

#include <gtest/gtest.h>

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
