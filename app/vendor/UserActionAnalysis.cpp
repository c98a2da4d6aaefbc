#include "app/vendor/UserActionAnalysis.h"

namespace tovrel {

UserActionAnalysis* UserActionAnalysis::shareInstance() {
  static UserActionAnalysis* instance = new UserActionAnalysis();
  return instance;
}

void UserActionAnalysis::SetDomainName(const QString& host) { std::lock_guard l(m_mutex); m_domain = host; }
void UserActionAnalysis::SetOS(const QString& os) { std::lock_guard l(m_mutex); m_os = os; }
void UserActionAnalysis::SetAppId(int64_t appId) { std::lock_guard l(m_mutex); m_appId = appId; }
void UserActionAnalysis::SetVersion(const QString& version) { std::lock_guard l(m_mutex); m_version = version; }
void UserActionAnalysis::SetChannelCode(const QString& channel) { std::lock_guard l(m_mutex); m_channel = channel; }
void UserActionAnalysis::SetMachineCode(const QString& code) { std::lock_guard l(m_mutex); m_machineCode = code; }

bool UserActionAnalysis::ProductAction(int, bool) { return false; }
bool UserActionAnalysis::ErrorAction(const QString&, bool) { return true; }
bool UserActionAnalysis::EventAction(bool) { return false; }

}  // namespace tovrel
