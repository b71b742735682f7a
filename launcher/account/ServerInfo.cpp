#include "ServerInfo.h"

#include <strings.h>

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

std::string ServerInfo::SurveyInLink() const {
  std::lock_guard<std::mutex> guard(m_);
  return surveyInLink_;
}

std::string ServerInfo::SurveyOutLink() const {
  std::lock_guard<std::mutex> guard(m_);
  return surveyOutLink_;
}
