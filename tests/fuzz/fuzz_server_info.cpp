// The server-info document over arbitrary downloaded bytes: it never
// crashes, and every link it lets through is one the launcher may hand to
// the browser or the game.
#include "ServerInfo.h"

#include "HttpUrl.h"
#include "r3d.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServerInfoDocument doc;
  if (!ParseServerInfo(data, size, &doc)) return 0;
  for (const NewsItem& item : doc.news) r3d_assert(item.url.empty() || IsSafeLink(item.url));
  r3d_assert(doc.surveyInLink.empty() || IsSafeLink(doc.surveyInLink));
  r3d_assert(doc.surveyOutLink.empty() || IsSafeLink(doc.surveyOutLink));
  r3d_assert(doc.hasSurveyIn || doc.surveyInLink.empty());
  r3d_assert(doc.hasSurveyOut || doc.surveyOutLink.empty());
  r3d_assert(doc.hasStatus || doc.status.empty());
  return 0;
}
