#include "app/kit/KitGui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPalette>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyleOption>
#include <QSortFilterProxyModel>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTranslator>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/core/ScanRecord.h"
#include "platform/system/UserFiles.h"
#include "platform/system/UserIdentity.h"

namespace tovrel::gui {

namespace {
constexpr char kFlippedProperty[] = "isFlipped";
}

QFont PixelFont(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

void SetTextColor(QWidget* view, const QColor& color) {
  QPalette palette = view->palette();
  palette.setColor(QPalette::WindowText, color);
  view->setPalette(palette);
}

void FillBackground(QWidget* view, const QColor& color) {
  view->setAutoFillBackground(true);
  QPalette palette = view->palette();
  palette.setColor(QPalette::Window, color);
  view->setPalette(palette);
}

QRect FrameFromBottomLeft(const QRectF& frame, double parentHeight) {
  return QRectF(frame.x(), parentHeight - frame.y() - frame.height(), frame.width(), frame.height()).toRect();
}

bool IsFlipped(const QWidget* view) { return view && view->property(kFlippedProperty).toBool(); }

void SetFlipped(QWidget* view, bool flipped) {
  if (view) view->setProperty(kFlippedProperty, flipped);
}

void SetFrame(QWidget* view, const QRectF& frame) {
  if (!view) return;
  QWidget* parent = view->parentWidget();
  if (!parent || IsFlipped(parent)) {
    view->setGeometry(frame.toRect());
    return;
  }
  view->setGeometry(FrameFromBottomLeft(frame, parent->height()));
}

QRectF Frame(const QWidget* view) {
  if (!view) return {};
  const QRect g = view->geometry();
  const QWidget* parent = view->parentWidget();
  if (!parent || IsFlipped(parent)) return g;
  return QRectF(g.x(), parent->height() - g.y() - g.height(), g.width(), g.height());
}

QRectF VisualFrame(const QWidget* parent, const QRectF& frame) {
  if (!parent || !parent->isRightToLeft()) return frame;
  QRectF mirrored = frame;
  mirrored.moveLeft(parent->width() - frame.x() - frame.width());
  return mirrored;
}

void SetLogicalFrame(QWidget* view, const QRectF& frame) {
  if (view) SetFrame(view, VisualFrame(view->parentWidget(), frame));
}

QRectF LogicalFrame(const QWidget* view) {
  return view ? VisualFrame(view->parentWidget(), Frame(view)) : QRectF();
}

void SetLogicalGeometry(QWidget* view, const QRect& rect) {
  if (view) view->setGeometry(VisualFrame(view->parentWidget(), rect).toRect());
}

QString Tr(const QString& key) { return LanguageText(key); }

bool IsRightToLeft() { return NSLanguage::shareInstance()->Direction() == 1; }

void ApplyLayoutDirection() {
  QApplication::setLayoutDirection(IsRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  ApplyToolkitLanguage();
}

QString LeftToRight(const QString& text) {
  // Left-to-right isolate ... pop directional isolate.
  return text.isEmpty() ? text : QChar(0x2066) + text + QChar(0x2069);
}

QString OwnDirection(const QString& text) {
  // First strong isolate ... pop directional isolate.
  return text.isEmpty() ? text : QChar(0x2068) + text + QChar(0x2069);
}

QString InterfaceDirection(const QString& text) {
  // A right-to-left mark first: the line's direction is that of its first strong letter.
  return text.isEmpty() || !IsRightToLeft() ? text : QChar(0x200F) + text;
}

QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// ---- Owners ----------------------------------------------------------------------------

namespace {

QPointer<QWidget>& MainWindowRef() {
  static QPointer<QWidget> window;
  return window;
}

bool OnScreen(const QWidget* window) { return window && window->isVisible() && !window->isMinimized(); }

// Before a window maps (a show event comes first): a window whose owner is gone or was
// never set gets one. Then it is raised and given the keyboard, each time it is shown,
// since a window manager may map a new window under the one the user last clicked.
class OwnedWhenShown : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Show || !window || !window->isWindow()) return false;
    const QWindow* handle = window->windowHandle();
    const QWindow* owner = handle ? handle->transientParent() : nullptr;
    if (!owner || !owner->isVisible()) SetOwner(window, window->parentWidget());
    window->raise();
    window->activateWindow();
    return false;
  }
};

}  // namespace

void SetMainWindow(QWidget* window) { MainWindowRef() = window ? window->window() : nullptr; }

QWidget* MainWindow() { return MainWindowRef(); }

QWidget* OwnerWindow(QWidget* asking) {
  if (asking && OnScreen(asking->window())) return asking->window();
  if (OnScreen(MainWindow())) return MainWindow();
  if (QWidget* active = QApplication::activeWindow(); OnScreen(active)) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->windowType() == Qt::Window && OnScreen(window)) return window;
  return nullptr;
}

void SetOwner(QWidget* window, QWidget* asking) {
  if (!window || !window->isWindow()) return;
  QWidget* owner = OwnerWindow(asking);
  if (!owner || owner == window) return;
  if (QWidget* parent = window->parentWidget(); parent && parent->window() == owner) return;
  window->winId();  // the native window the owner is set on
  if (QWindow* handle = window->windowHandle()) handle->setTransientParent(owner->windowHandle());
}

Qt::WindowFlags CloseOnlyFlags(Qt::WindowType type) {
  return type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

void SetCloseOnly(QWidget* window, Qt::WindowType type) {
  if (!window) return;
  const Qt::WindowFlags flags = CloseOnlyFlags(type);
  if (window->windowFlags() == flags) return;
  const bool shown = window->isVisible();
  window->setWindowFlags(flags);
  if (shown) window->show();
}

void MakeOwnedDialog(QWidget* window) {
  if (!window) return;
  SetCloseOnly(window, Qt::Dialog);
  // Not findChild: without a meta-object of its own, the filter's type matches any child.
  const QObjectList children = window->children();
  if (std::none_of(children.begin(), children.end(), [](QObject* c) { return dynamic_cast<OwnedWhenShown*>(c); }))
    window->installEventFilter(new OwnedWhenShown(window));
}

void CloseOnEscape(QWidget* window) {
  if (!window) return;
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

QPoint CentredFramePosition(const QRect& ownerFrame, const QSize& frameSize, const QRect& screen) {
  QPoint at(ownerFrame.x() + (ownerFrame.width() - frameSize.width()) / 2,
            ownerFrame.y() + (ownerFrame.height() - frameSize.height()) / 2);
  if (screen.isEmpty()) return at;
  at.setX(std::max(screen.left(), std::min(at.x(), screen.x() + screen.width() - frameSize.width())));
  at.setY(std::max(screen.top(), std::min(at.y(), screen.y() + screen.height() - frameSize.height())));
  return at;
}

namespace {

QMargins FrameMargins(const QWidget* window) {
  const QRect frame = window->frameGeometry(), client = window->geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

// See PlaceOverOwner. From the show event until one turn of the event loop after the box
// is exposed, every size change places it again: a box grows while its layout settles,
// and a window manager reports earlier sizes back.
class PlacedOverOwner : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != parent()) {
      if (event->type() == QEvent::Expose && m_opening && m_box && m_box->windowHandle() == watched &&
          m_box->windowHandle()->isExposed())
        Settle();
      return false;
    }
    auto* box = qobject_cast<QWidget*>(watched);
    if (!box || !box->isWindow()) return false;
    switch (event->type()) {
      case QEvent::Show:
        if (event->spontaneous()) break;
        m_box = box;
        m_opening = true;
        m_callerPlaced = false;
        if (QWindow* handle = box->windowHandle(); handle && handle != m_handle) {
          handle->installEventFilter(this);
          m_handle = handle;
        }
        Place();
        // Placed here: the dialog's own centring, which follows, is not wanted.
        box->setAttribute(Qt::WA_Moved);
        break;
      case QEvent::Move:
        // Moved by its caller (not by us, not by the window manager): that place is kept.
        if (m_opening && !m_moving && !event->spontaneous() && box->geometry().topLeft() != m_placedAt)
          m_callerPlaced = true;
        break;
      case QEvent::Resize:
        if (m_opening) Place();
        break;
      case QEvent::Hide:
        m_opening = false;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Place() {
    QWidget* box = m_box;
    if (!box || m_callerPlaced) return;
    QWidget* owner = OwnerWindow(box->parentWidget());
    if (!owner || owner == box || owner->window() == box) return;
    // The frame is as thick as the box's own once the window manager has framed it, else
    // as the owner's. The client's place is set, which a window manager takes as it is
    // before and after mapping (a frame position it may take for the client's).
    QMargins margins = FrameMargins(box);
    if (margins.isNull()) margins = FrameMargins(owner);
    const QScreen* screen = owner->screen();
    const QPoint frame = CentredFramePosition(owner->frameGeometry(), box->size().grownBy(margins),
                                              screen ? screen->availableGeometry() : QRect());
    const QRect client(frame + QPoint(margins.left(), margins.top()), box->size());
    m_placedAt = client.topLeft();
    if (box->geometry() == client) return;
    m_moving = true;
    box->setGeometry(client);
    m_moving = false;
  }

  // Once on the screen: placed once more, raised and given the keyboard, after the events
  // the mapping brought have been handled.
  void Settle() {
    QPointer<QWidget> box(m_box);
    QTimer::singleShot(0, this, [this, box] {
      if (!box || !box->isVisible() || !m_opening) return;
      Place();
      m_opening = false;
      box->raise();
      box->activateWindow();
    });
  }

  QPointer<QWidget> m_box;
  QPointer<QWindow> m_handle;
  QPoint m_placedAt;
  bool m_opening = false;
  bool m_moving = false;
  bool m_callerPlaced = false;
};

}  // namespace

void PlaceOverOwner(QWidget* window) {
  if (!window) return;
  const QObjectList children = window->children();
  if (std::none_of(children.begin(), children.end(), [](QObject* c) { return dynamic_cast<PlacedOverOwner*>(c); }))
    window->installEventFilter(new PlacedOverOwner(window));
}

void CentreOnScreen(QWidget* window) {
  if (!window || !window->isWindow() || window->isVisible() || window->testAttribute(Qt::WA_Moved)) return;
  QWidget* shown = OwnerWindow();
  if (shown == window) shown = nullptr;
  const QScreen* screen = shown ? shown->screen() : window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QMargins margins = shown ? FrameMargins(shown) : QMargins();
  // A position given before the first show is the frame's, which the window manager keeps.
  window->move(CentredFramePosition(area, window->size().grownBy(margins), area));
}

void ShowOwned(QWidget* window, QWidget* asking) {
  if (!window) return;
  SetOwner(window, asking);
  window->show();
  window->raise();
  window->activateWindow();
}

// ---- Standard dialogs ------------------------------------------------------------------

void ApplyToolkitLanguage() {
  static std::unique_ptr<QTranslator> installed;
  static QString installedCode;
  const QString code = NSLanguage::CodeOf(NSLanguage::shareInstance()->UseLanguage());
  if (installed && code == installedCode) return;
  // The toolkit's catalogues are named by locale; the Chinese ones by script region.
  QString locale = NSLanguage::LocaleOf(NSLanguage::shareInstance()->UseLanguage());
  if (code == u"zh-HK" || code == u"zh-Hant") locale = QStringLiteral("zh_TW");
  if (code == u"en") locale = QStringLiteral("en");
  auto translator = std::make_unique<QTranslator>();
  const bool loaded =
      translator->load(QLocale(locale), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed.reset();
  installedCode = code;
  if (!loaded) return;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
}

QString DialogHomeFolder() { return NSTools::shareInstance()->HomePath(); }

namespace {

constexpr char kRequiredSuffix[] = "tovrelRequiredSuffix";

// With `user`'s own rights: `folder` may be listed, and `path` in it, when a folder,
// entered. Asked of the kernel (AT_EACCESS: the thread's file-system identity), so
// groups and ACLs count as they do for the user.
bool UserMaySee(const std::string& folder, const std::string& path, const sys::UserAccount& user,
                const std::vector<gid_t>& groups) {
  sys::UserIdentity as(user, groups);
  if (!as.active()) return false;
  if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// What `path` names, as `user` reaches it with their own rights (a link followed as they
// would follow it with `follow`); nullopt when they may not.
std::optional<struct stat> StatAsUser(const QString& path, const sys::UserAccount& user,
                                      const std::vector<gid_t>& groups, bool follow) {
  sys::UserIdentity as(user, groups);
  if (!as.active()) return std::nullopt;
  struct stat st {};
  if (::fstatat(AT_FDCWD, QFile::encodeName(path).constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return st;
}

// Icons and types by a file's name alone: the toolkit's own guess reads the start of
// every file listed, which the root program must not do in the user's folders.
class IconsByName : public QFileIconProvider {
 public:
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return QFileIconProvider::icon(Drive);
    if (info.isDir()) return QFileIconProvider::icon(Folder);
    const QMimeType type = ByName(info);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), QFileIconProvider::icon(File)));
  }
  QString type(const QFileInfo& info) const override {
    if (info.isRoot()) return QCoreApplication::translate("QAbstractFileIconProvider", "Drive");
    if (info.isDir()) return QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms");
    const QMimeType type = ByName(info);
    return type.comment().isEmpty() ? type.name() : type.comment();
  }

 private:
  static QMimeType ByName(const QFileInfo& info) {
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
  }
};

// One for the process: the toolkit's file-information thread may still ask it after a
// dialog has gone.
QAbstractFileIconProvider* NameIcons() {
  static auto* icons = new IconsByName;
  return icons;
}

// The rows of the toolkit's file model the console user may see. It keeps the model's
// own order (folders first), so sorting goes to the model. The model looks at files as
// root: of a link whose target the user may not reach it shows only the name.
class UserVisibleFiles : public QSortFilterProxyModel {
 public:
  // The toolkit's file model's columns: name, size, type, date modified.
  static constexpr int kSizeColumn = 1;
  static constexpr int kTypeColumn = 2;
  static constexpr int kDateColumn = 3;

  UserVisibleFiles(sys::UserAccount user, QObject* parent)
      : QSortFilterProxyModel(parent), m_user(std::move(user)), m_groups(sys::GroupsOf(m_user)) {}

  void sort(int column, Qt::SortOrder order) override {
    if (sourceModel()) sourceModel()->sort(column, order);
  }

  // The folder the dialog shows (typed, or reached through a link) and those above it
  // are rows of it whatever the user's rights, so the dialog can map it; what is in it
  // is filtered as anywhere.
  void SetShownFolder(const QString& folder) {
    if (folder == m_shown) return;
    m_shown = folder;
    invalidateFilter();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if ((role == Qt::DisplayRole || role == Qt::DecorationRole) && LinkOutOfReach(index)) {
      if (index.column() == 0)
        return role == Qt::DecorationRole ? QVariant(NameIcons()->icon(QAbstractFileIconProvider::File))
                                          : QSortFilterProxyModel::data(index, role);
      if (index.column() == 2 && role == Qt::DisplayRole)
        return QCoreApplication::translate("QAbstractFileIconProvider", "Shortcut", "All other platforms");
      return QVariant();  // the target's size and date
    }
    if (role != Qt::DisplayRole || index.column() == 0) return QSortFilterProxyModel::data(index, role);
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    const QModelIndex source = mapToSource(index);
    const QString shown = QSortFilterProxyModel::data(index, role).toString();
    if (!files || !source.isValid()) return shown;
    // Sizes and dates as the rest of the program writes them (the toolkit's are the
    // system locale's: "7.00 KiB", "16 Dec 2026"), each a run of its own in a
    // right-to-left list too: a date and "7.17KB" read left to right, "120 bytes" in the
    // direction of the language's word for bytes. None is shown for a folder, nor before
    // the model has looked at the file.
    if (index.column() == kSizeColumn)
      return shown.isEmpty() ? shown : OwnDirection(NSString::byte(uint64_t(files->size(source))));
    if (index.column() == kDateColumn) {
      const QDateTime modified = files->lastModified(source);
      return shown.isEmpty() || !modified.isValid()
                 ? shown
                 : LeftToRight(NSString::TimeYYYYMMDDhhmmTimeInterval(double(modified.toMSecsSinceEpoch())));
    }
    // A folder, the program's own scan record and a file of no known type are named in the
    // interface language, which the toolkit's catalogues and the system's type names may
    // not speak.
    if (index.column() == kTypeColumn && source.parent().isValid()) {
      if (files->isDir(source)) return Tr(QStringLiteral("FileDialogTypeFolder"));
      // By the name, as the type was found (the model's fileName() is the shown text).
      const QString name = files->fileInfo(source).fileName();
      if (QFileInfo(name).suffix().compare(QLatin1String(scan_record::kFileSuffix), Qt::CaseInsensitive) == 0)
        return Tr(QStringLiteral("扫描记录"));
      if (QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).isDefault())
        return Tr(QStringLiteral("FileDialogTypeUnknown"));
    }
    return shown;
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || !parent.isValid()) return true;  // the roots of the file system
    const QString folder = files->filePath(parent);
    const QString path = files->filePath(files->index(row, 0, parent));
    if (path == m_shown || m_shown.startsWith(path + QLatin1Char('/'))) return true;
    return UserMaySee(QFile::encodeName(folder).toStdString(), QFile::encodeName(path).toStdString(), m_user,
                      m_groups);
  }

 private:
  // A link whose target the console user may not reach.
  bool LinkOutOfReach(const QModelIndex& index) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || !index.isValid()) return false;
    const QModelIndex source = mapToSource(index);
    return files->fileInfo(source).isSymLink() && !StatAsUser(files->filePath(source), m_user, m_groups, true);
  }

  sys::UserAccount m_user;
  std::vector<gid_t> m_groups;
  QString m_shown;
};

// Puts `path` in the dialog's name field (its bare name when it lies in the folder
// shown), which selects it in the list: selectFile leaves the field alone while it has
// the keyboard.
void SetChosenName(QFileDialog* dialog, const QString& path) {
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (!name) return dialog->selectFile(path);
  const QFileInfo info(path);
  name->setText(info.absolutePath() == dialog->directory().absolutePath() ? info.fileName() : path);
}

// A name the New Folder question accepts: one path component the file system takes.
bool ValidFolderName(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QLatin1Char('/')) &&
         !bytes.contains('\0') && bytes.size() <= 255;
}

enum class NameIs { Free, Folder, Taken };

// `name` in `folder` as `user` sees it: a folder, any other file (a link too: the folder
// is never made through one), or nothing they can see.
NameIs NameAsUser(const QString& folder, const QString& name, const sys::UserAccount& user,
                  const std::vector<gid_t>& groups) {
  const auto st = StatAsUser(folder + QLatin1Char('/') + name, user, groups, false);
  if (!st) return NameIs::Free;
  return S_ISDIR(st->st_mode) ? NameIs::Folder : NameIs::Taken;
}

// The width a window needs for the window manager to show all of its title `title`: the
// toolkit gives the manager the title with the program's name after it ("New Folder — Tovrel
// Data Recovery"), which the manager draws in a bold type beside its icon and buttons and
// shortens in a narrower window.
int WholeTitleWidth(const QString& title) {
  const QString name = QGuiApplication::applicationDisplayName();
  const QString shown = name.isEmpty() || title.endsWith(name) ? title : title + QStringLiteral(" \u2014 ") + name;
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  // The icon and up to three buttons (some managers keep minimise and maximise), each about
  // as wide as the title bar is tall, the margins around them and the title's own (openbox
  // takes some 8 text heights for them), and a manager's type a little wider than ours.
  return metrics.horizontalAdvance(shown) + 10 * metrics.height();
}

// Asks for a name (the toolkit's "New Folder", numbered past those that exist) and makes
// the folder in the dialog's folder with the console user's rights; a refusal says so.
// Names are looked at with the user's rights too.
void AskNewFolder(QFileDialog* dialog) {
  const QString folder = dialog->directory().absolutePath();
  const QString base = QCoreApplication::translate("QFileDialog", "New Folder");
  const sys::UserAccount user = NSTools::shareInstance()->ConsoleUser();
  const std::vector<gid_t> groups = sys::GroupsOf(user);
  QString proposed = base;
  for (qlonglong n = 2; NameAsUser(folder, proposed, user, groups) != NameIs::Free; ++n)
    proposed = base + QString::number(n);
  auto* ask = new QInputDialog(dialog);
  ask->setObjectName(QStringLiteral("NewFolderQuestion"));
  ask->setAttribute(Qt::WA_DeleteOnClose);
  ask->setWindowTitle(base);
  ask->setLabelText(QCoreApplication::translate("QFileSystemModel", "Name"));
  ask->setTextValue(proposed);
  // The toolkit sizes the question to its fields, built on first need: the name field
  // takes the width the title needs.
  (void)ask->minimumSizeHint();
  if (auto* name = ask->findChild<QLineEdit*>(); name && ask->layout()) {
    const QMargins margins = ask->layout()->contentsMargins();
    name->setMinimumWidth(WholeTitleWidth(base) - margins.left() - margins.right());
  }
  ask->setWindowModality(Qt::WindowModal);
  SetCloseOnly(ask, Qt::Dialog);
  // OK only for a name that can be a folder here (not a file's).
  const auto check = [ask, folder, user, groups](const QString& name) {
    auto* buttons = ask->findChild<QDialogButtonBox*>();
    QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
    if (!ok) return;
    ok->setEnabled(ValidFolderName(name) && NameAsUser(folder, name, user, groups) != NameIs::Taken);
  };
  QObject::connect(ask, &QInputDialog::textValueChanged, ask, check);
  QPointer<QFileDialog> owner(dialog);
  QObject::connect(ask, &QInputDialog::textValueSelected, dialog, [owner, folder, user](const QString& name) {
    if (!owner || !ValidFolderName(name)) return;
    const auto made = sys::MakeUserDirectory(QFile::encodeName(folder).toStdString(),
                                             QFile::encodeName(name).toStdString(), user, 0755);
    if (made) {
      // A folder dialog chooses the new folder; the others go into it.
      const QString path = QFile::decodeName(QByteArray::fromStdString(*made));
      if (owner->fileMode() == QFileDialog::Directory) SetChosenName(owner, path);
      else owner->setDirectory(path);
      return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, Tr(QStringLiteral("提示")),
                                Tr(QStringLiteral("TargetNotWritable")).replace(QStringLiteral("%@"), LeftToRight(folder)),
                                QMessageBox::NoButton, owner);
    box->setObjectName(QStringLiteral("NewFolderRefused"));
    box->setTextFormat(Qt::PlainText);
    box->addButton(Tr(QStringLiteral("确定")), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    SetCloseOnly(box, Qt::Dialog);
    box->open();
  });
  ask->open();
  check(proposed);
}

// The "Look in" list names the folder shown and those above it by their paths: each reads
// left to right in a right-to-left dialog too. The toolkit fills the list as the dialog
// moves; it goes to a row by its address, not by the text shown.
void MarkLookInPaths(QFileDialog* dialog) {
  auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
  QAbstractItemModel* rows = combo ? combo->model() : nullptr;
  if (!rows) return;
  const auto mark = [rows](int first, int last) {
    for (int row = first; row <= last; ++row) {
      const QModelIndex index = rows->index(row, 0);
      const QString shown = index.data().toString();
      // Only a path (not "Computer" or "Recent Places"); once marked it starts otherwise.
      if (shown.startsWith(QLatin1Char('/'))) rows->setData(index, LeftToRight(shown));
    }
  };
  QObject::connect(rows, &QAbstractItemModel::dataChanged, combo,
                   [mark](const QModelIndex& first, const QModelIndex& last) { mark(first.row(), last.row()); });
  QObject::connect(rows, &QAbstractItemModel::rowsInserted, combo,
                   [mark](const QModelIndex&, int first, int last) { mark(first, last); });
  mark(0, rows->rowCount() - 1);
}

// The `layout` (or one nested in it) that holds `widget`.
QBoxLayout* BoxHolding(QLayout* layout, QWidget* widget) {
  if (!layout) return nullptr;
  if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->indexOf(widget) >= 0) return box;
  for (int i = 0; i < layout->count(); ++i)
    if (QBoxLayout* found = BoxHolding(layout->itemAt(i)->layout(), widget)) return found;
  return nullptr;
}

// The toolkit's New Folder button makes the folder as root: ours stands in its place.
void ReplaceNewFolderButton(QFileDialog* dialog) {
  auto* theirs = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  QBoxLayout* row = theirs ? BoxHolding(dialog->layout(), theirs) : nullptr;
  if (!row) return;
  auto* ours = new QToolButton(dialog);
  ours->setObjectName(QStringLiteral("userNewFolderButton"));
  ours->setIcon(theirs->icon());
  ours->setToolTip(theirs->toolTip());
  ours->setAccessibleName(theirs->accessibleName());
  ours->setAutoRaise(theirs->autoRaise());
  ours->setSizePolicy(theirs->sizePolicy());
  row->insertWidget(row->indexOf(theirs), ours);
  theirs->hide();  // the context menu offers New Folder only while it shows
  QObject::connect(ours, &QToolButton::clicked, dialog, [dialog] { AskNewFolder(dialog); });
}

// The detail list's size, type and date columns take the width of what they show (the
// toolkit sizes them for short English sample texts, which cuts longer sizes and dates);
// the name takes the rest, but never less than some ten letters: a narrow dialog scrolls
// sideways instead.
void FitDetailColumns(QFileDialog* dialog) {
  auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  QHeaderView* header = tree ? tree->header() : nullptr;
  if (!header || header->count() < 4) return;
  header->setMinimumSectionSize(std::max(header->minimumSectionSize(),
                                         tree->fontMetrics().horizontalAdvance(QStringLiteral("wwwwwwwwww"))));
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < 4; ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

// The application's style, with the labels of a file dialog's buttons and name filters
// mended for right-to-left languages.
class DialogLabelStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // A button with an icon and a label: the toolkit aligns the label to the icon's side,
    // right, which the right-to-left painter turns into left, against the button's far
    // edge. Here the two stand as in a left-to-right button, mirrored: centred together,
    // the icon leading, the label beside it.
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        element == CE_PushButtonLabel && button && button->direction == Qt::RightToLeft &&
        !button->icon.isNull() && !button->text.isEmpty() && !(button->features & QStyleOptionButton::HasMenu)) {
      constexpr int kSpacing = 4;  // between icon and label, as the toolkit sizes a button
      const int iconWidth = button->icon.actualSize(button->iconSize).width();
      const int textWidth = button->fontMetrics.size(Qt::TextShowMnemonic, button->text).width();
      const QRect& area = button->rect;
      const int left = area.x() + (area.width() - (textWidth + kSpacing + iconWidth)) / 2;
      QStyleOptionButton text(*button), icon(*button);
      text.icon = QIcon();
      text.rect = QRect(left, area.y(), textWidth, area.height());
      icon.text.clear();
      icon.rect = QRect(left + textWidth + kSpacing, area.y(), iconWidth, area.height());
      QProxyStyle::drawControl(element, &text, painter, widget);
      QProxyStyle::drawControl(element, &icon, painter, widget);
      return;
    }
    // A name filter ("*.dat") keeps its order in a right-to-left list: not "dat.*".
    if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        element == CE_ComboBoxLabel && box && IsNameFilterCombo(widget)) {
      QStyleOptionComboBox copy(*box);
      copy.currentText = OwnDirection(box->currentText);
      QProxyStyle::drawControl(element, &copy, painter, widget);
      return;
    }
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        element == CE_MenuItem && item && IsNameFilterCombo(widget)) {
      QStyleOptionMenuItem copy(*item);
      copy.text = OwnDirection(item->text);
      QProxyStyle::drawControl(element, &copy, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  static bool IsNameFilterCombo(const QWidget* widget) {
    return widget && widget->objectName() == u"fileTypeCombo";
  }
};

// Cancel in the interface language (the toolkit's catalogue may lack it), as wide as its
// label: the button box may give it less than its text needs. The box makes its buttons
// anew when the dialog's mode changes, and names them anew at a language change. Every
// button's label is drawn beside its icon in a right-to-left dialog too.
void FitButtons(QFileDialog* dialog, QStyle* labels) {
  dialog->setLabelText(QFileDialog::Reject, Tr(QStringLiteral("取消")));
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (!buttons) return;
  if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
    cancel->setMinimumWidth(cancel->sizeHint().width());
  for (QAbstractButton* button : buttons->buttons()) button->setStyle(labels);
}

class UserFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // The style of its buttons and name filters; the dialog's child, so it outlives them.
  QStyle* Labels() {
    if (!m_labels) {
      m_labels = new DialogLabelStyle;
      m_labels->setParent(this);
    }
    return m_labels;
  }

  void accept() override {
    const QString suffix = property(kRequiredSuffix).toString();
    if (acceptMode() == AcceptSave && !suffix.isEmpty()) {
      const QString chosen = selectedFiles().value(0);
      const QString ending = QLatin1Char('.') + suffix;
      if (!chosen.isEmpty() && !QFileInfo(chosen).isDir() && !chosen.endsWith(ending, Qt::CaseInsensitive))
        SetChosenName(this, chosen + ending);
    }
    QFileDialog::accept();
  }

 protected:
  void showEvent(QShowEvent* event) override {
    FitDetailColumns(this);
    FitButtons(this, Labels());
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) buttons->installEventFilter(this);
    QFileDialog::showEvent(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The button box names its buttons anew at a language change: Cancel is named again
    // once it has.
    if (event->type() == QEvent::LanguageChange && qobject_cast<QDialogButtonBox*>(watched))
      QMetaObject::invokeMethod(this, [this] { FitButtons(this, Labels()); }, Qt::QueuedConnection);
    return QFileDialog::eventFilter(watched, event);
  }

 private:
  DialogLabelStyle* m_labels = nullptr;
};

}  // namespace

QFileDialog* MakeFileDialog(QWidget* asking, const QString& start) {
  ApplyToolkitLanguage();
  QWidget* owner = OwnerWindow(asking);
  const QString home = DialogHomeFolder();
  const QString folder = !start.isEmpty() && QFileInfo(start).isDir() ? start : home;
  auto* dialog = new UserFileDialog(owner, QString(), folder);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Nothing is renamed, deleted, moved or made by the toolkit as root.
  dialog->setOption(QFileDialog::ReadOnly);
  for (const char* name : {"qt_rename_action", "qt_delete_action"})
    if (auto* action = dialog->findChild<QAction*>(QLatin1String(name))) action->setVisible(false);
  ReplaceNewFolderButton(dialog);
  MarkLookInPaths(dialog);
  if (auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
    filters->setStyle(dialog->Labels());
  dialog->setIconProvider(NameIcons());
  auto* visible = new UserVisibleFiles(NSTools::shareInstance()->ConsoleUser(), dialog);
  dialog->setProxyModel(visible);
  if (auto* files = qobject_cast<QFileSystemModel*>(visible->sourceModel())) {
    visible->SetShownFolder(files->rootPath());
    // Before the dialog maps the folder it opens into the rows shown.
    QObject::connect(files, &QFileSystemModel::rootPathChanged, visible, &UserVisibleFiles::SetShownFolder);
  }
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  // The side bar: the user's home and the folders in it that exist, then the file system.
  QList<QUrl> places;
  if (!home.isEmpty() && QFileInfo(home).isDir()) places << QUrl::fromLocalFile(home);
  for (const QString& place : {NSTools::shareInstance()->DesktopPath(), NSTools::shareInstance()->DownloadsPath()})
    if (!place.isEmpty() && place != home && QFileInfo(place).isDir()) places << QUrl::fromLocalFile(place);
  places << QUrl::fromLocalFile(QDir::rootPath());
  dialog->setSidebarUrls(places);
  MakeOwnedDialog(dialog);
  dialog->setSizeGripEnabled(true);
  return dialog;
}

void SetRequiredSuffix(QFileDialog* dialog, const QString& suffix) {
  if (!dialog) return;
  dialog->setDefaultSuffix(suffix);
  dialog->setProperty(kRequiredSuffix, suffix);
}

bool IsDarkAppearance(const QWidget* view) {
  const QPalette palette = view ? view->palette() : QApplication::palette();
  return palette.color(QPalette::Window).lightness() < 128;
}

}  // namespace tovrel::gui
