/*
 * Shows the disks of a disk manager as cards in two folding sections, volumes above and whole
 * devices below, inside a scroll view. The page is the manager's delegate: disks added or removed
 * change the two card lists, and DiskItemAdapter() then places headers and cards and sets the
 * page's height. A click goes through Pick(), which recolours the cards, stores the choice and
 * tells the page's listeners; the scroll view passes this on as its own handlers and signals.
 * Width comes from the scroll view, height from the content.
 */
#include "app/home/NSSelectScanDiskView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainterPath>
#include <QRegion>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "app/core/AppLog.h"
#include "app/home/HomePageImages.h"
#include "app/kit/KitGui.h"
#include "app/kit/NSColorExternal.h"

namespace tovrel {

namespace {

constexpr int kCardWidth = 260;
constexpr int kCardHeight = 60;
constexpr int kMinimumPageWidth = kCardWidth + 20;

using gui::PixelFont;

// Lays one section's cards out from y; answers the y after the section.
int LayoutSection(int count, int columns, int y, std::vector<QRect>& frames) {
  // Places 260 by 60 cards with gaps of 10 and needs at least one column. Three cards in two
  // columns from y = 35 go to (10, 50), (280, 50) and (10, 120), and the answer is 180. A full
  // last row also counts the gap below it, and no cards still take the 15 on top.
  y += 15;
  for (int i = 0; i < count; ++i) {
    const int c = i % columns;
    frames.emplace_back(10 + c * (kCardWidth + 10), y, kCardWidth, kCardHeight);
    if (c == columns - 1) y += kCardHeight + 10;
  }
  if (count % columns != 0) y += kCardHeight;
  return y;
}

}  // namespace

int DiskColumnCount(int width) {
  const int room = width - 20;
  if (room <= 0) return 1;
  int columns = room / kCardWidth;
  // The division ignores the gaps between cards, so they are checked here. A width of 800 leaves
  // 780, which divides into 3 columns, but 3 * 260 + 2 * 10 = 800 does not fit and 2 remain.
  if (columns * kCardWidth + (columns - 1) * 10 > room) --columns;
  return std::max(columns, 1);
}

// Works out positions only and touches no widget. A folded section gets no frames and takes no
// height. With the partitions header ending at 35 and three cards in two columns, the section ends
// at 180 and the devices header starts at 220.
DiskPageGeometry DiskItemAdapterGeometry(int width, const QRect& partitionsHeader, const QRect& devicesHeader,
                                         int partitionCount, int deviceCount, bool showPartitions, bool showDevices) {
  DiskPageGeometry g;
  g.columns = DiskColumnCount(width);
  int y = partitionsHeader.y() + partitionsHeader.height();
  if (showPartitions) y = LayoutSection(std::max(partitionCount, 0), g.columns, y, g.partitionCards);
  g.devicesHeader = QRect(devicesHeader.x(), y + 40, devicesHeader.width(), devicesHeader.height());
  y = g.devicesHeader.y() + g.devicesHeader.height();
  if (showDevices) y = LayoutSection(std::max(deviceCount, 0), g.columns, y, g.deviceCards);
  g.height = y;
  return g;
}

NSSelectScanDiskView::NSSelectScanDiskView(QWidget* parent)
    : NSSelectScanDiskView(NSDiskManager::shareInstance(), nullptr, parent) {}

NSSelectScanDiskView::NSSelectScanDiskView(NSDiskManager* manager, std::unique_ptr<disks::DiskSource> source,
                                           QWidget* parent)
    : QWidget(parent), m_manager(manager ? manager : NSDiskManager::shareInstance()) {
  gui::SetFlipped(this, true);
  m_partitionsHeader = MakeHeader(QStringLiteral("分区与设备"), 10, 10, false);
  const QRect p = m_partitionsHeader.view->geometry();
  // Uses the header's width, which MakeHeader() has already fitted to the caption.
  m_refreshBt = NSButton::CreateImage(QRectF(p.x() + p.width() + 10, p.y() + (p.height() - 20) / 2, 20, 20),
                                      PageIcon(QStringLiteral("Refresh")), this);
  connect(m_refreshBt, &QPushButton::clicked, this, [this] { RefreshBtEvent(); });
  m_devicesHeader = MakeHeader(QStringLiteral("设备"), 50, 20, true);
  connect(m_partitionsHeader.button, &QPushButton::clicked, this, [this] { DevicePartitionShowBtEvent(); });
  connect(m_devicesHeader.button, &QPushButton::clicked, this, [this] { DeviceDiskShowBtEvent(); });
  // Comes last because the manager may report disks from here on, and laying them out needs both
  // headers and the refresh button.
  Start(std::move(source));
}

NSSelectScanDiskView::~NSSelectScanDiskView() {
  // Another page may have become the delegate in the meantime; its registration must not be
  // cleared.
  if (m_manager->delegate() == this) m_manager->setDelegate(nullptr);
}

void NSSelectScanDiskView::Start(std::unique_ptr<disks::DiskSource> source) {
  // The delegate is set before loading, so disks reported during the load reach this page.
  m_manager->setDelegate(this);
  if (source)
    m_manager->LoadManager(std::move(source));
  else
    m_manager->LoadManager();
  // A manager started before this page reported its disks to nobody: show them now.
  if (m_partitionItems.empty() && (!m_manager->LogicalDiskList().empty() || !m_manager->PhysicalDiskList().empty()))
    RefreshBtEvent();
  DiskItemAdapter();
}

NSSelectScanDiskView::Header NSSelectScanDiskView::MakeHeader(const QString& key, int extra, int y, bool centred) {
  Header h;
  h.view = new NSViewColor(this);
  h.view->setBackgroundColor(NSColor::ColorHex(QStringLiteral("f2f2f2")));
  h.view->setCornerRadius(15);
  // The width of 100 is provisional: SizeHeader() replaces it once the caption has been measured.
  h.view->setGeometry(10, y, 100, 25);
  h.text = NSTextField::CreateLabel(QRectF(10, 5, 60, 17), h.view);
  h.text->setFont(PixelFont(13));
  gui::SetTextColor(h.text, NSColor::RGBA(100, 100, 100));
  if (centred) h.text->setLogicalAlignment(Qt::AlignCenter);
  h.button = NSButton::CreateImage(QRectF(70, 0, 30, 25), PageIcon(QStringLiteral("DownIcon")), h.view);
  h.button->setIconSize(QSize(16, 16));
  SizeHeader(h, key, extra);
  return h;
}

void NSSelectScanDiskView::SizeHeader(Header& header, const QString& key, int extra) {
  const QString caption = gui::Tr(key);
  header.text->setText(caption);
  const int width = static_cast<int>(std::ceil(QFontMetricsF(PixelFont(13)).horizontalAdvance(caption)));
  const QRect g = header.view->geometry();
  // The 30 is the room for the arrow button. A caption 65.2 wide counts as 66, so with an extra of
  // 10 the header becomes 106 wide.
  header.view->setGeometry(g.x(), g.y(), width + extra + 30, 25);
  LayoutHeaderContents(header);
}

void NSSelectScanDiskView::LayoutHeaderContents(Header& header) {
  const int W = header.view->width(), H = header.view->height();
  // Bottom-left frames inside the header, left to right; right to left they mirror.
  gui::SetLogicalFrame(header.text, QRectF(10, (H - 15) * 0.5 + 2, std::max(0, W - 30), 15));
  gui::SetLogicalFrame(header.button, QRectF(W - 30, 0, 30, H));
}

// Makes a card and adds it to the list without placing it; the callers run DiskItemAdapter()
// afterwards. The page is the card's parent, and the lists hold plain pointers, so a card has to
// leave its list before it is deleted.
NSDiskItemView* NSSelectScanDiskView::MakeCard(const NSDiskModelPtr& model, PickKind kind,
                                               std::vector<NSDiskItemView*>& list) {
  auto* card = new NSDiskItemView(this);
  card->setDiskModel(model);
  card->setBackgroundColor(NSColor::ColorHex(QStringLiteral("f5f7f9")));
  // The kind is fixed when the card is made and decides what Pick() does beyond the selection
  // itself.
  card->setHandlerSelectDiskModel([this, kind](NSDiskItemView* picked) { Pick(picked, kind); });
  card->resize(kCardWidth, kCardHeight);
  card->show();
  list.push_back(card);
  return card;
}

// Adds the device card that belongs to a volume, once per device however many volumes it has. The
// volume's own card must already be in m_partitionItems, because AddPhysicalDisk() looks for it
// there. If the manager does not list the device yet, nothing is added, and AddPhysicalDisk()
// finds the volume when the device is reported.
void NSSelectScanDiskView::AddDeviceCardFor(const NSDiskModelPtr& volume) {
  const std::string whole = volume->WholeBSDName();
  if (whole.empty()) return;
  for (auto* card : m_deviceItems)
    if (card->DiskModel()->DAMediaBSDName().value_or("") == whole) return;
  for (const auto& disk : m_manager->PhysicalDiskList()) {
    if (disk->DAMediaBSDName().value_or("") == whole) {
      AddPhysicalDisk(disk);
      return;
    }
  }
}

void NSSelectScanDiskView::AddLogicalDisk(NSDiskModelPtr model) {
  if (!model) return;
  MakeCard(model, PickKind::PartitionWithNotice, m_partitionItems);
  AddDeviceCardFor(model);
  DiskItemAdapter();
}

void NSSelectScanDiskView::AddPhysicalDisk(NSDiskModelPtr model) {
  if (!model) return;
  // The same model can arrive both from the manager and through AddDeviceCardFor(), so a second
  // card for it is prevented here.
  for (auto* card : m_deviceItems)
    if (card->DiskModel() == model) return;
  const std::string name = model->DAMediaBSDName().value_or("");
  const bool hasVolume = std::any_of(m_partitionItems.begin(), m_partitionItems.end(), [&](NSDiskItemView* card) {
    // A device without a name matches no volume; otherwise an empty name would pair it with
    // volumes whose own device name is empty.
    return !name.empty() && card->DiskModel()->WholeBSDName() == name;
  });
  // A disk with neither partitions nor a file system (wiped, a raw image) has no volume
  // card to come with: it is listed at once, for a deep scan of the whole disk.
  if (!hasVolume && !model->DAMediaLeaf().value_or(false)) return;  // its card comes with its first volume's card
  MakeCard(model, PickKind::Device, m_deviceItems);
  DiskItemAdapter();
}

void NSSelectScanDiskView::RemoveCard(std::vector<NSDiskItemView*>& list, const NSDiskModelPtr& model) {
  auto it = std::find_if(list.begin(), list.end(), [&](NSDiskItemView* card) { return card->DiskModel() == model; });
  if (it == list.end()) return;
  NSDiskItemView* card = *it;
  // The card leaves the list first, so no later layout or search meets it. Its deletion waits for
  // the event loop, which allows a removal while one of the card's own handlers is running.
  list.erase(it);
  card->hide();
  card->setParent(nullptr);
  card->deleteLater();
}

void NSSelectScanDiskView::RemoveDisk(NSDiskModelPtr model) {
  if (model) {
    RemoveCard(m_partitionItems, model);
    RemoveCard(m_deviceItems, model);
    // The picked disk is gone: nothing is picked any more, so Next cannot scan
    // another disk that later takes the same device name.
    if (m_selectedModel == model) {
      // Also clears the text colour that picking a device gave to its volumes' cards, which may
      // still be listed.
      SetDiskItemNoSelectState();
      setSelectDiskItemView(nullptr);
    }
  }
  DiskItemAdapter();
}

// Throws all cards away and builds them again from the manager's lists. The new cards carry no
// highlight, while m_selectedModel stays and listeners are not called; HighlightedDiskModel() then
// answers null until the next pick.
void NSSelectScanDiskView::RefreshBtEvent() {
  for (auto* list : {&m_partitionItems, &m_deviceItems}) {
    for (auto* card : *list) {
      card->hide();
      card->setParent(nullptr);
      card->deleteLater();
    }
    list->clear();
  }
  for (const auto& model : m_manager->LogicalDiskList()) {
    // Cards rebuilt here use Partition, so picking one does not send SelectCell; cards from
    // AddLogicalDisk() do send it.
    MakeCard(model, PickKind::Partition, m_partitionItems);
    AddDeviceCardFor(model);
  }
  // Devices with volumes came in with the loop above; this adds those without partitions, and
  // AddPhysicalDisk() skips one that is already listed.
  for (const auto& model : m_manager->PhysicalDiskList())
    if (model->DAMediaLeaf().value_or(false)) AddPhysicalDisk(model);
  DiskItemAdapter();
}

void NSSelectScanDiskView::DevicePartitionShowBtEvent() {
  // Folding only hides the cards. They stay in their list and keep their colours, and a folded
  // disk can remain the picked one.
  m_showPartitions = !m_showPartitions;
  m_partitionsHeader.button->setIcon(PageIcon(m_showPartitions ? QStringLiteral("DownIcon") : QStringLiteral("UpIcon")));
  DiskItemAdapter();
}

void NSSelectScanDiskView::DeviceDiskShowBtEvent() {
  m_showDevices = !m_showDevices;
  m_devicesHeader.button->setIcon(PageIcon(m_showDevices ? QStringLiteral("DownIcon") : QStringLiteral("UpIcon")));
  DiskItemAdapter();
}

void NSSelectScanDiskView::SetDiskItemNoSelectState() {
  for (auto* list : {&m_partitionItems, &m_deviceItems}) {
    for (auto* card : *list) {
      card->setBackgroundColor(NSColor::ColorHex(QStringLiteral("f5f7f9")));
      card->DefaultSelectTextColor();
      card->update();
    }
  }
}

void NSSelectScanDiskView::setSelectDiskItemView(NSDiskItemView* card) {
  // Both members are set before anyone is told, so a listener that asks the page gets the new
  // choice. A null card clears the choice and is reported as a null model.
  m_selectItem = card;
  m_selectedModel = card ? card->DiskModel() : nullptr;
  if (card) card->setBackgroundColor(NSColor::ColorHex(QStringLiteral("d5eafe")));
  // The local copy gives the handler and the signal the same model even if the handler changes the
  // selection.
  const NSDiskModelPtr model = m_selectedModel;
  if (handlerSelectScanDisk) handlerSelectScanDisk(model);
  emit SelectScanDisk(model);
}

NSDiskModelPtr NSSelectScanDiskView::HighlightedDiskModel() const {
  NSDiskItemView* card = m_selectItem.data();
  if (!card) return nullptr;
  // A removed card lives on until its delayed deletion, so a pointer that is not null is not
  // enough: the card must still be in one of the lists.
  for (const auto* list : {&m_partitionItems, &m_deviceItems})
    if (std::find(list->begin(), list->end(), card) != list->end()) return card->DiskModel();
  return nullptr;
}

// Handles a click on a card. Old colours are cleared first, since the last pick may have marked
// several cards. Listeners hear of the chosen disk before SelectCell is sent.
void NSSelectScanDiskView::Pick(NSDiskItemView* card, PickKind kind) {
  SetDiskItemNoSelectState();
  setSelectDiskItemView(card);
  switch (kind) {
    case PickKind::PartitionWithNotice:
      if (handlerSelectCell) handlerSelectCell();
      emit SelectCell();
      break;
    case PickKind::Partition:
      break;
    case PickKind::Device: {
      const std::string name = card && card->DiskModel() ? card->DiskModel()->DAMediaBSDName().value_or("") : "";
      // Picking a whole device marks the text of each of its volumes, to show what the choice
      // covers.
      for (auto* volume : m_partitionItems)
        if (!name.empty() && volume->DiskModel()->WholeBSDName() == name) volume->SelectTextColor();
      break;
    }
  }
}

void NSSelectScanDiskView::DiskItemAdapter() {
  // The resize() at the end raises resizeEvent(), which calls this method again; the flag stops
  // that inner run. Nothing is lost by it, as only the height changes and the columns depend on
  // the width.
  if (m_inLayout) return;
  m_inLayout = true;
  const int W = width();
  // Partitions header at (10, 10), the refresh button beside it; frames left to right,
  // mirrored right to left.
  QRect p = m_partitionsHeader.view->geometry();
  p.moveTopLeft(QPoint(10, 10));
  const QRect r = m_refreshBt->geometry();
  const QRect refresh(p.x() + p.width() + 10, p.y() + (p.height() - r.height()) / 2, r.width(), r.height());
  QRect d = m_devicesHeader.view->geometry();
  d.moveLeft(10);

  const DiskPageGeometry g =
      DiskItemAdapterGeometry(W, p, d, static_cast<int>(m_partitionItems.size()),
                              static_cast<int>(m_deviceItems.size()), m_showPartitions, m_showDevices);
  gui::SetLogicalGeometry(m_partitionsHeader.view, p);
  gui::SetLogicalGeometry(m_refreshBt, refresh);
  gui::SetLogicalGeometry(m_devicesHeader.view, g.devicesHeader);
  // The headers' contents are placed again as well, so that they mirror when the layout direction
  // has changed.
  LayoutHeaderContents(m_partitionsHeader);
  LayoutHeaderContents(m_devicesHeader);
  auto section = [&](const std::vector<NSDiskItemView*>& cards, const std::vector<QRect>& frames, bool shown) {
    for (size_t i = 0; i < cards.size(); ++i) {
      // A folded section has no frames, so its cards go to the hiding branch.
      if (shown && i < frames.size()) {
        gui::SetLogicalGeometry(cards[i], frames[i]);
        cards[i]->UpdateLayout();
        cards[i]->show();
      } else {
        cards[i]->hide();
      }
    }
  };
  section(m_partitionItems, g.partitionCards, m_showPartitions);
  section(m_deviceItems, g.deviceCards, m_showDevices);
  if (height() != g.height) resize(W, g.height);
  m_inLayout = false;
}

void NSSelectScanDiskView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  DiskItemAdapter();
}

void NSSelectScanDiskView::UpdateLanguage() {
  SizeHeader(m_partitionsHeader, QStringLiteral("分区与设备"), 10);
  SizeHeader(m_devicesHeader, QStringLiteral("设备"), 50);
  // Rebuilds the cards and ends with a full layout, which also moves the refresh button to suit
  // the new header width.
  RefreshBtEvent();
}

NSSelectScanDiskScrollView::NSSelectScanDiskScrollView(QWidget* parent) : QScrollArea(parent) {
  Setup(new NSSelectScanDiskView());
}

NSSelectScanDiskScrollView::NSSelectScanDiskScrollView(NSDiskManager* manager,
                                                       std::unique_ptr<disks::DiskSource> source, QWidget* parent)
    : QScrollArea(parent) {
  Setup(new NSSelectScanDiskView(manager, std::move(source)));
}

void NSSelectScanDiskScrollView::Setup(NSSelectScanDiskView* page) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The page sets its own height from its content; a resizable area would impose the viewport's
  // size on it.
  setWidgetResizable(false);
  gui::FillBackground(viewport(), Qt::white);
  setAcceptDrops(true);
  m_page = page;
  // The weak pointer turns the page's callbacks into no-ops once this view is gone.
  QPointer<NSSelectScanDiskScrollView> weak(this);
  m_page->handlerSelectScanDisk = [weak](NSDiskModelPtr model) {
    if (!weak) return;
    if (weak->handlerSelectScanDisk) weak->handlerSelectScanDisk(model);
    emit weak->SelectScanDisk(model);
  };
  m_page->handlerSelectCell = [weak] {
    if (!weak) return;
    if (weak->handlerSelectCell) weak->handlerSelectCell();
    emit weak->SelectCell();
  };
  // Gives the view ownership of the page, which was created without a parent.
  setWidget(m_page);
  FitPage();
}

void NSSelectScanDiskScrollView::FitPage() {
  if (!m_page) return;
  // The page is as wide as the view, but never narrower than one card and its margins
  // (the view then scrolls sideways); its height is its content's.
  const int width = std::max(viewport()->width(), kMinimumPageWidth);
  // Changing the width makes the page lay itself out and correct its height, so the height passed
  // here is only a start. With a viewport of 200 the page still gets 280.
  if (m_page->width() != width) m_page->resize(width, std::max(m_page->height(), 1));
}

bool NSSelectScanDiskScrollView::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  // The viewport can change width while the view keeps its size, as when the vertical scroll bar
  // appears, so resizeEvent() alone would miss it.
  if (event->type() == QEvent::Resize) FitPage();
  return handled;
}

void NSSelectScanDiskScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  FitPage();
  // The mask is cut for the current size and has to be made again after each change.
  ApplyCornerRadius();
}

void NSSelectScanDiskScrollView::UpdateLanguage() {
  if (m_page) m_page->UpdateLanguage();
}

void NSSelectScanDiskScrollView::setCornerRadius(float radius) {
  m_cornerRadius = radius;
  ApplyCornerRadius();
}

void NSSelectScanDiskScrollView::ApplyCornerRadius() {
  // A radius of 0 or less removes the mask, which gives square corners again.
  if (m_cornerRadius <= 0) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void NSSelectScanDiskScrollView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && event->mimeData()->hasUrls()) {
    // Offers the drag source a link, so it has no reason to move or delete the file.
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void NSSelectScanDiskScrollView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData() && event->mimeData()->hasUrls()) {
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void NSSelectScanDiskScrollView::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
  // Writes a log entry for at most one dropped item; with none, both texts are empty. The picked
  // disk does not change in either case.
  if (urls.size() < 2) {
    QStringList names;
    for (const QUrl& url : urls) names << url.toLocalFile();
    AppLog(QStringLiteral("拖拽url:%1").arg(urls.isEmpty() ? QString() : urls.first().toString()));
    AppLog(QStringLiteral("拖拽url-list:%1").arg(names.join(QLatin1Char(','))));
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
}

}  // namespace tovrel
