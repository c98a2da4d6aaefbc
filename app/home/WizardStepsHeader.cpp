/*
 * Places one step of the header: the picture first, then the caption measured from the picture's
 * final frame, then the optional mark.
 */
#include "app/home/WizardStepsHeader.h"

#include <cmath>

#include "app/kit/KitGui.h"

namespace tovrel {

void PlaceWizardStep(int step, int slot, PageImageView* image, const QString& picture, NSLabel* caption,
                     PageImageView* mark) {
  const QWidget* header = image->parentWidget();
  const bool rtl = header->isRightToLeft();
  const double S = std::floor(header->width() / 3.0);
  // At width 600, S is 200: the slots start at 15, 200 and 385, overlap by 15 and end 15 before
  // the edge.
  const double slotX[3] = {15, S, 2 * S - 15};
  // Bottom-left frames inside the header.
  gui::SetLogicalFrame(image, QRectF(slotX[slot], 0, S, 50));
  image->setImageNamed(picture, rtl);
  const bool leftmost = (rtl ? 2 - slot : slot) == 0;
  gui::SetFrame(caption, QRectF(gui::Frame(image).x() + (leftmost ? 45 : 65), 15, S - (step == 0 ? 90 : 95), 20));
  if (mark) {
    gui::SetLogicalFrame(mark, QRectF(slotX[slot] + S - 30, 17.5, 15, 15));
    mark->setImageNamed(QStringLiteral("SelectBox"), rtl);
  }
}

}  // namespace tovrel
