#pragma once
// Pictures of a preview, made in the thumbnail service from a found file's bytes: the
// decoded picture or a PDF's first page, fitted into the size the window shows.
#include <QImage>
#include <QSize>

#include <cstdint>
#include <span>

#include "services/thumbnail/ThumbnailProtocol.h"

namespace tovrel {

// The first page of a PDF document drawn at 1000 pixels on its long side, on white;
// null when the bytes are not a PDF that renders.
QImage RenderPdfPage(std::span<const uint8_t> pdf);

// `image` scaled with its proportions (smoothly) to fit `bounds` when it is wider or
// taller, as it is otherwise; bounds above kMaxPreviewSide are taken as that.
QImage FitPreview(const QImage& image, QSize bounds);

// The picture of a file's bytes: decoded by the image plug-ins, or, when `pdf` is set and
// no plug-in takes them, its first page; fitted into `bounds`.
QImage PreviewPicture(std::span<const uint8_t> bytes, bool pdf, QSize bounds);

// Loads QtPdf's engine and its fonts while files can still be opened.
void LoadPdfEngine();

}  // namespace tovrel
