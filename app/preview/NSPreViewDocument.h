#pragma once
// The document preview window: the plain text of a text-kind file or the listing of an
// archive, from the thumbnail pass's text when there is one, else from the engine.
#include <QPlainTextEdit>

#include "app/preview/NSPreViewObject.h"

namespace tovrel {

class NSPreViewDocument : public NSPreViewObject {
  Q_OBJECT
 public:
  NSPreViewDocument();
  void ShowFilePreview(const NSFileDataPtr& file, const NSDiskModelPtr& disk) override;
  // The result step; an empty text shows "FileIsNoExists".
  void ShowText(const QString& text);

  QPlainTextEdit* DocumentText() const { return m_documentText; }
  // True once a request went to the engine (not for a stored text).
  bool Requested() const { return m_requested; }

 signals:
  void previewShown();

 protected:
  void LayoutContent() override;

 private:
  QPlainTextEdit* m_documentText;
  bool m_requested = false;
};

}  // namespace tovrel
