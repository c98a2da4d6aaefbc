// Tovrel Data Recovery.
#include <QMetaObject>

#include "app/core/AppDelegate.h"
#include "app/core/TovrelApplication.h"
#include "app/home/FirstWindows.h"

int main(int argc, char** argv) {
  tovrel::TovrelApplication app(argc, argv);
  tovrel::AppDelegate delegate;
  delegate.setWindowFactories(tovrel::MakeFirstWindowFactories());
  QMetaObject::invokeMethod(&delegate, &tovrel::AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
  return app.exec();
}
