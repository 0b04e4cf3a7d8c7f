// Draws the progress window in each of its three states into PNG files, for the README:
//   render_progress_window OUTPUT_FOLDER
// Without a display of its own choosing it draws offscreen, so it runs anywhere Qt does.

#include <QApplication>
#include <QObject>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>

#include "progress/progress_window.h"

namespace {

using marquill::ProgressWindow;

bool save(const ProgressWindow& window, const std::filesystem::path& folder, const char* state) {
  const std::filesystem::path file = folder / ("progress_window_" + std::string(state) + ".png");
  if (window.root->grab().save(QString::fromStdU16String(file.u16string()))) return true;
  std::fprintf(stderr, "could not write %s\n", file.string().c_str());
  return false;
}

// A run of twelve videos, five of them done, the fourth success just in.
void show_processing(ProgressWindow& window) {
  window.start_processing(12);
  for (double seconds : {95.0, 102.5, 88.0, 110.0}) window.add_processing_time(seconds);
  window.update("GX010042.MP4", 4, 1, 0, 420.0);
}

// show_complete waits for the Close button, so the picture is taken while it waits.
bool save_complete(ProgressWindow& window, const std::filesystem::path& folder) {
  bool saved = false;
  QObject until_return;
  QTimer::singleShot(50, &until_return, [&] {
    saved = save(window, folder, "complete");
    window.close_button->click();
  });
  window.show_complete(11, 1, 0, 1234.5);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_progress_window OUTPUT_FOLDER\n");
    return 2;
  }
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const std::filesystem::path folder(argv[1]);

  ProgressWindow window(folder);
  bool saved = save(window, folder, "preparing");
  show_processing(window);
  saved = save(window, folder, "processing") && saved;
  saved = save_complete(window, folder) && saved;
  return saved ? 0 : 1;
}
