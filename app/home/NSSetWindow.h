#pragma once
// The advanced-settings window: one tab ("扫描设定") with six check boxes, one per scan
// setting, a restore-defaults button and OK. A click on a box writes its setting at once;
// there is no cancel. One window per process, built on first use.
#include <QPushButton>
#include <QWidget>

#include <array>

#include "app/kit/NSViewColor.h"

namespace tovrel {

class NSSetWindow {
 public:
  // The six boxes, top to bottom.
  enum Box { ScanNoDelete, ScanOtherType, ShowThumbnail, KextScan, ScanSaveRecord, XPCScan, kBoxCount };

  static NSSetWindow* shareInstance();
  // Whether the window has been built (shown at least once).
  static bool isWindowLoaded();

  // The window, built on first call (windowDidLoad).
  QWidget* window();
  void showWindow();
  void close();

  void UpdateLanguage();
  // The window manager places the title-bar buttons on Linux: nothing to do.
  void UpdateWindowsBt() {}

  // Actions.
  void ScanNoDeleteBtEvent() { BoxEvent(ScanNoDelete); }
  void ScanOtherTypeBtEvent() { BoxEvent(ScanOtherType); }
  void ShowThumbnailBtEvent() { BoxEvent(ShowThumbnail); }
  void KextScanBtEvent() { BoxEvent(KextScan); }
  void ScanSaveRecordBtEvent() { BoxEvent(ScanSaveRecord); }
  void XPCScanBtEvent() { BoxEvent(XPCScan); }
  void DefaultBtEvent();
  void OKBtEvent() { close(); }

  // Outlets.
  NSViewColor* SwitchView() const { return m_switchView; }
  QPushButton* ScanTypeBt() const { return m_scanTypeBt; }
  NSViewColor* ContentView() const { return m_contentView; }
  QPushButton* box(Box b) const { return m_boxes[b]; }
  QPushButton* ScanNoDeleteBt() const { return m_boxes[ScanNoDelete]; }
  QPushButton* XPCScanBt() const { return m_boxes[XPCScan]; }
  QPushButton* DefaultBt() const { return m_defaultBt; }
  QPushButton* OKBt() const { return m_okBt; }

  // The setting a box shows and writes.
  static bool Setting(Box b);
  static void setSetting(Box b, bool value);

 private:
  NSSetWindow() = default;
  void windowDidLoad();
  void BoxEvent(Box b);
  void ShowState(Box b);

  QWidget* m_window = nullptr;
  NSViewColor* m_switchView = nullptr;
  QPushButton* m_scanTypeBt = nullptr;
  NSViewColor* m_contentView = nullptr;
  std::array<QPushButton*, kBoxCount> m_boxes{};
  QPushButton* m_defaultBt = nullptr;
  QPushButton* m_okBt = nullptr;
};

}  // namespace tovrel
