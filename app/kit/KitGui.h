#pragma once
// Helpers every window and view uses: frames given with a bottom-left origin, the
// interface-language text lookup, the writing direction and the light/dark guess.
#include <QFont>
#include <QRect>
#include <QRectF>
#include <QString>

class QColor;
class QFileDialog;
class QWidget;

namespace tovrel::gui {

// A frame given with the origin at the parent's bottom left (y upward) in Qt's
// top-left coordinates: y_qt = parentHeight − y − height. Flipped parents map 1:1.
QRect FrameFromBottomLeft(const QRectF& frame, double parentHeight);
// Places `view` at `frame` in its parent's coordinates: bottom-left unless the parent is
// flipped (IsFlipped).
void SetFrame(QWidget* view, const QRectF& frame);
// The frame of `view` back in bottom-left coordinates of its parent (or as is when flipped).
QRectF Frame(const QWidget* view);
// Whether a view counts y downward from its top (the flipped views of the design).
bool IsFlipped(const QWidget* view);
void SetFlipped(QWidget* view, bool flipped);

// Frames given left to right. In a right-to-left parent (QWidget::isRightToLeft) they stand
// mirrored across its width, as QStyle::visualRect places them; else as given.
// `frame` inside `parent` as it stands in the parent's layout direction.
QRectF VisualFrame(const QWidget* parent, const QRectF& frame);
// SetFrame of the left-to-right `frame`.
void SetLogicalFrame(QWidget* view, const QRectF& frame);
// Frame of `view` given left to right, as SetLogicalFrame takes it.
QRectF LogicalFrame(const QWidget* view);
// setGeometry of the left-to-right `rect` (top-left coordinates).
void SetLogicalGeometry(QWidget* view, const QRect& rect);

// The text of `key` in the "Language" table of the current interface language; the key
// itself when the table lacks it.
QString Tr(const QString& key);
// YES when the interface language is written right to left (Arabic, Hebrew).
bool IsRightToLeft();
// Sets the application's layout direction from the interface language; views built with
// the kit follow it (leading margins, label alignment, image side of buttons).
void ApplyLayoutDirection();
// `text` (a path, a file or disk name, a size) as one left-to-right run inside text of
// either direction: its slashes, brackets and digits keep their order in Arabic or Hebrew.
QString LeftToRight(const QString& text);
// `text` (a name that may be written in either direction) as one run in the direction of
// its first letter, whatever the text around it.
QString OwnDirection(const QString& text);
// `text` (a line of a window) read in the interface language's direction whatever its
// first letter: a right-to-left line that begins with a Latin name or a sign ("© Tovrel
// …") keeps its words in order and its full stop at its end. Left to right as is.
QString InterfaceDirection(const QString& text);

// `text` (a name, a path, an error: anything from a disk, a scan record or a service) as
// a tool tip shows it, letter for letter. A tool tip reads a text that looks like markup
// (Qt::mightBeRichText) as rich text, which would draw it, or open the file an image
// names: such a text comes escaped, in a paragraph that keeps its spaces and lines.
// Any other text is given as it is.
QString PlainToolTip(const QString& text);

// The application's font at a size in pixels.
QFont PixelFont(int pixels, bool bold = false);
// Draws `view`'s text (the window-text role) in `color`.
void SetTextColor(QWidget* view, const QColor& color);
// Fills `view`'s background (the window role) with `color`.
void FillBackground(QWidget* view, const QColor& color);

// ---- Which window a box or small window belongs to ----------------------------------------
// The program's main window (the home window), which owns every box and small window whose
// asking window is gone. Held weakly.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// The shown window a box or small window opened for `asking` belongs to: the window of
// `asking` while it is on screen, else the main window, else the active window, else any
// shown window of the program; null when none is shown.
QWidget* OwnerWindow(QWidget* asking = nullptr);
// Makes the top-level `window` belong to OwnerWindow(asking) without being owned by it:
// the window manager keeps it above that window (a dialog transient for it), and a
// window-modal one blocks it. A window parented inside its owner already belongs to it.
void SetOwner(QWidget* window, QWidget* asking = nullptr);
// The title-bar buttons of every window but the main one: a close button only, no minimize
// and no maximize (the flags Qt hands the window manager as _MOTIF_WM_HINTS). `type` is
// Qt::Dialog for a dialog, Qt::Window for a window of its own (the previews).
Qt::WindowFlags CloseOnlyFlags(Qt::WindowType type);
void SetCloseOnly(QWidget* window, Qt::WindowType type);
// Marks `window` a dialog with a title and a close button only (SetCloseOnly) that, each
// time it is shown, gets an owner when it has none on screen (SetOwner), is raised and
// given the keyboard.
void MakeOwnedDialog(QWidget* window);
// Escape anywhere in `window` closes it as its close button does (its close event runs).
void CloseOnEscape(QWidget* window);
// SetOwner, then shows `window` above its owner, raised and active.
void ShowOwned(QWidget* window, QWidget* asking = nullptr);
// Where a window whose frame is `frameSize` stands over an owner whose frame is `ownerFrame`:
// centred on it, and moved inside `screen` (the area windows may use) where it would stand
// out of it; a window larger than the screen keeps its top-left corner on it.
QPoint CentredFramePosition(const QRect& ownerFrame, const QSize& frameSize, const QRect& screen);
// Each time the box `window` is shown: its frame is centred on its owner's frame inside the
// owner's screen, again whenever its size changes until it is on the screen, and once it is
// there it is raised and given the keyboard. A window manager may map a window with a
// position the toolkit held before the manager's answer came back; this placement sends a
// position of its own. A position the caller gives the box while it opens is kept.
void PlaceOverOwner(QWidget* window);
// Before `window` is first shown, unless a position was given to it: its frame centred on
// the screen of the program's shown window (else its own), inside the area windows may use,
// rather than where a window manager fits it beside the program's other windows. The frame
// is taken as thick as that shown window's, or as none while nothing is shown.
void CentreOnScreen(QWidget* window);

// ---- Standard dialogs ------------------------------------------------------------------
// Loads the toolkit's own translations (standard buttons, file dialogs) for the interface
// language, replacing those of the previous one. Cheap when the language is unchanged.
void ApplyToolkitLanguage();
// The folder file dialogs start in and offer: the console user's home (never root's).
QString DialogHomeFolder();
// A standard file dialog (the toolkit's own, never the desktop's: the program runs as
// root) in the interface language, window-modal over OwnerWindow(asking), starting in
// `start` when that is a folder, else in the console user's home, whose folders its
// side bar offers. Deleted when closed.
// It changes nothing as root: the toolkit's model is read-only (no rename, delete or
// drop), and its New Folder button asks for a name and makes the folder with the
// console user's rights, so it is theirs and refused where they may not write. It
// lists only what the console user may see: folders they may enter, and nothing in a
// folder they may not list. Its sizes and dates are written as the rest of the program
// writes them, and the program's scan records are named by their type. Its paths, sizes,
// dates and name filters read in their own order in a right-to-left language too, and
// its buttons' labels stand beside their icons.
QFileDialog* MakeFileDialog(QWidget* asking, const QString& start = QString());
// A save dialog whose chosen name always ends in ".`suffix`": it is appended when the
// name does not end in it already (in any letter case; the name keeps its own), also
// to a name with another suffix, before the dialog asks about replacing a file.
void SetRequiredSuffix(QFileDialog* dialog, const QString& suffix);

// Dark appearance guess: the palette's window colour is dark (Qt 6.4 has no colour scheme).
// Only a light palette counts as light, like the design's "Aqua" test.
bool IsDarkAppearance(const QWidget* view = nullptr);

}  // namespace tovrel::gui
