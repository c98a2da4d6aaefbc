#pragma once
// The fixture of the preview windows' tests: a home of its own (its preview cache), a
// folder for the files made, and the preview windows, closed after each test.
#include <QLabel>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>

#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "app/preview/PreviewWindows.h"
#include "app/preview/tests/carved_file.h"

namespace tovrel::test {

// Interface languages the texts are checked in (NSLanguage's numbers).
inline constexpr int64_t kEnglish = 0, kJapanese = 3, kGerman = 5;

// Sets the interface language for a scope, and back.
class InterfaceLanguage {
 public:
  explicit InterfaceLanguage(int64_t number) : m_was(NSLanguage::shareInstance()->Language()) {
    NSLanguage::shareInstance()->setLanguage(number);
  }
  ~InterfaceLanguage() { NSLanguage::shareInstance()->setLanguage(m_was); }
  InterfaceLanguage(const InterfaceLanguage&) = delete;
  InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

 private:
  int64_t m_was;
};

class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid() && m_dir.isValid());
    NSTools::shareInstance()->setHomePathForTesting(m_home.path());
  }
  void TearDown() override {
    m_windows.ClosePreView();
    NSTools::shareInstance()->setHomePathForTesting(QString());
  }
  // The made file as a carved record of a one-file image, found under `name`.
  static NSFileDataPtr Found(const QString& path, const QString& name) { return CarvedWhole(path, name); }
  // The window `file` opens, once it shows its player or its failure; null when it shows
  // neither within a minute (the sound window waits 30 s at most for a player that
  // neither loads nor fails).
  NSPreViewObject* Open(const NSFileDataPtr& file) {
    m_windows.PreviewEvent(file, nullptr);
    NSPreViewObject* w = m_windows.Current();
    if (!w) return nullptr;
    QSignalSpy spy(w, SIGNAL(previewShown()));
    return spy.wait(60000) ? w : nullptr;
  }
  // The failure line the window shows once it has given up on the file; empty while it
  // has not (the player still shown). Quick Look shows it as its file card's last line.
  static QString FailureShown(NSPreViewObject* w) {
    if (auto* video = qobject_cast<NSWindowPlayVideo*>(w))
      return (!video->PlayVideo() || video->PlayVideo()->isHidden()) && video->LoadingText()->isVisible()
                 ? video->LoadingText()->text()
                 : QString();
    if (auto* sound = qobject_cast<NSWindowPlaySound*>(w))
      return !sound->PlayView() && sound->LoadingText()->isVisible() ? sound->LoadingText()->text() : QString();
    if (auto* quickLook = qobject_cast<NSPreViewWindow*>(w)) {
      NSPreView* view = quickLook->QuickLookView();
      return view->shown() == NSPreView::Shown::Card ? view->CardView()->text().section(QLatin1Char('\n'), -1)
                                                      : QString();
    }
    return {};
  }
  QTemporaryDir m_home, m_dir;
  PreviewWindows m_windows;
};

}  // namespace tovrel::test
