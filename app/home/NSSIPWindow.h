#pragma once
// The disk-access guide: our own help document (a PDF among the resources) in a PDF view.
// Nothing in the program opens it yet. One window per process, built on first use.
#include <QWidget>

#include <cstdint>

class QPdfDocument;
class QPdfView;

namespace tovrel {

class NSSIPWindow {
 public:
  static NSSIPWindow* shareInstance();
  QWidget* window();
  void showWindow();

  // The document's resource name: "M1SIP_CN" on an Apple processor in simplified
  // Chinese (1), else "MacSIP_CN".
  static QString DocumentName(bool appleCpu, int64_t language);

  QPdfView* PDF() const { return m_pdf; }
  QPdfDocument* pdfDocumen() const { return m_pdfDocumen; }

 private:
  NSSIPWindow() = default;
  void windowDidLoad();

  QWidget* m_window = nullptr;
  QPdfView* m_pdf = nullptr;
  QPdfDocument* m_pdfDocumen = nullptr;
};

}  // namespace tovrel
