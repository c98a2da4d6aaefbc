// The standalone file tree: filing by path, date and type, and the tri-state selection.
#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QTemporaryDir>

#include "app/core/NSLanguage.h"
#include "app/core/NSTreeListFile.h"
#include "app/core/tests/resultlist_files.h"

namespace tovrel {
namespace {

using resultlist_test::MakeFile;

QStringList Names(const NSTreeListFilePtr& node) {
  QStringList out;
  for (const auto& child : node->NextData()) out << child->Name();
  return out;
}

TEST(TreeListFile, PathFilingListsTheFileAtEveryComponent) {
  auto root = NSTreeListFile::init();
  auto a = MakeFile(QStringLiteral("b.txt"), QStringLiteral("/Users/a"), 1);
  auto c = MakeFile(QStringLiteral("c.txt"), QStringLiteral("/Users"), 1);
  root->AddPathFile(a, QStringLiteral("Users/a/b.txt"), nullptr);
  root->AddPathFile(c, QStringLiteral("Users/c.txt"), nullptr);
  EXPECT_EQ(root->FileNumber(), 2);
  ASSERT_EQ(Names(root), QStringList{QStringLiteral("Users")});
  const auto users = root->NextData()[0];
  EXPECT_EQ(users->FileNumber(), 2);
  EXPECT_EQ(users->GetTreeMode(), 1);
  EXPECT_EQ(users->UpNode(), root);
  EXPECT_EQ(Names(users), (QStringList{QStringLiteral("a"), QStringLiteral("c.txt")}));
  EXPECT_EQ(Names(users->NextData()[0]), QStringList{QStringLiteral("b.txt")});
  EXPECT_EQ(users->NextData()[0]->NextData()[0]->ArrFile(), NSTreeListFile::FileList{a});

  // "/", empty and none list the file at the receiving node only.
  for (const std::optional<QString>& path : {std::optional<QString>(QStringLiteral("/")), std::optional<QString>(QString()),
                                             std::optional<QString>()}) {
    auto leaf = NSTreeListFile::init();
    leaf->AddPathFile(a, path, nullptr);
    EXPECT_EQ(leaf->FileNumber(), 1);
    EXPECT_FALSE(leaf->isNextData());
  }
}

TEST(TreeListFile, TimeFilingUsesTheDateSortedByValue) {
  auto root = NSTreeListFile::init();
  const char* times[] = {"2024/05/02 10:00:00", "2023/12/30 09:00", "2024-01-15 08:00", " 2024-01-01"};
  for (const char* t : times) root->AddTimeFile(MakeFile(QStringLiteral("x"), QStringLiteral("/"), 1), QString::fromLatin1(t), nullptr);
  // Only leaves list files; a leading blank gives a child with an empty name.
  EXPECT_EQ(root->FileNumber(), 0);
  EXPECT_EQ(Names(root), (QStringList{QString(), QStringLiteral("2023-12-30"), QStringLiteral("2024-01-15"),
                                      QStringLiteral("2024-05-02")}));
  EXPECT_EQ(root->NextData()[1]->GetTreeMode(), 2);
  EXPECT_EQ(root->NextData()[1]->FileNumber(), 1);
}

TEST(TreeListFile, TypeFilingBuildsCategoryAndExtensionAndSelectionIsTriState) {
  NSLanguage::shareInstance()->setLanguage(0);
  auto root = NSTreeListFile::init();
  auto doc = MakeFile(QStringLiteral("r.DOCX"), QStringLiteral("/"), 1);
  auto jpg = MakeFile(QStringLiteral("p.jpg"), QStringLiteral("/"), 1);
  auto raw = MakeFile(QStringLiteral("noext"), QStringLiteral("/"), 1);
  root->AddTypeFile(doc, QStringLiteral("文档"), nullptr);
  root->AddTypeFile(jpg, QStringLiteral("图片"), nullptr);
  root->AddTypeFile(raw, QStringLiteral("图片"), nullptr);
  EXPECT_EQ(root->NewFileNum(), 3);
  const QString pictures = NSLanguage::shareInstance()->Localized(QStringLiteral("图片"));
  ASSERT_EQ(Names(root).front(), pictures);  // pictures rank before documents
  const auto images = root->NextData()[0];
  EXPECT_EQ(images->GetTreeMode(), 0);
  EXPECT_EQ(Names(images), (QStringList{QStringLiteral("jpg"), QStringLiteral("unknown")}));
  EXPECT_EQ(Names(root->NextData()[1]), QStringList{QStringLiteral("docx")});
  EXPECT_EQ(images->NextData()[0]->NewFileNum(), 1);

  struct Case {
    NSTreeListFile::FileList selected;
    int32_t root, images;
  };
  const Case cases[] = {{{}, 0, 0}, {{jpg}, -1, -1}, {{jpg, raw}, -1, 1}, {{jpg, raw, doc}, 1, 1}};
  for (const Case& c : cases) {
    root->CheckAllSelect(c.selected);
    EXPECT_EQ(root->GetSelectState(), c.root) << c.selected.size();
    EXPECT_EQ(images->GetSelectState(), c.images) << c.selected.size();
  }
  EXPECT_EQ(images->AllSelectFile().size(), 2u);
  root->SetAllSelect(0);
  EXPECT_EQ(images->NextData()[1]->GetSelectState(), 0);
  root->ClearNewFileNum();
  EXPECT_EQ(images->NextData()[0]->NewFileNum(), 0);
  EXPECT_EQ(root->KeyFile(QString()).size(), 3u);
  EXPECT_TRUE(root->KeyFile(QStringLiteral("x")).empty());
}

// A node's icon: the resource picture of its name, else the icon theme's picture of the
// file type it names, else the resource picture "其他"; names never leave the pictures folder.
TEST(TreeListFile, IconComesFromResourcesThenTheThemeThenOther) {
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid() && QDir(resources.path()).mkdir(QStringLiteral("images")));
  const auto picture = [&](const QString& name, const QColor& color) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(resources.path() + QStringLiteral("/images/") + name + QStringLiteral(".png")));
  };
  picture(QStringLiteral("v6_treepath_folder"), Qt::yellow);
  picture(QStringLiteral("jpg"), Qt::blue);  // a resource picture wins over the theme's
  const QImage folder = NSTreeListFile::IcoImage(QStringLiteral("v6_treepath_folder"), resources.path());
  ASSERT_FALSE(folder.isNull());
  EXPECT_EQ(folder.pixelColor(8, 8), QColor(Qt::yellow));
  EXPECT_EQ(NSTreeListFile::IcoImage(QStringLiteral("jpg"), resources.path()).pixelColor(8, 8), QColor(Qt::blue));
  // Nothing of the name and no "其他" yet: no picture.
  EXPECT_TRUE(NSTreeListFile::IcoImage(QStringLiteral("no such picture"), resources.path()).isNull());
  picture(QStringLiteral("其他"), Qt::red);
  EXPECT_EQ(NSTreeListFile::IcoImage(QStringLiteral("no such picture"), resources.path()).pixelColor(8, 8),
            QColor(Qt::red));
  EXPECT_EQ(NSTreeListFile::IcoImage(QString(), resources.path()).pixelColor(8, 8), QColor(Qt::red));
  // A name with a path in it is not looked up as one.
  picture(QStringLiteral("escape"), Qt::green);
  ASSERT_TRUE(QDir(resources.path()).mkdir(QStringLiteral("images/sub")));
  EXPECT_EQ(NSTreeListFile::IcoImage(QStringLiteral("../images/escape"), resources.path()).pixelColor(8, 8),
            QColor(Qt::red));
  // The desktop theme's picture of a file type, where a theme is installed.
  if (QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists()) {
    const QString theme = QIcon::themeName();
    const QStringList paths = QIcon::themeSearchPaths();
    // The offscreen platform of the tests names no icon folders; a desktop session does.
    if (!paths.contains(QStringLiteral("/usr/share/icons")))
      QIcon::setThemeSearchPaths(paths + QStringList{QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    for (const char* type : {".pdf", "mp4", ".txt"}) {
      const QImage themed = NSTreeListFile::IcoImage(QString::fromLatin1(type), resources.path());
      ASSERT_FALSE(themed.isNull()) << type;
      EXPECT_NE(themed.pixelColor(themed.width() / 2, themed.height() / 2), QColor(Qt::red)) << type;
    }
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(paths);
  }
  // Nodes made by the filings carry the folder picture's name and look it up.
  auto root = NSTreeListFile::init();
  root->AddPathFile(resultlist_test::MakeFile(QStringLiteral("b.txt"), QStringLiteral("/a"), 1), QStringLiteral("a/b.txt"),
                    nullptr);
  EXPECT_EQ(root->NextData()[0]->IcoName(), QStringLiteral("v6_treepath_folder"));
  root->SetIco(QStringLiteral(".png"));
  EXPECT_EQ(root->IcoName(), QStringLiteral(".png"));
}

}  // namespace
}  // namespace tovrel
