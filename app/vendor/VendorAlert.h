#pragma once
// The vendor windows' one-button notices. The text is shown as plain text, since it may
// come from a server.
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tovrel {

// A sheet on `window` (window-modal, returns at once) titled "提示" with the button "确定";
// `dismissed` runs on the GUI thread when the user closes it.
QMessageBox* ShowVendorSheet(QWidget* window, const QString& text, std::function<void()> dismissed = {});
// An application-modal notice with the button `button`; returns when it is dismissed.
void ShowVendorAlert(const QString& text, const QString& button);

}  // namespace tovrel
