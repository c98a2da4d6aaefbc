#pragma once
// The disk page (page 0 of the home window's wizard): every volume the disk manager
// reports as a card in the "partitions and devices" section, every whole disk that
// holds a listed volume as a card in the "devices" section; both sections collapse.
// The page is the disk manager's delegate and starts discovery when it is made.
//
// For the home window: connect SelectScanDisk (the picked disk; a null model when the
// picked disk disappeared, so nothing is picked) and SelectCell (a volume card that
// appeared live was picked), and call UpdateLanguage after a language change. The
// scroll view NSSelectScanDiskScrollView holds the page and forwards both signals.
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/NSDiskManager.h"
#include "app/home/NSDiskItemView.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"

Q_DECLARE_METATYPE(tovrel::NSDiskModelPtr)

namespace tovrel {

// The disk page's layout arithmetic (flipped coordinates, before mirroring).
struct DiskPageGeometry {
  int columns = 1;
  std::vector<QRect> partitionCards;
  std::vector<QRect> deviceCards;
  QRect devicesHeader;
  int height = 0;  // the page's content height
};
// Cards of 260 × 60 in columns 270 apart from x = 10: as many as (width − 20) holds,
// never fewer than one.
int DiskColumnCount(int width);
DiskPageGeometry DiskItemAdapterGeometry(int width, const QRect& partitionsHeader, const QRect& devicesHeader,
                                         int partitionCount, int deviceCount, bool showPartitions, bool showDevices);

class NSSelectScanDiskView : public QWidget, public NSDiskManagerDelegate {
  Q_OBJECT
 public:
  // The application's page: the shared manager, discovering the system's disks.
  explicit NSSelectScanDiskView(QWidget* parent = nullptr);
  // A page over `manager`, discovery started from `source` (the system when null).
  NSSelectScanDiskView(NSDiskManager* manager, std::unique_ptr<disks::DiskSource> source, QWidget* parent = nullptr);
  ~NSSelectScanDiskView() override;

  // NSDiskManagerDelegate (main thread).
  void AddLogicalDisk(NSDiskModelPtr model) override;
  void AddPhysicalDisk(NSDiskModelPtr model) override;
  void RemoveDisk(NSDiskModelPtr model) override;

  // Rebuilds every card from the manager's lists (the refresh button).
  void RefreshBtEvent();
  // Collapse/expand buttons of the two sections.
  void DevicePartitionShowBtEvent();
  void DeviceDiskShowBtEvent();
  // Marks a card (or none) as picked and reports its disk.
  void setSelectDiskItemView(NSDiskItemView* card);
  NSDiskItemView* SelectDiskItemView() const { return m_selectItem; }
  // The disk last reported to the home window (null: none).
  NSDiskModelPtr SelectedDiskModel() const { return m_selectedModel; }
  // The disk of the card that shows the picked look now (null: none). A refresh, a
  // language change or a removal takes the picked card away; its disk stays reported.
  NSDiskModelPtr HighlightedDiskModel() const;
  // Every card back to the not-picked look.
  void SetDiskItemNoSelectState();
  // Lays out headers and cards for the current width and direction; sets the height.
  void DiskItemAdapter();
  // Re-reads both captions, resizes the headers, rebuilds the cards.
  void UpdateLanguage();

  const std::vector<NSDiskItemView*>& DevicePartitionItem() const { return m_partitionItems; }
  const std::vector<NSDiskItemView*>& DeviceDiskItem() const { return m_deviceItems; }
  bool isShowDevicePartition() const { return m_showPartitions; }
  bool isShowDeviceDisk() const { return m_showDevices; }
  NSViewColor* DevicePartitionView() const { return m_partitionsHeader.view; }
  NSViewColor* DeviceDiskView() const { return m_devicesHeader.view; }
  NSLabel* DevicePartitionText() const { return m_partitionsHeader.text; }
  NSLabel* DeviceDiskText() const { return m_devicesHeader.text; }
  QPushButton* DevicePartitionShowBt() const { return m_partitionsHeader.button; }
  QPushButton* DeviceDiskShowBt() const { return m_devicesHeader.button; }
  QPushButton* RefreshBt() const { return m_refreshBt; }
  NSDiskManager* manager() const { return m_manager; }

  // Optional callbacks, called before the signals of the same name.
  std::function<void(NSDiskModelPtr)> handlerSelectScanDisk;
  std::function<void()> handlerSelectCell;

 signals:
  void SelectScanDisk(tovrel::NSDiskModelPtr model);
  void SelectCell();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class PickKind { PartitionWithNotice, Partition, Device };
  struct Header {
    NSViewColor* view = nullptr;
    NSLabel* text = nullptr;
    QPushButton* button = nullptr;
  };

  void Start(std::unique_ptr<disks::DiskSource> source);
  Header MakeHeader(const QString& key, int extra, int y, bool centred);
  void SizeHeader(Header& header, const QString& key, int extra);
  void LayoutHeaderContents(Header& header);
  NSDiskItemView* MakeCard(const NSDiskModelPtr& model, PickKind kind, std::vector<NSDiskItemView*>& list);
  void AddDeviceCardFor(const NSDiskModelPtr& volume);
  void Pick(NSDiskItemView* card, PickKind kind);
  void RemoveCard(std::vector<NSDiskItemView*>& list, const NSDiskModelPtr& model);

  NSDiskManager* m_manager;
  Header m_partitionsHeader;
  Header m_devicesHeader;
  QPushButton* m_refreshBt = nullptr;
  bool m_showPartitions = true;
  bool m_showDevices = true;
  std::vector<NSDiskItemView*> m_partitionItems;
  std::vector<NSDiskItemView*> m_deviceItems;
  QPointer<NSDiskItemView> m_selectItem;
  NSDiskModelPtr m_selectedModel;
  bool m_inLayout = false;
};

// The scroll view that holds the disk page; white behind it; a drop of files is
// accepted as a link and only logged.
class NSSelectScanDiskScrollView : public QScrollArea {
  Q_OBJECT
 public:
  explicit NSSelectScanDiskScrollView(QWidget* parent = nullptr);
  NSSelectScanDiskScrollView(NSDiskManager* manager, std::unique_ptr<disks::DiskSource> source,
                             QWidget* parent = nullptr);

  NSSelectScanDiskView* SelectScanDiskView() const { return m_page; }
  void UpdateLanguage();
  float cornerRadius() const { return m_cornerRadius; }
  void setCornerRadius(float radius);

  std::function<void(NSDiskModelPtr)> handlerSelectScanDisk;
  std::function<void()> handlerSelectCell;

 signals:
  void SelectScanDisk(tovrel::NSDiskModelPtr model);
  void SelectCell();

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void Setup(NSSelectScanDiskView* page);
  void FitPage();
  void ApplyCornerRadius();

  NSSelectScanDiskView* m_page = nullptr;
  float m_cornerRadius = 0;
};

}  // namespace tovrel
