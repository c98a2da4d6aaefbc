#pragma once
// The steps header of the scan-mode and file-type pages (disk, scan mode, file types): a
// view three slots wide, slot width S = ⌊width / 3⌋, the slots at x = 15, S and 2S − 15.
#include <QString>

#include "app/home/HomePageImages.h"
#include "app/kit/NSControls.h"

namespace tovrel {

// Places `step` (0 disk, 1 scan mode, 2 file types) in `slot` (0..2, left to right) of
// the header that holds `image`. The image fills the slot and shows `picture`; right to
// left both mirror. The caption (S − 90 wide for the disk step, S − 95 for the others)
// does not mirror: it stands 45 after its image in the leftmost slot and 65 in the
// others. `mark`, when given, sits inside the image's trailing end.
void PlaceWizardStep(int step, int slot, PageImageView* image, const QString& picture, NSLabel* caption,
                     PageImageView* mark = nullptr);

}  // namespace tovrel
