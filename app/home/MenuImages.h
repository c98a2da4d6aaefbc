#pragma once
// Pictures of the menus and the small windows: <resources>/images/<name>.png when present,
// else a simple drawing of our own ("Check_YES", "Check_NO", "SetScanBt", "ServiceBt",
// "HomeMenuBt", "GuidePC", "GuidePhone", "KextAuthorization*").
#include <QIcon>
#include <QImage>
#include <QString>

namespace tovrel {

// The picture of `name`; a null image for a name we do not know.
QImage MenuImage(const QString& name);
QIcon MenuIcon(const QString& name);

}  // namespace tovrel
