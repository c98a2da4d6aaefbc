#include "app/vendor/VendorAlert.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/kit/KitGui.h"

namespace tovrel {

namespace {

QMessageBox* MakeNotice(QWidget* parent, const QString& text, const QString& button) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle(gui::Tr(QStringLiteral("提示")));
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->addButton(button, QMessageBox::AcceptRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  gui::PlaceOverOwner(box);
  return box;
}

}  // namespace

QMessageBox* ShowVendorSheet(QWidget* window, const QString& text, std::function<void()> dismissed) {
  QMessageBox* box = MakeNotice(window, text, gui::Tr(QStringLiteral("确定")));
  box->setWindowModality(Qt::WindowModal);
  if (dismissed) QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) { dismissed(); });
  box->open();
  return box;
}

void ShowVendorAlert(const QString& text, const QString& button) {
  QMessageBox* box = MakeNotice(nullptr, text, button);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
}

}  // namespace tovrel
