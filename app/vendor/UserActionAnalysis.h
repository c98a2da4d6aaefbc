#pragma once
// Statistics client (stand-in until the vendor services are built): stores the values
// sent with every request and sends nothing, so every notice answers NO and is tried
// again at the next start.
#include <QString>

#include <cstdint>
#include <mutex>

namespace tovrel {

class UserActionAnalysis {
 public:
  static UserActionAnalysis* shareInstance();

  void SetDomainName(const QString& host);
  void SetOS(const QString& os);
  void SetAppId(int64_t appId);
  void SetVersion(const QString& version);
  void SetChannelCode(const QString& channel);
  void SetMachineCode(const QString& machineCode);

  // Install (1) or daily-activity (3) report; YES only when a server confirmed it.
  bool ProductAction(int type, bool wait);
  // Crash report text; YES once handed over.
  bool ErrorAction(const QString& report, bool wait);
  // Sends the collected event log; NO when it is empty.
  bool EventAction(bool wait);

 private:
  std::mutex m_mutex;
  QString m_domain, m_os, m_version, m_channel, m_machineCode;
  int64_t m_appId = 0;
};

}  // namespace tovrel
