#pragma once
// The disk-access window: how the block-reader helper gets the right to read a protected
// disk, with a picture per language, a title, four numbered lines, a button to our help
// page on the helper and a red button to the page on other ways to disk access (each
// hidden when its page setting is empty). It neither starts the helper nor watches it;
// the wizard tries again at the next Next. One window per process; its texts are set
// once, when the window is built.
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>

#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

class PageImageView;

class NSKextWindow {
 public:
  static NSKextWindow* shareInstance();
  bool isWindowLoaded() const { return m_window != nullptr; }
  QWidget* window();
  void showWindow();

  // Sets picture and texts for the current language; nothing while not loaded.
  void UpdateLanguage();
  void OpenSetBtEvent();
  void OtheBtOtheBt();

  // The picture's name for a language number.
  static QString ImageName(int64_t language);

  NSViewColor* ContentView() const { return m_contentView; }
  NSLabel* TextTitle() const { return m_textTitle; }
  PageImageView* InstructionsImage() const { return m_instructionsImage; }
  NSLabel* TextInstructions(int n) const { return m_instructions[n - 1]; }  // 1..4
  QPushButton* OpenSetBt() const { return m_openSetBt; }
  QPushButton* OtheBt() const { return m_otheBt; }

 private:
  NSKextWindow() = default;
  void windowDidLoad();

  QWidget* m_window = nullptr;
  NSViewColor* m_contentView = nullptr;
  NSLabel* m_textTitle = nullptr;
  PageImageView* m_instructionsImage = nullptr;
  std::array<NSLabel*, 4> m_instructions{};
  QPushButton* m_openSetBt = nullptr;
  QPushButton* m_otheBt = nullptr;
};

}  // namespace tovrel
