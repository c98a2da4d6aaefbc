/*
 * Picks a preview window by file extension and swaps it in for the one open. PreviewEvent closes
 * first, makes the window through the factory table, keeps it in the slot of its kind and ties its
 * close request to ClosePreView, so every close takes the same path. The slots are guarded
 * pointers that turn null when a window is deleted elsewhere.
 */
#include "app/preview/PreviewWindows.h"

#include "app/core/MyExtensions.h"
#include "app/core/NSTools.h"
#include "app/preview/NSPreViewDocument.h"
#include "app/preview/NSPreViewImage.h"
#include "app/preview/NSPreViewWindow.h"
#include "app/preview/NSWindowPlaySound.h"
#include "app/preview/NSWindowPlayVideo.h"
#include "engine/deepscan/NSFilePreview.h"

namespace tovrel {

PreviewKind PreviewKindOf(const QString& fileName) {
  const std::string ext = NSString::Suffix(fileName).toStdString();
  const auto& formats = NSFilePreviewFormat::shareInstance();
  if (formats.isPreviewImage(ext)) return PreviewKind::Image;
  if (formats.isPreviewText(ext) || formats.isPreviewPackge(ext)) return PreviewKind::Document;
  if (formats.isPreviewAudio(ext)) return PreviewKind::Sound;
  if (formats.isPreviewVideo(ext)) return PreviewKind::Video;
  return PreviewKind::Other;
}

// Handed out by reference, so assigning to the result replaces the maker for that kind. The table
// is indexed by the enum's value: its order must follow PreviewKind.
PreviewWindows::Factory& PreviewWindows::WindowFactory(PreviewKind kind) {
  static std::array<Factory, 5> factories = {
      [] { return new NSPreViewImage; },
      [] { return new NSPreViewDocument; },
      [] { return new NSWindowPlaySound; },
      [] { return new NSWindowPlayVideo; },
      [] { return new NSPreViewWindow; },
  };
  return factories[size_t(kind)];
}

PreviewWindows::PreviewWindows(QObject* parent) : QObject(parent) {}

PreviewWindows::~PreviewWindows() { ClosePreView(); }

NSPreViewObject* PreviewWindows::Current() const {
  for (const auto& window : m_windows)
    if (window) return window;
  return nullptr;
}

void PreviewWindows::PreviewEvent(const NSFileDataPtr& file, const NSDiskModelPtr& disk) {
  ClosePreView();
  if (!file) return;
  const PreviewKind kind = PreviewKindOf(file->FileName());
  NSPreViewObject* window = WindowFactory(kind)();
  if (!window) return;
  m_windows[size_t(kind)] = window;
  connect(window, &NSPreViewObject::closeRequested, this, &PreviewWindows::ClosePreView);
  window->ShowFilePreview(file, disk);
  emit previewOpened(window);
}

void PreviewWindows::ClosePreView() {
  for (auto& window : m_windows) {
    if (!window) continue;
    NSPreViewObject* w = window;
    // Emptied before the teardown, so a nested call finds no window here to close twice.
    window = nullptr;
    w->StopTemporaryCopy();
    w->Clear();
    w->CloseByOwner();
    // Deferred because this may be running inside the window's own closeRequested signal.
    w->deleteLater();
  }
  // After the loop, once the copies have been told to stop; runs even when no window was open.
  NSTools::shareInstance()->DeletePreviewCachePath();
}

void PreviewWindows::UpdateLanguage() {
  for (const auto& window : m_windows)
    if (window) window->UpdateLanguage();
}

}  // namespace tovrel
