// Runs one NSTools operation in a process of its own, for tests that need another
// user, an ended process or redirected streams.
//   core_child sudo-check                      prints YES or NO
//   core_child load                            NSTools::Load, then prints the facts
//   core_child exit HOME                       makes HOME/.Preview with a file, then Exit
//   core_child rootrun LAUNCHER [ARGS...]      RootRun; exit 7 when it returns
//   core_child titleroot LAUNCHER ANSWER      TitleRoot answered ANSWER; exit 7 when it returns
//   core_child settings HOME                   the shared Configuration and NSLanguage
#include "app/core/Configuration.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

using tovrel::NSTools;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  NSTools* tools = NSTools::shareInstance();
  const std::string command = argv[1];
  if (command == "sudo-check") {
    std::printf("%s\n", tools->isSudoRun() ? "YES" : "NO");
    return 0;
  }
  if (command == "load") {
    tools->Load();
    std::printf("LOGFILE %s\n", tools->CurrentLogFile().toUtf8().constData());
    std::printf("CPU %s\n", tools->CpuModel().toUtf8().constData());
    std::printf("SIP %d\n", tools->nSipState());
    return 0;
  }
  if (command == "exit" && argc >= 3) {
    tools->setHomePathForTesting(QString::fromLocal8Bit(argv[2]));
    const QString cache = tools->MakePreviewCachePath();
    if (cache.isEmpty()) return 4;
    std::ofstream((cache + "/copy.jpg").toStdString()) << "preview";
    tools->Exit();
  }
  if (command == "rootrun" && argc >= 3) {
    tools->setLauncherPath(QString::fromLocal8Bit(argv[2]));
    QStringList arguments;
    for (int i = 3; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    tools->RootRun(arguments);
    return 7;
  }
  if (command == "titleroot" && argc >= 4) {
    tools->setLauncherPath(QString::fromLocal8Bit(argv[2]));
    const int answer = std::atoi(argv[3]);
    tools->TitleRoot([answer](const NSTools::RootQuestion& question) {
      std::printf("%s|%s|%s\n", question.text.toUtf8().constData(), question.restart.toUtf8().constData(),
                  question.cancel.toUtf8().constData());
      std::fflush(stdout);
      return answer;
    });
    return 7;
  }
  if (command == "settings" && argc >= 3) {
    tools->setHomePathForTesting(QString::fromLocal8Bit(argv[2]));
    // Log lines of creation go to standard error so the answers stay apart.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(2, 1);
    tovrel::Configuration* config = tovrel::Configuration::shareInstance();
    tovrel::NSLanguage* language = tovrel::NSLanguage::shareInstance();
    std::fflush(stdout);
    dup2(saved, 1);
    std::printf("International %d\n", config->International());
    std::printf("Partner %s\n", config->Partner().toUtf8().constData());
    std::printf("MachineCode %s\n", config->MachineCode().toUtf8().constData());
    std::printf("AppVersion %s\n", config->AppVersion().toUtf8().constData());
    std::printf("Language %lld\n", static_cast<long long>(language->Language()));
    std::printf("Settings %s\n", tovrel::LanguageText("高级设置").toUtf8().constData());
    return 0;
  }
  return 2;
}
