// What the launcher knows about the game servers: the state of the last
// server-info fetch, the servers' status text, the news and the survey
// links, and the thread that fetches them. Written by that thread, read by
// the window each frame and by the updater's last wait; the values are
// handed over under a short lock, never held during a transfer.
//
// The server-info document:
//   <info>
//     <news><anyname name="..." date="..." url="..."/>...</news>
//     <ServerInfo status="ONLINE"/>
//     <SurveyIn link="..."/> <SurveyOut link="..."/>
//   </info>
// Links from it are opened in the browser or handed to the game on its
// command line, so only absolute http(s) URLs without control characters,
// blanks or quotes are kept (IsSafeLink); any other is dropped with a log
// line.
#pragma once

#include "r3dPlatform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct NewsItem {
  std::string name;  // the headline
  std::string url;   // opened when the item is clicked, "" = none
  std::string date;  // shown beside the headline
  bool operator==(const NewsItem&) const = default;
};

// What one server-info document says, before it is applied.
struct ServerInfoDocument {
  std::vector<NewsItem> news;
  bool hasStatus = false;  // a "ServerInfo" element was there
  std::string status;
  bool hasSurveyIn = false;
  std::string surveyInLink;
  bool hasSurveyOut = false;
  std::string surveyOutLink;
};

// Reads a server-info document (any encoding the XML parser detects). False
// when it is no well-formed XML or has no root "info".
bool ParseServerInfo(const void* data, size_t size, ServerInfoDocument* out);

class ServerInfo {
 public:
  enum EState { STATE_None = 0, STATE_Failed = 1, STATE_Fetched = 2 };

  // The file in the install folder (the working directory) that remembers
  // the survey links already offered: the in-link, a line feed, the
  // out-link, a line feed.
  static constexpr const char* kSurveyFile = "survey.info";

  EState State() const { return state_.load(); }
  // Records the outcome of one fetch and wakes WaitForFetches.
  void SetState(EState s);
  // Fetches finished so far (failed ones too).
  int Fetches() const;
  // Waits until `count` fetches have finished or `ms` passes; true when
  // they have.
  bool WaitForFetches(int count, int ms) const;

  // Takes a parsed document: the news are replaced, the status only when
  // the document has one, and the survey links are taken from the first
  // document only, then checked against kSurveyFile (UpdateSurveyInfo).
  void Apply(const ServerInfoDocument& doc);
  // ParseServerInfo and Apply; false (nothing changed) when the document
  // cannot be read.
  bool ApplyDocument(const void* data, size_t size);

  // The servers' status as last received ("ONLINE", "OFFLINE" or any other
  // text), "" before the first document that had one.
  std::string Status() const;
  void SetStatus(const std::string& status);
  // True when the status says "ONLINE", in any case.
  bool IsOnline() const;
  std::vector<NewsItem> News() const;

  // The survey links still to be offered, "" when none.
  std::string SurveyInLink() const;
  std::string SurveyOutLink() const;
  // The in-survey link the first time it is asked for in this run (the
  // main screen then opens it), "" every later time or when there is none.
  std::string TakeSurveyInLink();

  // The fetch thread (one at a time).
  bool StartThread(std::function<void()> body) { return thread_.Start(std::move(body)); }
  bool IsStarted() const { return thread_.IsStarted(); }
  bool HasEnded() const { return thread_.HasEnded(); }
  void JoinUntil(std::chrono::steady_clock::time_point deadline) { thread_.JoinUntil(deadline); }

 private:
  // Compares the survey links with those kSurveyFile remembers, then
  // remembers the new ones: a link offered in an earlier run is cleared.
  // When the file cannot be written neither link is offered. Never called
  // with m_ held: the window takes m_ every frame, and a slow disk must not
  // stop a frame.
  static void UpdateSurveyInfo(std::string* inLink, std::string* outLink);

  // Held around the survey check (the file access included); taken before
  // m_, never while m_ is held.
  std::mutex surveyCheck_;
  bool surveyChecked_ = false;  // the links were taken from a document

  mutable std::mutex m_;  // guards the values below
  mutable std::condition_variable fetched_;
  int fetches_ = 0;
  std::atomic<EState> state_{STATE_None};
  std::string status_;
  std::vector<NewsItem> news_;
  std::string surveyInLink_;
  std::string surveyOutLink_;
  bool surveyInOpened_ = false;  // the in-survey was handed out
  r3dThread thread_;
};
