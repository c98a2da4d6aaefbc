/*
 * Shows a help PDF in a window that is built on the first call to window() and then kept for
 * reuse. Building it also picks the document by processor and language and reads it into memory.
 * That choice is made once: a later change of language leaves the loaded document as it is.
 */
#include "app/home/NSSIPWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

#include "app/core/AppLog.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"

namespace tovrel {

namespace {
// Our help documents are a few pages; anything larger is not ours.
constexpr qint64 kMaxDocumentBytes = 32 << 20;
}  // namespace

NSSIPWindow* NSSIPWindow::shareInstance() {
  static NSSIPWindow* instance = new NSSIPWindow();
  return instance;
}

QString NSSIPWindow::DocumentName(bool appleCpu, int64_t language) {
  return appleCpu && language == 1 ? QStringLiteral("M1SIP_CN") : QStringLiteral("MacSIP_CN");
}

QWidget* NSSIPWindow::window() {
  if (!m_window) windowDidLoad();
  return m_window;
}

void NSSIPWindow::showWindow() {
  QWidget* w = window();
  w->show();
  w->raise();
  w->activateWindow();
}

void NSSIPWindow::windowDidLoad() {
  m_window = new QWidget();
  m_window->setObjectName(QStringLiteral("NSSIPWindow"));
  // Closing only hides the window, so m_window stays valid for the next showWindow().
  m_window->setAttribute(Qt::WA_DeleteOnClose, false);
  m_window->setAttribute(Qt::WA_QuitOnClose, false);
  m_window->resize(720, 820);
  m_window->setWindowTitle(QApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(m_window);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pdf = new QPdfView(m_window);
  m_pdf->setObjectName(QStringLiteral("PDF"));
  m_pdf->setPageMode(QPdfView::PageMode::MultiPage);
  m_pdf->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  layout->addWidget(m_pdf);
  QPalette palette = m_pdf->palette();
  palette.setColor(QPalette::Dark, Qt::white);
  palette.setColor(QPalette::Window, Qt::white);
  m_pdf->setPalette(palette);

  // The whole file is read into memory; a missing document leaves the view empty.
  const QString name = DocumentName(NSTools::shareInstance()->AppleCPU(), NSLanguage::shareInstance()->Language());
  QFile file(ResourcesDirectory() + QLatin1Char('/') + name + QStringLiteral(".pdf"));
  // Returning here leaves m_pdfDocumen null. The limit is 33,554,432 bytes, and a file of exactly
  // that size still loads.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDocumentBytes) return;
  // The document reads from this device without owning it, so the buffer has to live on after this
  // method; the window is the parent of both.
  auto* buffer = new QBuffer(m_window);
  buffer->setData(file.readAll());
  buffer->open(QIODevice::ReadOnly);
  m_pdfDocumen = new QPdfDocument(m_window);
  m_pdfDocumen->load(buffer);
  m_pdf->setDocument(m_pdfDocumen);
}

}  // namespace tovrel
