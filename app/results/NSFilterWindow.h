#pragma once
// The filter dialog: two groups of nine options (modification time, file size), one
// highlighted per group. Options change only the dialog's codes; OK hands both codes
// to the handler and closes, reset hands (0, 0) and closes, closing the window hands
// nothing. One instance per process; GUI thread only.
#include <QPushButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>

#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

namespace tovrel {

class NSFilterWindow : public QWidget {
  Q_OBJECT
 public:
  // Size code of "> 5GB": the model's bucket of files above 5,000,000,000 bytes.
  static constexpr int64_t kSizeOver5GB = 9;
  static constexpr int kOptions = 9;
  static constexpr const char* kChosenColor = "cfe7fc";
  static constexpr const char* kPlainColor = "f5f7f9";

  static NSFilterWindow* shareInstance();
  // The instance if it was made, else nullptr.
  static NSFilterWindow* existingInstance();

  int64_t eFilterSize() const { return m_eFilterSize; }
  void setEFilterSize(int64_t code) { m_eFilterSize = code; }
  int64_t eFilterTime() const { return m_eFilterTime; }
  void setEFilterTime(int64_t code) { m_eFilterTime = code; }
  // (size code, time code).
  void setHandler(std::function<void(int64_t, int64_t)> handler) { m_handler = std::move(handler); }

  // Texts, size and positions for the interface language and direction.
  void UpdateLanguage();
  void showWindow();
  // Repaints both groups from the two codes.
  void DefaultFilter(int64_t sizeCode, int64_t timeCode);
  void SetNoSelectTime();
  void SetNoSelectSize();
  void OKFilterBtEvent();
  void RetFilterBtEvent();

  // Options in grid order: time codes 0..8; sizes 0, 2..8, then "> 5GB".
  QPushButton* TimeOption(int index) const { return m_time[index]; }
  QPushButton* SizeOption(int index) const { return m_size[index]; }
  static int64_t TimeCodeAt(int index) { return index; }
  static int64_t SizeCodeAt(int index) { return index == 0 ? 0 : index == 8 ? kSizeOver5GB : index + 1; }
  // Whether an option is painted as the chosen one.
  static bool isChosen(const QPushButton* option);
  QPushButton* OKFilterBt() const { return m_okBt; }
  QPushButton* RetFilterBt() const { return m_resetBt; }
  NSViewColor* ContentView() const { return m_contentView; }
  QLabel* FilterTimeTitle() const { return m_timeTitle; }
  QLabel* FilterSizeTitle() const { return m_sizeTitle; }

 private:
  NSFilterWindow();
  void LoadSelectButtons(bool time);
  static void Paint(QPushButton* option, const char* hex);

  int64_t m_eFilterSize = 0;
  int64_t m_eFilterTime = 0;
  std::function<void(int64_t, int64_t)> m_handler;
  NSViewColor* m_contentView = nullptr;
  NSLabel* m_timeTitle = nullptr;
  NSLabel* m_sizeTitle = nullptr;
  std::array<QPushButton*, kOptions> m_time{};
  std::array<QPushButton*, kOptions> m_size{};
  QPushButton* m_okBt = nullptr;
  QPushButton* m_resetBt = nullptr;
};

}  // namespace tovrel
