// session deleted|formatted|deep SOURCE: runs one scan through the scan session on a Qt
// event loop and prints the type, time and path trees with counts and sizes.
#ifdef TOVREL_PROBE_SESSION
#include <QCoreApplication>
#include <QStringList>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "app/core/NSScanDataManager.h"
#include "platform/device/Device.h"
#include "tools/probe/Probe.h"

namespace tovrel::probe {

namespace {

template <class Node, class Key>
void PrintTree(const char* title, const std::vector<std::shared_ptr<Node>>& roots, Key key) {
  std::printf("%s\n", title);
  std::vector<std::pair<std::shared_ptr<Node>, int>> pending;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) pending.emplace_back(*it, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    std::printf("%*s%s  %zu files  %lld bytes\n", depth * 2, "", key(*node).toUtf8().constData(),
                node->ScanFileListNum(), static_cast<long long>(node->NodeFileSize()));
    const auto children = node->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
}

}  // namespace

int Session(const Args& args) {
  const std::string& mode = args.positional[1];
  const QString source = QString::fromStdString(args.positional[2]);
  QStringList categories = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
  if (auto c = args.option("categories")) categories = QString::fromStdString(*c).split(',', Qt::SkipEmptyParts);
  std::string root = args.option("root").value_or("/");
  if (root.empty() || root.back() != '/') root += '/';

  int argc = 1;
  char name[] = "tovrel-probe";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  ScanEnvironment env = ScanEnvironment::Engines();
  const bool all = args.option("all").has_value();
  env.isScanNoDeleteFile = [all] { return all; };
  NSScanDataManager session(env);
  QString error;
  bool ended = false;
  session.setHandlerScanComplete([&](const QString& e) {
    error = e;
    ended = true;
    app.quit();
  });

  bool started = false;
  if (mode == "deleted" || mode == "formatted") {
    std::string kind, type;
    if (!ResolveKind(args, args.positional[2], kind, type)) {
      std::fprintf(stderr, "ScanFailure: %s\n", kScanFailureNoAccess);
      return kExitFailure;
    }
    const QString k = QString::fromStdString(kind), t = QString::fromStdString(type);
    started = mode == "deleted"
                  ? session.DeleteScanFile(source, QString::fromStdString(root), k, t, categories)
                  : session.FormattedScanDisk(source, QString::fromStdString(root), k, t, categories);
  } else if (mode == "deep") {
    uint64_t start = 0, end = 0, readBlock = 512, scanBlock = 512;
    if (int fd = device::OpenReadOnly(args.positional[2]); fd >= 0) {
      if (auto g = device::QueryGeometry(fd)) end = g->size;
      ::close(fd);
    }
    for (auto [key, value] : {std::pair{"start", &start}, {"end", &end}, {"read-block", &readBlock},
                              {"scan-block", &scanBlock}})
      if (auto text = args.option(key); text && !ParseU64(*text, *value)) {
        std::fprintf(stderr, "bad --%s\n", key);
        return kExitUsage;
      }
    started = session.DeepScan(source, QString::fromStdString(root), int64_t(readBlock), int64_t(scanBlock),
                               categories, start, end);
  } else {
    return kExitUsage;
  }
  if (!started) return kExitFailure;
  if (!ended) app.exec();

  std::printf("files %lld\n", static_cast<long long>(session.AllScanFileList().size()));
  PrintTree("type tree", session.TypeList(), [](const NSFileTypeNode& n) { return n.Type(); });
  PrintTree("time tree", session.TimeList(), [](const NSFileTimeNode& n) { return n.Time(); });
  PrintTree("path tree", session.PathList(), [](const NSFilePathNode& n) { return n.Path(); });
  if (!error.isNull()) {
    std::fprintf(stderr, "ScanFailure: %s\n", error.toUtf8().constData());
    return kExitFailure;
  }
  std::fprintf(stderr, "ScanComplete\n");
  return kExitOk;
}

}  // namespace tovrel::probe
#endif
