/*
 * Turns a server-info XML document into a ServerInfoDocument and merges it into state that several
 * threads share. ApplyDocument parses first and calls Apply only on success, so an unreadable
 * document changes nothing. Apply publishes news and status straight away, then settles the survey
 * links once per object by way of the survey file. The getters return copies made under m_, so no
 * caller holds a reference into data another thread may replace.
 */
#include "ServerInfo.h"

#include "HttpUrl.h"
#include "r3d.h"

#include <pugixml.hpp>

#include <strings.h>

namespace {

// The survey file holds two links and their line feeds; anything larger
// was not written by the launcher and counts as no file.
constexpr size_t kMaxSurveyFileSize = 2 * (kMaxLinkLength + 1);

// The news element's children, whatever their names, in document order.
std::vector<NewsItem> ParseNews(const pugi::xml_node& news) {
  std::vector<NewsItem> items;
  for (pugi::xml_node item = news.first_child(); item; item = item.next_sibling()) {
    // Comments and text between the items are nodes too; only elements become news.
    if (item.type() != pugi::node_element) continue;
    NewsItem n;
    n.name = item.attribute("name").as_string();
    n.date = item.attribute("date").as_string();
    n.url = item.attribute("url").as_string();
    if (!n.url.empty() && !IsSafeLink(n.url)) {
      r3dLogWrite("ServerInfo: news link refused (%zu characters)\n", n.url.size());
      // Only the link is dropped: the item keeps its headline and date.
      n.url.clear();
    }
    items.push_back(std::move(n));
  }
  return items;
}

// The "link" attribute of `element`, "" (logged) when it is no safe link.
std::string SurveyLink(const pugi::xml_node& element, const char* what) {
  std::string link = element.attribute("link").as_string();
  if (!link.empty() && !IsSafeLink(link)) {
    r3dLogWrite("ServerInfo: %s link refused (%zu characters)\n", what, link.size());
    link.clear();
  }
  return link;
}

}  // namespace

bool ParseServerInfo(const void* data, size_t size, ServerInfoDocument* out) {
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size)) return false;
  const pugi::xml_node info = doc.child("info");
  if (!info) return false;

  // Filled apart from *out, which therefore stays untouched on each false return above.
  ServerInfoDocument d;
  // Without a "news" element the node is null and the list comes out empty, which Apply then takes
  // over as "no news".
  d.news = ParseNews(info.child("news"));
  if (const pugi::xml_node status = info.child("ServerInfo")) {
    d.hasStatus = true;
    d.status = status.attribute("status").as_string();
  }
  if (const pugi::xml_node in = info.child("SurveyIn")) {
    d.hasSurveyIn = true;
    d.surveyInLink = SurveyLink(in, "in-survey");
  }
  if (const pugi::xml_node outSurvey = info.child("SurveyOut")) {
    d.hasSurveyOut = true;
    d.surveyOutLink = SurveyLink(outSurvey, "out-survey");
  }
  *out = std::move(d);
  return true;
}

void ServerInfo::SetState(EState s) {
  // Stored before the count goes up, so a thread released by WaitForFetches already sees the state
  // of that fetch.
  state_.store(s);
  {
    std::lock_guard<std::mutex> guard(m_);
    ++fetches_;
  }
  fetched_.notify_all();
}

int ServerInfo::Fetches() const {
  std::lock_guard<std::mutex> guard(m_);
  return fetches_;
}

bool ServerInfo::WaitForFetches(int count, int ms) const {
  std::unique_lock<std::mutex> lock(m_);
  // The count runs over the object's whole life: to wait for the next fetch, pass Fetches() + 1. A
  // count already reached returns true without waiting.
  return fetched_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return fetches_ >= count; });
}

void ServerInfo::Apply(const ServerInfoDocument& doc) {
  {
    std::lock_guard<std::mutex> guard(m_);
    news_ = doc.news;
    if (doc.hasStatus) status_ = doc.status;
  }
  std::lock_guard<std::mutex> check(surveyCheck_);
  // The first document settles the links even if it has no survey elements. A second caller waits
  // on surveyCheck_ until the first is done, then leaves here.
  if (surveyChecked_) return;
  // Checked first and published after: no reader sees a link the file check
  // would have cleared.
  std::string in = doc.hasSurveyIn ? doc.surveyInLink : "";
  std::string out = doc.hasSurveyOut ? doc.surveyOutLink : "";
  UpdateSurveyInfo(&in, &out);
  std::lock_guard<std::mutex> guard(m_);
  surveyInLink_ = std::move(in);
  surveyOutLink_ = std::move(out);
  surveyChecked_ = true;
}

bool ServerInfo::ApplyDocument(const void* data, size_t size) {
  ServerInfoDocument doc;
  if (!ParseServerInfo(data, size, &doc)) {
    r3dLogWrite("ServerInfo: the document is no server information\n");
    return false;
  }
  Apply(doc);
  return true;
}

void ServerInfo::UpdateSurveyInfo(std::string* inLink, std::string* outLink) {
  // Whole lines: a link is compared with all of what was remembered. A
  // survey file that cannot be read (anything but a regular file included)
  // counts as empty.
  std::string seenIn, seenOut;
  std::string text;
  if (r3dReadWholeFile(kSurveyFile, &text, kMaxSurveyFileSize)) {
    const size_t end1 = text.find('\n');
    // With "A\nB\n", end1 is 1 and end2 is 3, giving "A" and, from position 2 with length 3 - 1 -
    // 1 = 1, "B". A missing line feed takes the rest of the text.
    seenIn = text.substr(0, end1);
    if (end1 != std::string::npos) {
      const size_t end2 = text.find('\n', end1 + 1);
      seenOut = text.substr(end1 + 1, end2 == std::string::npos ? std::string::npos : end2 - end1 - 1);
    }
  }

  const std::string remembered = *inLink + "\n" + *outLink + "\n";
  // Written before the comparison below, which uses the values read earlier. A link that could not
  // be remembered would otherwise be offered again on every run.
  if (!r3dWriteFile(kSurveyFile, remembered.data(), remembered.size(), 0644, R3D_WRITE_FRESH)) {
    r3dLogWrite("ServerInfo: cannot write %s, no survey offered\n", kSurveyFile);
    inLink->clear();
    outLink->clear();
    return;
  }
  if (*inLink == seenIn) inLink->clear();
  if (*outLink == seenOut) outLink->clear();
}

std::string ServerInfo::Status() const {
  std::lock_guard<std::mutex> guard(m_);
  return status_;
}

void ServerInfo::SetStatus(const std::string& status) {
  std::lock_guard<std::mutex> guard(m_);
  status_ = status;
}

bool ServerInfo::IsOnline() const {
  std::lock_guard<std::mutex> guard(m_);
  return strcasecmp(status_.c_str(), "ONLINE") == 0;
}

std::vector<NewsItem> ServerInfo::News() const {
  std::lock_guard<std::mutex> guard(m_);
  return news_;
}

std::string ServerInfo::SurveyInLink() const {
  std::lock_guard<std::mutex> guard(m_);
  return surveyInLink_;
}

std::string ServerInfo::SurveyOutLink() const {
  std::lock_guard<std::mutex> guard(m_);
  return surveyOutLink_;
}

std::string ServerInfo::TakeSurveyInLink() {
  std::lock_guard<std::mutex> guard(m_);
  // An empty link does not set the flag, so asking before the document has arrived does not use up
  // the one offer. Test and set share one lock, so two callers cannot both get the link.
  if (surveyInOpened_ || surveyInLink_.empty()) return "";
  surveyInOpened_ = true;
  return surveyInLink_;
}
