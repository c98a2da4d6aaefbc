#pragma once
// What the small vendor windows share: the window and its white content panel, and the
// way they open a web address.
#include <QUrl>
#include <QWidget>

#include <functional>

namespace tovrel {

class NSViewColor;

// A fixed-size top-level window of `width` × `height` with the background #EEF3F7 and a
// white content panel (corner radius 5, a soft black shadow at alpha 0.1) inset by 10.
QWidget* MakeVendorWindow(int width, int height, NSViewColor** contentView);

// Opens a web address in the console user's browser; tests replace it.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener& VendorUrlOpener();
// Opens `url` when it is an absolute http or https address; false (and a log line)
// for any other scheme (file:, javascript:, …) or when the opener fails.
bool OpenWebAddress(const QUrl& url);

}  // namespace tovrel
