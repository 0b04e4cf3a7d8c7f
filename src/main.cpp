#include <memory>

#include "overlay/overlay_filter.h"
#include "platform/command_line.h"
#include "progress/terminal_mirror.h"
#include "run/batch.h"
#include "run/startup.h"

#if defined(MARQUILL_HAS_WINDOW)
#include "progress/window_progress_display.h"
#endif

namespace {

using namespace marquill;

std::unique_ptr<ProgressDisplay> progress_display(const StartupValues& values,
                                                  const LogTarget& log) {
#if defined(MARQUILL_HAS_WINDOW)
  if (values.os == Os::windows) return std::make_unique<WindowProgressDisplay>(values.install_root);
#else
  (void)values;
#endif
  return std::make_unique<TerminalMirror>(host_mirror_setup(log));
}

}  // namespace

int main(int argc, char** argv) {
  const StartupValues values = startup(host_startup_facts());
  const LogTarget log{values.LOG_FILE, values.FALLBACK_LOG};
  const JobSetup job{.ffmpeg = values.FFMPEG_PATH,
                     .log = log,
                     .os = values.os,
                     .fonts = font_candidates(values.os),
                     .dialogs = host_dialog_setup()};
  std::unique_ptr<ProgressDisplay> display = progress_display(values, log);
  std::error_code ignored;
  const BatchSetup batch{
      .log = log,
      .os = values.os,
      .default_folder = values.layout == Layout::source_tree
                            ? values.code_dir
                            : std::filesystem::current_path(ignored),
      .process_file = [&](const std::filesystem::path& video,
                          ProgressData& progress) { return process(job, video, progress); },
      .display = *display,
      .seconds_now = job.seconds_now};
  run_batch(batch, command_line_arguments(argc, argv));
  return 0;
}
