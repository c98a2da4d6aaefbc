// Tovrel Data Recovery.
#include <QMetaObject>

#include "app/core/AppLog.h"
#include "app/core/Configuration.h"
#include "app/home/FirstWindows.h"
#include "app/results/NSScanFileView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/TovrelApplication.h"
#include "engine/disk/NSKextManager.h"
#include "platform/desktop/QtPlugins.h"
#include "platform/system/Descriptors.h"

int main(int argc, char** argv) {
  // What the program was started with stays its own: a child gets only what it is handed.
  tovrel::sys::MarkInheritedCloseOnExec();
  // Qt's plug-ins from the program's own folder, where only the image decoders its own
  // pictures need are: Qt would otherwise load every decoder there is to read an icon.
  const bool ownPlugins = tovrel::sys::UseQtPluginFolder(tovrel::sys::OwnQtPluginFolder());
  tovrel::TovrelApplication app(argc, argv);
  if (!ownPlugins) tovrel::AppLog(QStringLiteral("【日志】own Qt plug-in folder missing: every image decoder may load"));
  // The block-reader manager keeps its settings (KextScan, AuthorizationKext) with the others.
  tovrel::SetKextUserDefaults(tovrel::Configuration::shareInstance()->KextDefaults());
  // The block-reader helper (the kernel extension's stand-in) ends with the program.
  tovrel::TovrelApplication::setUnloadKext([] { tovrel::NSKextManager::shareInstance().UnLoadKext(); });
  // The home window's fourth page: the scan-result view.
  tovrel::SetScanResultPageFactory([](QWidget* parent, tovrel::ScanSessionFactory sessions) -> tovrel::ScanResultPage* {
    return new tovrel::NSScanFileView(parent, std::move(sessions));
  });
  tovrel::AppDelegate delegate;
  tovrel::AppDelegate::setShareInstance(&delegate);
  delegate.setWindowFactories(tovrel::MakeFirstWindowFactories());
  QMetaObject::invokeMethod(&delegate, &tovrel::AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
  return app.exec();
}
