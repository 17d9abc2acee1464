#include "platform/gui/testing/gui_test_support.h"

#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The font configuration library keeps caches for the life of the process, which the leak
// checker of the sanitized build would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Gui\n";
}

namespace guitest {

QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

void WhenModalOpens(std::function<void(QWidget* Dialog)> Answer) {
  App();
  auto tries = std::make_shared<int>(0);
  auto timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, Answer = std::move(Answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr) {
      timer->stop();
      timer->deleteLater();
      Answer(modal);
      return;
    }
    if (++*tries > 1000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

void Pump() {
  App();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Outside a running event loop, objects handed to deleteLater wait for an explicit call.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string SaveGrab(QWidget& Widget, const std::string& Name) {
  const char* dir = std::getenv("TEST_OUTPUT_DIR");
  QString folder = dir != nullptr ? QString(dir) : QDir::currentPath() + "/gui_grabs";
  QDir().mkpath(folder);
  QString path = folder + "/" + QString::fromStdString(Name) + ".png";
  Widget.grab().save(path);
  return path.toStdString();
}

std::string CommandOutput(const std::string& Command) {
  FILE* pipe = popen((Command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

std::string PdfText(const std::string& File) {
  return CommandOutput("pdftotext -layout '" + File + "' -");
}

}  // namespace guitest
