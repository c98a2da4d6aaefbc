// The file dialogs of the recover flow, the record windows, the previews and the feedback
// window, as a person at the console (a user made by useradd) meets them in the root
// program: New Folder makes the folder as that person and checks its names as they see
// them, nothing is renamed, deleted or moved, only what that person may enter is listed,
// and nothing listed is opened or read as root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextItem>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <ostream>
#include <optional>

#include <gtest/gtest.h>

#include "OpenWatch.h"
#include "QtTestApplication.h"
#include "TestUser.h"
#include "Steps.h"

#include "app/core/MyExtensions.h"
#include "app/core/NSLanguage.h"
#include "app/core/NSTools.h"
#include "app/kit/KitGui.h"

namespace tovrel {
namespace {

// Each kind of file dialog the program opens, set up as its caller sets it up.
struct DialogKind {
  const char* name;
  std::function<void(QFileDialog*)> setUp;
};

void PrintTo(const DialogKind& kind, std::ostream* out) { *out << kind.name; }

const DialogKind kKinds[] = {
    {"TargetFolder",  // the recovery's and the preview's target folder
     [](QFileDialog* d) {
       d->setFileMode(QFileDialog::Directory);
       d->setOption(QFileDialog::ShowDirsOnly);
     }},
    {"SaveRecord",
     [](QFileDialog* d) {
       d->setAcceptMode(QFileDialog::AcceptSave);
       d->setFileMode(QFileDialog::AnyFile);
       d->setNameFilters({QStringLiteral("*.dat"), QStringLiteral("*")});
       gui::SetRequiredSuffix(d, QStringLiteral("dat"));
     }},
    {"ImportRecord",
     [](QFileDialog* d) {
       d->setFileMode(QFileDialog::ExistingFile);
       d->setNameFilters({QStringLiteral("*.dat"), QStringLiteral("*")});
     }},
    {"Photos",
     [](QFileDialog* d) {
       d->setFileMode(QFileDialog::ExistingFiles);
       d->setNameFilter(QStringLiteral("Images (*.jpg *.png *.jpge)"));
     }},
};

// What a widget draws, as its paint engine is asked to draw it: each run of text with its
// place and its letters in the order they stand on the screen, and each picture's place.
class DrawnItems : public QPaintDevice {
 public:
  struct Text {
    QRectF place;
    QString shown;  // left to right as drawn
  };

  explicit DrawnItems(QWidget* widget) : m_size(widget->size()), m_dpi(widget->logicalDpiX()) {
    // In the widget's direction, as its own painter on the screen has it (a painter on
    // another device has none, and a right-to-left widget would draw as if left to right).
    QPainter painter(this);
    painter.setLayoutDirection(widget->layoutDirection());
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  const std::vector<Text>& texts() const { return m_engine.texts; }
  const std::vector<QRectF>& pictures() const { return m_engine.pictures; }
  // The texts within `band` (rows of a list), read left to right, without the marks
  // that set a run's direction.
  QString Line(const QRectF& band = QRectF(-1e6, -1e6, 2e6, 2e6)) const {
    std::vector<Text> in;
    for (const Text& t : texts())
      if (band.contains(t.place.center())) in.push_back(t);
    std::sort(in.begin(), in.end(), [](const Text& a, const Text& b) { return a.place.left() < b.place.left(); });
    QString line;
    for (const Text& t : in) line += t.shown;
    for (const QChar mark : {QChar(0x2066), QChar(0x2067), QChar(0x2068), QChar(0x2069), QChar(0x200E), QChar(0x200F)})
      line.remove(mark);
    return line;
  }
  QPaintEngine* paintEngine() const override { return &m_engine; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return m_size.width();
      case PdmHeight: return m_size.height();
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return m_dpi;
      case PdmDepth: return 32;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return QPaintDevice::metric(metric);
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & DirtyTransform) transform = state.transform();
    }
    // Shapes are not looked at (the defaults of the two hand each other on for ever).
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPixmap(const QRectF& place, const QPixmap&, const QRectF&) override {
      pictures.push_back(transform.mapRect(place));
    }
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      QString shown = item.text();
      if (item.renderFlags() & QTextItem::RightToLeft) std::reverse(shown.begin(), shown.end());
      texts.push_back({transform.mapRect(QRectF(at.x(), at.y() - item.ascent(), item.width(),
                                                item.ascent() + item.descent())),
                       shown});
    }
    QTransform transform;
    std::vector<Text> texts;
    std::vector<QRectF> pictures;
  };
  QSize m_size;
  int m_dpi;
  mutable Engine m_engine;
};

mode_t Mode(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t Owner(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// A console user made by useradd with a home of its own (0755, theirs), and a folder
// only root may write in (0755, root's) beside it.
class UserDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures::Report(m_user.outcome())) return;
    ASSERT_TRUE(m_home.isValid() && m_rootOnly.isValid());
    home = m_home.path();
    rootOnly = m_rootOnly.path();
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), m_user.uid(), m_user.gid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0755), 0);
    NSTools::shareInstance()->setHomePathForTesting(home);
    ASSERT_EQ(NSTools::shareInstance()->ConsoleUser().uid, m_user.uid());
    m_main.resize(700, 500);
    m_main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_main));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w)) d->reject();
    NSTools::shareInstance()->setHomePathForTesting(QString());
  }

  QFileDialog* Open(const DialogKind& kind, const QString& start = QString()) {
    QFileDialog* dialog = gui::MakeFileDialog(&m_main, start);
    kind.setUp(dialog);
    dialog->open();
    return QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
  }

  // The dialog's New Folder button, as a person finds it: the visible tool button with
  // the toolkit's "Create New Folder" tip.
  static QToolButton* NewFolderButton(QFileDialog* dialog) {
    const QString tip = QCoreApplication::translate("QFileDialog", "Create New Folder");
    for (QToolButton* b : dialog->findChildren<QToolButton*>())
      if (b->isVisible() && b->toolTip() == tip) return b;
    return nullptr;
  }

  // Clicks New Folder and waits for its name question.
  static QInputDialog* AskNewFolder(QFileDialog* dialog) {
    QToolButton* button = NewFolderButton(dialog);
    if (!button || !button->isEnabled()) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    QInputDialog* ask = nullptr;
    (void)QTest::qWaitFor([&] {
      for (QInputDialog* d : dialog->findChildren<QInputDialog*>())
        if (d->isVisible()) ask = d;
      return ask != nullptr;
    });
    return ask;
  }

  static QPushButton* OkOf(QInputDialog* ask) {
    auto* buttons = ask->findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
  }

  // Names the folder and presses OK.
  static bool Answer(QInputDialog* ask, const QString& name) {
    auto* edit = ask->findChild<QLineEdit*>();
    QPushButton* ok = OkOf(ask);
    if (!edit || !ok) return false;
    edit->selectAll();
    QTest::keyClicks(edit, name);
    if (!ok->isEnabled()) return false;
    QTest::mouseClick(ok, Qt::LeftButton);
    return true;
  }

  // A picture of the dialog with what stands above it, once drawn (only when pictures
  // are asked for: the wait is for the X server's screen, not for the test).
  static void Shot(QFileDialog* dialog, const char* kind, const char* step) {
    if (qEnvironmentVariableIsEmpty("TOVREL_SHOW_OUT")) return;
    dialog->repaint();
    QTest::qWait(300);
    test::SaveShot(dialog, QStringLiteral("file-dialog-%1-%2").arg(QLatin1String(kind), QLatin1String(step)));
  }

  static QMessageBox* VisibleBox(QWidget* parent) {
    for (QMessageBox* box : parent->findChildren<QMessageBox*>())
      if (box->isVisible()) return box;
    return nullptr;
  }

  fixtures::TestUser m_user{"dialogs"};
  QTemporaryDir m_home, m_rootOnly;
  QString home, rootOnly;
  QWidget m_main;
};

// The interface speaks `language` (0 English, 7 Arabic), in its direction.
void Speak(int64_t language) {
  NSLanguage::shareInstance()->setLanguage(language);
  gui::ApplyLayoutDirection();
}
// English again however the test ends.
[[nodiscard]] auto EnglishAfterwards() {
  return qScopeGuard([] { Speak(0); });
}

class FileDialogShow : public UserDialogs, public ::testing::WithParamInterface<DialogKind> {};

// New Folder asks for a name, makes the folder as the console user (theirs, as they
// would make it) and chooses it or goes into it; where that user may not write it is
// refused with the not-writable text, and nothing is made.
TEST_P(FileDialogShow, NewFolderIsTheConsoleUsersAndRefusedWhereTheyMayNotWrite) {
  QFileDialog* dialog = Open(GetParam());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home).canonicalPath());

  QInputDialog* ask = AskNewFolder(dialog);
  ASSERT_TRUE(ask) << "no name question after New Folder";
  EXPECT_EQ(ask->textValue(), QCoreApplication::translate("QFileDialog", "New Folder"));
  // Names that are no folder of this one are not taken.
  for (const char* bad : {"", ".", "..", "a/b"}) {
    ask->setTextValue(QString::fromUtf8(bad));
    EXPECT_FALSE(OkOf(ask)->isEnabled()) << '"' << bad << '"';
  }
  ask->setTextValue(QStringLiteral("rec1"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ask));
  Shot(dialog, GetParam().name, "new-folder-question");
  QPointer<QInputDialog> asked(ask);
  ASSERT_TRUE(Answer(ask, QStringLiteral("rec1")));
  const QString made = home + QStringLiteral("/rec1");
  TOVREL_TRY_VERIFY(QFileInfo(made).isDir() && !asked);
  EXPECT_EQ(Owner(made), m_user.uid());
  EXPECT_EQ(Mode(made), 0755u);
  // A folder dialog has chosen it; the others have gone into it.
  if (dialog->fileMode() == QFileDialog::Directory)
    EXPECT_EQ(dialog->selectedFiles().value(0).toStdString(), made.toStdString());
  else
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), made.toStdString());
  EXPECT_FALSE(VisibleBox(dialog));
  Shot(dialog, GetParam().name, "new-folder-made");

  dialog->setDirectory(rootOnly);
  ask = AskNewFolder(dialog);
  ASSERT_TRUE(ask);
  ASSERT_TRUE(Answer(ask, QStringLiteral("rec2")));
  QMessageBox* refused = nullptr;
  TOVREL_TRY_VERIFY((refused = VisibleBox(dialog)));
  EXPECT_EQ(refused->text(), gui::Tr(QStringLiteral("TargetNotWritable"))
                                 .replace(QStringLiteral("%@"), QChar(0x2066) + rootOnly + QChar(0x2069)));
  EXPECT_EQ(refused->textFormat(), Qt::PlainText);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(refused));
  Shot(dialog, GetParam().name, "new-folder-refused");
  refused->buttons().value(0)->click();
  EXPECT_FALSE(QFileInfo::exists(rootOnly + QStringLiteral("/rec2")));
  EXPECT_TRUE(QDir(rootOnly).isEmpty());
}

// Nothing in the dialog renames, removes or moves a file: its menu offers no Rename or
// Delete, no row can be edited or dropped on, and a drop is refused.
TEST_P(FileDialogShow, NothingIsRenamedDeletedOrMoved) {
  ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("old")));
  ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("sub")));
  QFileDialog* dialog = Open(GetParam());
  ASSERT_TRUE(dialog);
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(view);
  QAbstractItemModel* model = view->model();
  QPersistentModelIndex old, sub;
  TOVREL_TRY_VERIFY([&] {
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = model->index(row, 0, view->rootIndex());
      if (index.data().toString() == u"old") old = index;
      if (index.data().toString() == u"sub") sub = index;
    }
    return old.isValid() && sub.isValid();
  }());
  for (const QModelIndex& index : {QModelIndex(old), QModelIndex(sub), view->rootIndex()}) {
    EXPECT_FALSE(model->flags(index) & Qt::ItemIsEditable) << index.data().toString().toStdString();
    EXPECT_FALSE(model->flags(index) & Qt::ItemIsDropEnabled) << index.data().toString().toStdString();
  }

  // The menu of a folder, as a right click opens it: it runs its own loop, so its items
  // are read when it shows, and it is closed from there.
  struct MenuReader : QObject {
    QList<QAction*> shown;
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* menu = qobject_cast<QMenu*>(watched);
      if (menu && event->type() == QEvent::Show && !seen) {
        seen = true;
        for (QAction* action : menu->actions())
          if (action->isVisible() && !action->isSeparator()) shown << action;
        QMetaObject::invokeMethod(menu, "close", Qt::QueuedConnection);
      }
      return false;
    }
  } reader;
  qApp->installEventFilter(&reader);
  view->scrollTo(old);
  emit view->customContextMenuRequested(view->visualRect(old).center());
  qApp->removeEventFilter(&reader);
  ASSERT_TRUE(reader.seen);
  EXPECT_FALSE(reader.shown.isEmpty());
  for (QAction* action : reader.shown) {
    EXPECT_NE(action->objectName(), "qt_rename_action");
    EXPECT_NE(action->objectName(), "qt_delete_action");
    EXPECT_NE(action->text(), QCoreApplication::translate("QFileDialog", "&Rename"));
    EXPECT_NE(action->text(), QCoreApplication::translate("QFileDialog", "&Delete"));
  }

  // "old" dropped on "sub" and on the folder shown.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(home + QStringLiteral("/old"))});
  ASSERT_TRUE(sub.isValid());
  EXPECT_FALSE(model->dropMimeData(&data, Qt::MoveAction, -1, -1, sub));
  EXPECT_FALSE(model->dropMimeData(&data, Qt::MoveAction, -1, -1, view->rootIndex()));
  EXPECT_TRUE(QFileInfo(home + QStringLiteral("/old")).isDir());
  EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/sub/old")));
}

// The New Folder question is wide enough for the window manager to show its whole title:
// the toolkit gives it with the program's name after it, and the manager draws it in a bold
// type between the window's icon and its close button, shortened where it does not fit.
TEST_P(FileDialogShow, NewFolderQuestionShowsItsWholeTitle) {
  const QString before = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovrel Data Recovery"));
  const auto restore = qScopeGuard([&] { QGuiApplication::setApplicationDisplayName(before); });
  QFileDialog* dialog = Open(GetParam());
  ASSERT_TRUE(dialog);
  QInputDialog* ask = AskNewFolder(dialog);
  ASSERT_TRUE(ask);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ask));
  const QString title = ask->windowTitle() + QStringLiteral(" \u2014 Tovrel Data Recovery");
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // Room for the icon and three buttons (a manager may keep minimise and maximise).
  EXPECT_GE(ask->width(), metrics.horizontalAdvance(title) + 4 * metrics.height()) << title.toStdString();
  if (!qEnvironmentVariableIsEmpty("TOVREL_SHOW_OUT")) {
    // With a window manager, once it has framed the question.
    if (!qEnvironmentVariableIsEmpty("TOVREL_WINDOW_MANAGER"))
      (void)QTest::qWaitFor([ask] { return ask->frameGeometry().height() > ask->height(); });
    QTest::qWait(300);
    test::SaveShot(ask, QStringLiteral("file-dialog-%1-new-folder-title").arg(QLatin1String(GetParam().name)));
  }
  ask->reject();
}

// In Arabic the dialog's paths, sizes and dates read left to right, each a run of its own
// (not "home/user/" or "KB 7.17"): the folders of the "Look in" list, and each row's size
// and date. Sizes and dates are written as the rest of the program writes them ("7.17KB",
// not the system locale's "7.00 KiB"; "2026-12-16 16:38", no English month). Going to a
// folder of that list still goes there.
TEST_P(FileDialogShow, PathsSizesAndDatesReadLeftToRightInArabic) {
  ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("sub")));
  for (const char* name : {"record.dat", "photo.jpg"}) {
    QFile file(home + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(7 * 1024, 'x')), 7 * 1024);
  }
  const auto restore = EnglishAfterwards();
  Speak(7);
  ASSERT_TRUE(gui::IsRightToLeft());
  const auto isolated = [](const QString& text) { return QChar(0x2066) + text + QChar(0x2069); };

  QFileDialog* dialog = Open(GetParam());
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isRightToLeft());
  dialog->setViewMode(QFileDialog::Detail);
  auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* lookIn = dialog->findChild<QComboBox*>(QStringLiteral("lookInCombo"));
  ASSERT_TRUE(tree && lookIn);
  const QString shownFolder = dialog->directory().absolutePath();
  TOVREL_TRY_COMPARE(lookIn->currentText().toStdString(), isolated(shownFolder).toStdString());

  // Every row dated (the toolkit's model fills the columns once it has looked at a file).
  QAbstractItemModel* model = tree->model();
  const auto rows = [&] {
    std::vector<QModelIndex> found;
    for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
      found.push_back(model->index(row, 0, tree->rootIndex()));
    return found;
  };
  const size_t expected = dialog->fileMode() == QFileDialog::Directory ? 1 : 2;
  const auto dated = [&] {
    const std::vector<QModelIndex> listed = rows();
    return listed.size() == expected && std::all_of(listed.begin(), listed.end(), [](const QModelIndex& i) {
             return !i.siblingAtColumn(3).data().toString().isEmpty();
           });
  };
  TOVREL_TRY_VERIFY(dated());
  for (const QModelIndex& row : rows()) {
    const std::string name = row.data().toString().toStdString();
    const QString size = row.siblingAtColumn(1).data().toString(), date = row.siblingAtColumn(3).data().toString();
    const QDateTime modified = QFileInfo(home + QLatin1Char('/') + QString::fromStdString(name)).lastModified();
    EXPECT_EQ(date.toStdString(),
              isolated(NSString::TimeYYYYMMDDhhmmTimeInterval(double(modified.toMSecsSinceEpoch()))).toStdString())
        << name;
    if (name == "sub") {
      EXPECT_EQ(size.toStdString(), "") << name;
    } else {
      EXPECT_EQ(size.toStdString(), gui::OwnDirection(NSString::byte(7 * 1024)).toStdString()) << name;
      EXPECT_EQ(NSString::byte(7 * 1024), QStringLiteral("7.17KB"));  // which reads left to right
    }
  }
  dialog->resize(900, 420);  // the date whole in the picture
  Shot(dialog, GetParam().name, "ar");

  dialog->setDirectory(home + QStringLiteral("/sub"));
  TOVREL_TRY_COMPARE(lookIn->currentText().toStdString(), isolated(home + QStringLiteral("/sub")).toStdString());
  // The list of folders as it opens: the one shown and those above it.
  lookIn->showPopup();
  lookIn->hidePopup();
  const int above = lookIn->findText(isolated(shownFolder));
  ASSERT_GE(above, 0);
  EXPECT_GE(lookIn->findText(isolated(QStringLiteral("/"))), 0);
  lookIn->setCurrentIndex(above);
  emit lookIn->textActivated(lookIn->currentText());
  TOVREL_TRY_COMPARE(dialog->directory().absolutePath().toStdString(), shownFolder.toStdString());
}

// In English and in Arabic the detail list shows each size, type and date whole, a folder,
// the program's scan record and a file of no known type are named in the interface
// language, and Cancel speaks it and shows its whole label.
TEST_P(FileDialogShow, ColumnsAndCancelShowTheirWholeTextsInTheInterfaceLanguage) {
  ASSERT_TRUE(QDir(home).mkdir(QStringLiteral("sub")));
  const QDateTime modified(QDate(2026, 12, 16), QTime(16, 38, 26));
  const timespec times[2] = {{modified.toSecsSinceEpoch(), 0}, {modified.toSecsSinceEpoch(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home + QStringLiteral("/sub")).constData(), times, 0), 0);
  for (const auto& [name, bytes] : {std::pair{"record.dat", 34600}, std::pair{"notes", 120}, std::pair{"page.txt", 60}}) {
    QFile file(home + QLatin1Char('/') + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(bytes, 'x')), bytes);
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  const auto restore = EnglishAfterwards();
  for (const int64_t language : {int64_t(0), int64_t(7)}) {
    SCOPED_TRACE(language);
    Speak(language);
    QFileDialog* dialog = Open(GetParam());
    ASSERT_TRUE(dialog);
    dialog->setViewMode(QFileDialog::Detail);
    // Every file, where the dialog offers them all.
    const bool all = dialog->nameFilters().contains(QStringLiteral("*"));
    if (all) dialog->selectNameFilter(QStringLiteral("*"));
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(tree);
    QAbstractItemModel* model = tree->model();
    const size_t expected = all ? 4 : 1;
    const auto rows = [&] {
      std::vector<QModelIndex> found;
      for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
        found.push_back(model->index(row, 0, tree->rootIndex()));
      return found;
    };
    // Every row dated and sized (the toolkit's model fills the columns once it has looked).
    const auto filled = [&] {
      const std::vector<QModelIndex> listed = rows();
      return listed.size() == expected && std::all_of(listed.begin(), listed.end(), [](const QModelIndex& i) {
               return !i.siblingAtColumn(3).data().toString().isEmpty();
             });
    };
    TOVREL_TRY_VERIFY(filled());
    const QFontMetrics metrics(tree->font());
    const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    // Every size, type and date whole in its column (sized in a later layout pass).
    const auto whole = [&] {
      for (const QModelIndex& row : rows())
        for (int column = 1; column <= 3; ++column)
          if (metrics.horizontalAdvance(row.siblingAtColumn(column).data().toString()) + margins >
              tree->header()->sectionSize(column))
            return false;
      return true;
    };
    (void)QTest::qWaitFor(whole, 3000);
    Shot(dialog, GetParam().name, language == 7 ? "columns-ar" : "columns-en");
    for (const QModelIndex& row : rows()) {
      const QString name = row.data().toString();
      SCOPED_TRACE(name.toStdString());
      for (int column = 1; column <= 3; ++column) {
        const QString text = row.siblingAtColumn(column).data().toString();
        EXPECT_LE(metrics.horizontalAdvance(text) + margins, tree->header()->sectionSize(column))
            << "column " << column << " cuts " << text.toStdString();
      }
      const QString type = row.siblingAtColumn(2).data().toString();
      // Dated as the program dates files, in either language: no month's name.
      EXPECT_EQ(row.siblingAtColumn(3).data().toString(), gui::LeftToRight(QStringLiteral("2026-12-16 16:38")));
      if (name == u"sub") {
        EXPECT_EQ(type, gui::Tr(QStringLiteral("FileDialogTypeFolder")));
      } else if (name == u"record.dat") {
        EXPECT_EQ(type, gui::Tr(QStringLiteral("扫描记录"))) << "the program's own scan record";
        EXPECT_EQ(row.siblingAtColumn(1).data().toString(), gui::OwnDirection(QStringLiteral("34.60KB")));
      } else if (name == u"notes") {
        EXPECT_EQ(type, gui::Tr(QStringLiteral("FileDialogTypeUnknown")));
        // "120 bytes" with the word for bytes in the interface language: in Arabic the
        // count stands first, on the right.
        const QString size = row.siblingAtColumn(1).data().toString();
        EXPECT_EQ(size, gui::OwnDirection(QStringLiteral("120 ") + gui::Tr(QStringLiteral("bytes"))));
        if (language == 7) {
          QRectF count, word;
          const DrawnItems drawn(tree->viewport());
          for (const auto& t : drawn.texts())
            if (QRectF(tree->visualRect(row.siblingAtColumn(1))).contains(t.place.center()))
              (t.shown.contains(QStringLiteral("120")) ? count : word) |= t.place;
          ASSERT_FALSE(count.isEmpty() || word.isEmpty());
          EXPECT_GT(count.left(), word.left()) << size.toStdString();
        }
      } else if (name == u"page.txt") {
        EXPECT_NE(type, gui::Tr(QStringLiteral("FileDialogTypeUnknown"))) << "a known type is the system's";
      }
    }
    EXPECT_NE(gui::Tr(QStringLiteral("FileDialogTypeFolder")), QStringLiteral("FileDialogTypeFolder"));
    EXPECT_NE(gui::Tr(QStringLiteral("扫描记录")), gui::Tr(QStringLiteral("FileDialogTypeUnknown")));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* cancel = buttons ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
    ASSERT_TRUE(cancel);
    // Named again once the toolkit has named it in a language just installed.
    TOVREL_TRY_COMPARE(cancel->text(), gui::Tr(QStringLiteral("取消")));
    (void)QTest::qWaitFor([&] { return cancel->width() >= cancel->sizeHint().width(); }, 3000);
    EXPECT_GE(cancel->width(), cancel->sizeHint().width()) << "Cancel is cut";
    // Narrow, the list scrolls sideways: the names keep some room and nothing is cut.
    const int wide = tree->viewport()->width();
    dialog->resize(dialog->minimumSizeHint().width(), dialog->height());
    (void)QTest::qWaitFor([&] { return tree->viewport()->width() < wide; }, 3000);
    Shot(dialog, GetParam().name, language == 7 ? "narrow-ar" : "narrow-en");
    EXPECT_GE(tree->header()->sectionSize(0), metrics.horizontalAdvance(QStringLiteral("wwwwwwwwww")));
    EXPECT_TRUE(whole()) << "narrow, a column cuts its text";
    dialog->reject();
  }
}

// In English and in Arabic each button's label stands beside its icon, the two centred
// together (in Arabic the label does not run to the button's far edge), and the name
// filters read in their own order ("*.dat", not "dat.*"), shown and in their list.
TEST_P(FileDialogShow, ButtonLabelsStandBesideTheirIconsAndFiltersKeepTheirOrder) {
  const auto restore = EnglishAfterwards();
  for (const int64_t language : {int64_t(0), int64_t(7)}) {
    SCOPED_TRACE(language);
    Speak(language);
    QFileDialog* dialog = Open(GetParam());
    ASSERT_TRUE(dialog);
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(box);
    int shown = 0;
    for (QAbstractButton* button : box->buttons()) {
      if (!button->isVisible()) continue;
      ++shown;
      SCOPED_TRACE(button->text().toStdString());
      // Under X the buttons have the style's icons; the offscreen platform gives none.
      if (button->icon().isNull()) button->setIcon(button->style()->standardIcon(QStyle::SP_DialogSaveButton));
      const DrawnItems drawn(button);
      // The icon: the picture smaller than the button (the style may draw its face as one).
      std::vector<QRectF> icons;
      for (const QRectF& picture : drawn.pictures())
        if (picture.width() < button->width() / 2) icons.push_back(picture);
      ASSERT_EQ(icons.size(), 1u);
      ASSERT_FALSE(drawn.texts().empty());
      const QRectF icon = icons.front();
      QRectF label;
      for (const auto& t : drawn.texts()) label |= t.place;
      // The icon leads: on the left in English, on the right in Arabic.
      const bool rightToLeft = language == 7;
      const QRectF first = rightToLeft ? label : icon, second = rightToLeft ? icon : label;
      const double gap = second.left() - first.right();
      EXPECT_GE(gap, 2) << "the label touches its icon";
      EXPECT_LE(gap, 8) << "the label stands apart from its icon";
      const double before = first.left(), after = button->width() - second.right();
      EXPECT_GE(std::min(before, after), 6) << "against the button's edge";
      // (The toolkit's own left-to-right buttons stand up to 4 pixels off.)
      EXPECT_LE(std::abs(before - after), 5) << "not centred: " << before << " and " << after;
    }
    EXPECT_EQ(shown, 2);

    auto* filters = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_TRUE(filters);
    // The patterns (a folder dialog lists "Directories" instead; a filter named in Arabic
    // reads right to left, as it should).
    for (const QString& filter : dialog->nameFilters()) {
      if (filters->findText(filter) < 0 || filter.isRightToLeft()) continue;
      SCOPED_TRACE(filter.toStdString());
      dialog->selectNameFilter(filter);
      EXPECT_EQ(filters->currentText(), filter) << "the dialog's own text";
      EXPECT_EQ(DrawnItems(filters).Line(), filter);
      if (filter == dialog->nameFilters().front())
        Shot(dialog, GetParam().name, language == 7 ? "labels-ar" : "labels-en");
    }
    if (dialog->nameFilters().size() > 1) {
      filters->showPopup();
      QAbstractItemView* list = filters->view();
      TOVREL_TRY_VERIFY(list->isVisible());
      if (language == 7) Shot(dialog, GetParam().name, "filter-list-ar");
      const DrawnItems drawn(list->viewport());
      for (int row = 0; row < filters->count(); ++row) {
        if (filters->itemText(row).isRightToLeft()) continue;
        EXPECT_EQ(drawn.Line(list->visualRect(filters->model()->index(row, 0))), filters->itemText(row));
      }
      filters->hidePopup();
    }
    dialog->reject();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileDialogShow, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// The rows listed of the home and of a root-only folder: what the console user may enter
// and list, nothing more.
TEST_F(UserDialogs, OnlyWhatTheConsoleUserMayEnterIsListed) {
  const struct {
    const char* name;
    bool folder;
    mode_t mode;
    bool rootsOwn;
    bool listed;
  } rows[] = {
      {"mine", true, 0700, false, true},
      {"shared", true, 0755, true, true},
      {"passage", true, 0711, true, true},  // entered, not listed: see below
      {"private", true, 0700, true, false},
      {"locked", true, 0000, false, false},
      {"record.dat", false, 0644, false, true},
      {"secret.dat", false, 0600, true, true},  // its name is the user's to see
  };
  for (const auto& r : rows) {
    const QString path = home + QLatin1Char('/') + QLatin1String(r.name);
    if (r.folder) ASSERT_TRUE(QDir().mkdir(path));
    else ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), r.mode), 0);
    if (!r.rootsOwn) {
      ASSERT_EQ(::chown(QFile::encodeName(path).constData(), m_user.uid(), m_user.gid()), 0);
    }
  }
  ASSERT_TRUE(QFile(home + QStringLiteral("/passage/inside.dat")).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QFile(home + QStringLiteral("/private/inside.dat")).open(QIODevice::WriteOnly));

  QFileDialog* dialog = Open(kKinds[2]);
  ASSERT_TRUE(dialog);
  dialog->selectNameFilter(QStringLiteral("*"));
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(view);
  const auto listed = [view] {
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
      names << view->model()->index(row, 0, view->rootIndex()).data().toString();
    names.sort();
    return names;
  };
  QStringList expected;
  for (const auto& r : rows)
    if (r.listed) expected << QString::fromLatin1(r.name);
  expected.sort();
  TOVREL_TRY_COMPARE(listed(), expected);

  // A folder the user may enter but not list, or may not enter (typed, or reached
  // through a link), lists nothing, though the toolkit's model has read it (as root).
  for (const QString& typed : {home + QStringLiteral("/passage"), home + QStringLiteral("/private"),
                               rootOnly + QStringLiteral("/link")}) {
    if (typed.endsWith(QStringLiteral("/link"))) {
      ASSERT_TRUE(QFile::link(home + QStringLiteral("/private"), typed));
    }
    dialog->setDirectory(home);
    TOVREL_TRY_COMPARE(listed(), expected);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(typed);
    QTest::keyClick(name, Qt::Key_Return);
    TOVREL_TRY_COMPARE(QDir(dialog->directory()).dirName(), QFileInfo(typed).fileName());
    auto* files = qobject_cast<QAbstractProxyModel*>(view->model());
    ASSERT_TRUE(files);
    TOVREL_TRY_VERIFY(files->sourceModel()->rowCount(files->mapToSource(view->rootIndex())) == 1);
    EXPECT_EQ(listed(), QStringList()) << typed.toStdString();
    EXPECT_TRUE(dialog->isVisible());
  }
}

// What the console user may not read, in their home: links to files of root's (0600 in a
// folder of root's, 0700) and a file of root's (0600). The dialog lists the names; nothing
// behind them is opened or read, and of a link it shows nothing of the target (size,
// type, date). The user's own files show their size and type.
TEST_F(UserDialogs, NothingTheUserMayNotReadIsOpenedOrShown) {
  const QString vault = rootOnly + QStringLiteral("/vault");
  ASSERT_TRUE(QDir().mkdir(vault));
  ASSERT_EQ(::chmod(QFile::encodeName(vault).constData(), 0700), 0);
  const QString picture = vault + QStringLiteral("/picture"), film = vault + QStringLiteral("/film.png"),
                sealed = home + QStringLiteral("/sealed"), mine = home + QStringLiteral("/mine.png");
  // Pictures by ImageMagick; the names without extension are typed by their content.
  for (const QString& made : {picture, film, sealed, mine}) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/convert-im6.q16"),
                                {QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("plasma:"),
                                 QStringLiteral("png:") + made}),
              0);
    ASSERT_EQ(::chmod(QFile::encodeName(made).constData(), 0600), 0);
  }
  ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), m_user.uid(), m_user.gid()), 0);
  ASSERT_TRUE(QFile::link(picture, home + QStringLiteral("/holiday")));
  ASSERT_TRUE(QFile::link(film, home + QStringLiteral("/film.png")));
  static const char* const kNames[] = {"holiday", "film.png", "sealed", "mine.png"};
  fixtures::OpenWatch watch({picture.toStdString(), film.toStdString(), sealed.toStdString()});
  ASSERT_TRUE(watch.watching());

  QFileDialog* dialog = Open(kKinds[2]);
  ASSERT_TRUE(dialog);
  dialog->selectNameFilter(QStringLiteral("*"));
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_TRUE(view);
  auto* model = qobject_cast<QAbstractProxyModel*>(view->model());
  ASSERT_TRUE(model);
  const auto find = [&](const QString& name) {
    return model->match(model->index(0, 0, view->rootIndex()), Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
  };
  // A row as shown: name, size, type, date.
  const auto row = [&](const QString& name) {
    std::vector<std::string> columns;
    const QModelIndex index = find(name);
    for (int c = 0; index.isValid() && c < 4; ++c)
      columns.push_back(index.siblingAtColumn(c).data().toString().toStdString());
    return columns;
  };
  // Every row typed by the toolkit's model, which it does once it has looked at the file.
  TOVREL_TRY_VERIFY(std::all_of(std::begin(kNames), std::end(kNames), [&](const char* name) {
    const QModelIndex index = find(QString::fromLatin1(name));
    return index.isValid() && !model->mapToSource(index).siblingAtColumn(2).data().toString().isEmpty();
  }));

  EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
  const std::vector<std::string> mineShown = row(QStringLiteral("mine.png"));
  ASSERT_EQ(mineShown.size(), 4u);
  const std::string pngType = mineShown[2];
  EXPECT_NE(mineShown[1], "");
  EXPECT_NE(pngType, "");
  for (const QString& link : {QStringLiteral("holiday"), QStringLiteral("film.png")}) {
    const std::vector<std::string> shown = row(link);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1], "") << link.toStdString() << ": size of the target";
    EXPECT_EQ(shown[3], "") << link.toStdString() << ": date of the target";
  }
  EXPECT_NE(row(QStringLiteral("holiday")).at(2), pngType) << "typed by the target's content";
  EXPECT_NE(row(QStringLiteral("sealed")).at(2), pngType) << "typed by its content";
}

// The New Folder question sees names as the console user does. In their home, a link
// "New Folder" to a folder of root's is a name taken, not a folder to go into. In a
// folder of root's they may not enter, root's file "New Folder" is not theirs to see:
// "New Folder" is proposed and taken, and making it is refused.
TEST_F(UserDialogs, NewFolderNamesAreCheckedAsTheConsoleUser) {
  const QString base = QCoreApplication::translate("QFileDialog", "New Folder");
  const QString locked = rootOnly + QStringLiteral("/locked");
  ASSERT_TRUE(QDir().mkdir(locked));
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
  ASSERT_TRUE(QFile(locked + QLatin1Char('/') + base).open(QIODevice::WriteOnly));
  ASSERT_TRUE(QDir().mkdir(locked + QStringLiteral("/inner")));
  ASSERT_TRUE(QFile::link(locked + QStringLiteral("/inner"), home + QLatin1Char('/') + base));
  const struct {
    QString folder;
    QString proposed;
    bool takesBase;
  } rows[] = {{home, base + QStringLiteral("2"), false}, {locked, base, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder.toStdString());
    QFileDialog* dialog = Open(kKinds[0], r.folder);
    ASSERT_TRUE(dialog);
    dialog->setDirectory(r.folder);
    QInputDialog* ask = AskNewFolder(dialog);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->textValue().toStdString(), r.proposed.toStdString());
    ask->setTextValue(base);
    EXPECT_EQ(OkOf(ask)->isEnabled(), r.takesBase);
    if (r.takesBase) {
      QTest::mouseClick(OkOf(ask), Qt::LeftButton);
      TOVREL_TRY_VERIFY(VisibleBox(dialog) != nullptr);
      VisibleBox(dialog)->buttons().value(0)->click();
    } else {
      ask->reject();
    }
    dialog->reject();
  }
  EXPECT_TRUE(QFileInfo(locked + QLatin1Char('/') + base).isFile());
  EXPECT_EQ(QDir(locked).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden, QDir::Name),
            (QStringList{base, QStringLiteral("inner")}));
  EXPECT_TRUE(QDir(locked + QStringLiteral("/inner")).isEmpty());
}

// The save dialog of a record: the chosen name always ends in ".dat", whatever the
// person typed; a name that ends in it already is kept as typed.
TEST_F(UserDialogs, ASavedRecordsNameEndsInItsSuffix) {
  const struct {
    const char* typed;
    const char* saved;
  } rows[] = {
      {"many2.img", "many2.img.dat"}, {"many2", "many2.dat"}, {"scan.dat", "scan.dat"},
      {"SCAN.DAT", "SCAN.DAT"},       {"a.b.c", "a.b.c.dat"}, {"disk.dat.img", "disk.dat.img.dat"},
  };
  for (const auto& r : rows) {
    QFileDialog* dialog = Open(kKinds[1]);
    ASSERT_TRUE(dialog);
    QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QString::fromUtf8(r.typed));
    QTest::keyClick(name, Qt::Key_Return);
    TOVREL_TRY_COMPARE(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), (home + QLatin1Char('/') + QString::fromUtf8(r.saved)).toStdString())
        << r.typed;
  }
}

// A record of that name already there: the dialog asks about replacing that file, the
// one with the suffix.
TEST_F(UserDialogs, TheReplaceQuestionNamesTheFileWithTheSuffix) {
  ASSERT_TRUE(QFile(home + QStringLiteral("/many2.img.dat")).open(QIODevice::WriteOnly));
  QFileDialog* dialog = Open(kKinds[1]);
  ASSERT_TRUE(dialog);
  QSignalSpy chosen(dialog, &QFileDialog::fileSelected);
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  name->setText(QStringLiteral("many2.img"));
  // The question is modal: it is read and answered when it shows, inside its own loop.
  struct Answerer : QObject {
    QString asked;
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* box = qobject_cast<QMessageBox*>(watched);
      if (box && event->type() == QEvent::Show && asked.isEmpty()) {
        asked = box->text();
        QMetaObject::invokeMethod(box->button(QMessageBox::Yes), "click", Qt::QueuedConnection);
      }
      return false;
    }
  } answerer;
  qApp->installEventFilter(&answerer);
  QTest::keyClick(name, Qt::Key_Return);
  qApp->removeEventFilter(&answerer);
  const QString asked = answerer.asked;
  TOVREL_TRY_COMPARE(chosen.count(), 1);
  EXPECT_TRUE(asked.contains(QStringLiteral("many2.img.dat"))) << asked.toStdString();
  EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), (home + QStringLiteral("/many2.img.dat")).toStdString());
}

}  // namespace
}  // namespace tovrel
