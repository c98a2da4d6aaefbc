#pragma once
// Driving the recover flow's sheets and folder panel in tests, found files of the
// fixture images with a disk model that reads them, and loop-mounted volumes (root).
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/core/NSDiskModel.h"
#include "app/core/tests/found_files.h"
#include "app/core/tests/session_fakes.h"
#include "platform/disks/DiskSource.h"
#include "tests/fixtures/LoopDevice.h"
#include "tests/fixtures/Steps.h"

namespace tovrel::recovery_test {

// The visible sheet of `parent`, waiting up to `ms`.
inline QMessageBox* WaitBox(QWidget* parent, int ms = 5000) {
  QMessageBox* found = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (QMessageBox* box : parent->findChildren<QMessageBox*>())
          if (box->isVisible()) found = box;
        return found != nullptr;
      },
      ms);
  return found;
}

inline bool NoVisibleBox(QWidget* parent) {
  for (QMessageBox* box : parent->findChildren<QMessageBox*>())
    if (box->isVisible()) return false;
  return true;
}

// Presses the button answering `code` (1000 the first).
inline bool Press(QMessageBox* box, int code) {
  for (QAbstractButton* b : box->buttons())
    if (b->property("tovrelResponse").toInt() == code) {
      b->click();
      return true;
    }
  return false;
}

inline QStringList ButtonTitles(QMessageBox* box) {
  QStringList titles;
  for (QAbstractButton* b : box->buttons()) titles << b->text();
  return titles;
}

inline QFileDialog* WaitPanel(QWidget* parent, int ms = 5000) {
  QFileDialog* found = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        for (QFileDialog* d : parent->findChildren<QFileDialog*>())
          if (d->isVisible()) found = d;
        return found != nullptr;
      },
      ms);
  return found;
}

// Chooses `folder` in the panel as the user would: opens it, then presses the button.
inline void Choose(QFileDialog* panel, const QString& folder) {
  panel->setDirectory(folder);
  if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit")) name->clear();
  static_cast<QDialog*>(panel)->accept();
}

// A disk model for a fixture image scanned with the found-files root.
inline NSDiskModelPtr ImageDisk(const std::string& image, const std::string& kind, const std::string& type) {
  auto disk = NSDiskModel::Create(disks::FakeDiskSource::Volume("loop99", 16 << 20, kind, type, "Fixture"));
  if (!disk) return nullptr;
  disk->setDAMediaBSDName(image);
  disk->setDAVolumePath(test::kFoundRoot.chopped(1).toStdString());
  return disk;
}

// The found deleted files of the fixture that are whole on the image.
inline std::vector<NSFileDataPtr> WholeDeletedFiles(const std::string& name, const std::vector<NSFileDataPtr>& found,
                                                    std::multiset<std::string>* md5s = nullptr) {
  std::vector<NSFileDataPtr> out;
  for (const FixtureEntry& e : FixtureManifest(name)) {
    if (e.state != "deleted" || e.hasNote("fragmented")) continue;
    if (auto f = test::FindFound(found, e)) {
      out.push_back(f);
      if (md5s) md5s->insert(e.md5);
    }
  }
  return out;
}

// MD5s of every regular file below `folder`.
inline std::multiset<std::string> TreeMd5s(const QString& folder) {
  std::multiset<std::string> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out.insert(test::FileMd5(it.next().toStdString()));
  return out;
}

inline bool Run(const QString& program, const QStringList& args, QString* output = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return false;
  if (output) *output = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A fresh volume ("ntfs": mkfs.ntfs and ntfs-3g; else mkfs.exfat and exfat-fuse) on a
// loop device, mounted in a temporary folder; undone when it goes. `ok` is false when it
// was not made, and outcome() says why (missing without root, a tool or /dev/fuse, a
// failure with the step's words otherwise).
class LoopVolume {
 public:
  explicit LoopVolume(const QString& fs) {
    if (!m_dir.isValid()) {
      m_outcome.failure = "no temporary folder: " + m_dir.errorString().toStdString();
      return;
    }
    const bool ntfs = fs == "ntfs";
    m_mount = m_dir.path() + "/mnt";
    m_volume.emplace((m_dir.path() + "/volume.img").toStdString(), uint64_t(16) << 20,
                     ntfs ? std::vector<std::string>{"mkfs.ntfs", "-F", "-Q", "-q"} : std::vector<std::string>{"mkfs.exfat"},
                     m_mount.toStdString(), "", std::vector<std::string>{ntfs ? "ntfs-3g" : "mount.exfat-fuse"});
    m_outcome = m_volume->outcome();
    ok = m_volume->made();
  }
  const fixtures::Outcome& outcome() const { return m_outcome; }
  QString mountPoint() const { return m_mount; }
  QString kernelName() const { return m_volume ? QString::fromStdString(m_volume->device()).mid(5) : QString(); }
  bool ok = false;

 private:
  QTemporaryDir m_dir;
  QString m_mount;
  // Undone before its folder goes.
  std::optional<fixtures::MountedImage> m_volume;
  fixtures::Outcome m_outcome;
};

}  // namespace tovrel::recovery_test
