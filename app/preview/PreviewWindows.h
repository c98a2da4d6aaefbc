#pragma once
// One preview window at a time for the scan-result view: a found file opens the window
// of its kind (by the lower-cased extension of its name), any open preview is closed
// first, and closing a preview (its close button too) removes the preview cache.
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

#include "app/core/NSDiskModel.h"
#include "app/core/NSFileData.h"
#include "app/preview/NSPreViewObject.h"

namespace tovrel {

enum class PreviewKind { Image = 0, Document, Sound, Video, Other };

// Image, text or package (document), audio, video, else other: the first list of the
// preview formats that holds the name's lower-cased extension (the whole name when it
// has no dot).
PreviewKind PreviewKindOf(const QString& fileName);

class PreviewWindows : public QObject {
  Q_OBJECT
 public:
  explicit PreviewWindows(QObject* parent = nullptr);
  ~PreviewWindows() override;

  // Closes the open preview and opens the one for `file` on `disk`.
  void PreviewEvent(const NSFileDataPtr& file, const NSDiskModelPtr& disk);
  // Closes every open preview and removes the preview cache.
  void ClosePreView();
  // Re-titles the save buttons of open previews.
  void UpdateLanguage();

  // The open window of a kind, or null.
  NSPreViewObject* Window(PreviewKind kind) const { return m_windows[size_t(kind)]; }
  // The open window, whatever its kind, or null.
  NSPreViewObject* Current() const;

  // Makes the window for a kind; the sound and video windows register here.
  using Factory = std::function<NSPreViewObject*()>;
  static Factory& WindowFactory(PreviewKind kind);

 signals:
  void previewOpened(tovrel::NSPreViewObject* window);

 private:
  std::array<QPointer<NSPreViewObject>, 5> m_windows;
};

}  // namespace tovrel
