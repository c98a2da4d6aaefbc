#pragma once
// A picture of what a window shows now: painted and flushed before the screen is read.
#include <QCoreApplication>
#include <QWidget>

#include "app/home/tests/page_support.h"

namespace tovrel::vendor_test {

inline void Shot(QWidget* window, const QString& name) {
  window->repaint();
  QCoreApplication::processEvents();
  page_test::SaveShot(window, name);
}

}  // namespace tovrel::vendor_test
