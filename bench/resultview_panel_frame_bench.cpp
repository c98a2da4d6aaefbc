// Cost of one frame of the home window's content panel while a page moves inside it (as
// the scan-result page does when it slides in): the panel, white with its soft shadow,
// holds the scan-result view, which moves by a few pixels and is drawn again, frame after
// frame. Prints the CPU time of the GUI thread and the wall time per frame (mean and
// median over the frames).
//
//   QT_QPA_PLATFORM=offscreen build/bench/resultview_panel_frame_bench [FRAMES]
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/core/NSScanDataManager.h"
#include "app/kit/NSControls.h"
#include "app/kit/NSViewColor.h"
#include "app/results/NSScanFileView.h"

namespace {

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  QWidget window;
  window.resize(1000, 700);
  auto* panel = new tovrel::NSViewColor(&window);
  panel->setBackgroundColor(Qt::white);
  panel->setCornerRadius(5);
  panel->setGeometry(10, 60, 980, 580);
  tovrel::NSViewEffect::YinyingNSView(panel, QColor(0, 0, 0, 26));
  auto* page = new tovrel::NSScanFileView(panel, [] { return std::make_unique<tovrel::NSScanDataManager>(); });
  page->setGeometry(5, 5, 970, 555);
  window.show();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  std::vector<double> cpu, wall;
  for (int k = 0; k < frames; ++k) {
    const double c0 = ThreadCpuMs();
    QElapsedTimer clock;
    clock.start();
    page->move(5 + (frames - k) % 40, 5);  // a slide's step
    window.repaint();
    cpu.push_back(ThreadCpuMs() - c0);
    wall.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  std::printf("frames %d: GUI-thread CPU per frame mean %.2f ms, median %.2f ms; wall mean %.2f ms, median %.2f ms\n",
              frames, Mean(cpu), Median(cpu), Mean(wall), Median(wall));
  return 0;
}
