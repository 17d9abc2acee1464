/*
 * Gives GUI tests their application object and stands in for the user. App builds the QApplication
 * once; the modal wait and Pump call it first, so a test may begin with either. WhenModalOpens has
 * to be called before the code that opens the dialog, since that code blocks in the dialog's own
 * loop, where the timer then fires. The other helpers click a cell, take pictures and read command
 * output.
 */
#include "platform/gui/testing/gui_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/gui/testing/window_check.h"

// The font configuration library keeps caches for the life of the process, which the leak
// checker of the sanitized build would report at exit.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name, hence the C linkage; each line silences leaks
  // whose stack passes through that library.
  return "leak:libfontconfig\nleak:libQt6Gui\n";
}

namespace guitest {

QApplication& App() {
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "gui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string(platform) == "offscreen") {
      // The offscreen screen is as large as the smallest screen the windows are made for
      // (window_check.h), so that a window sized to its screen is sized as it would be there.
      const QString config = QDir::temp().filePath(
          QString("quillmar-screen-%1.json").arg(QCoreApplication::applicationPid()));
      QFile file(config);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(QString(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1,)"
                           R"( "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,)"
                           R"( "dpr": 1}]})")
                       .arg(kSmallScreen.width())
                       .arg(kSmallScreen.height())
                       .toUtf8());
        file.close();
        // Set before the QApplication is made, since its constructor picks the platform from the
        // variable and reads the file; the file can go right after.
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit().constData(), 1);
      } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
      }
      auto* made = new QApplication(argc, argv);
      QFile::remove(config);
      return made;
    }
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
      // Stopped first, because Answer may run an event loop of its own and the timer would fire
      // again. deleteLater is used as this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      Answer(modal);
      return;
    }
    // 1000 ticks of 5 ms are about five seconds; then the wait ends without calling Answer and
    // without failing the test.
    if (++*tries > 1000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

void ClickCheckBox(QAbstractItemView& View, const QModelIndex& Index) {
  // A cell out of view has no usable rectangle, so it is scrolled in before it is measured.
  View.scrollTo(Index);
  QStyleOptionViewItem option;
  option.initFrom(View.viewport());
  option.rect = View.visualRect(Index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box =
      View.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &View);
  QTest::mouseClick(View.viewport(), Qt::LeftButton, {}, box.center());
}

void Pump() {
  App();
  // Several rounds, as handling one event can post another.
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
  // The final dash sends the text to standard output; the quotes let the path hold spaces.
  return CommandOutput("pdftotext -layout '" + File + "' -");
}

}  // namespace guitest
