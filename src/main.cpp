#include <memory>

#include "core/utf8_text.h"
#include "overlay/font_choice.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "progress/terminal_mirror.h"
#include "run/batch.h"
#include "run/exit_status.h"
#include "run/invocation.h"
#include "run/startup.h"
#include "run/usage.h"

#if defined(MARQUILL_HAS_WINDOW)
#include "progress/window_progress_display.h"
#endif

namespace {

using namespace marquill;

std::unique_ptr<ProgressDisplay> progress_display(const HostConventions& host,
                                                  const StartupValues& values,
                                                  const LogTarget& log) {
#if defined(MARQUILL_HAS_WINDOW)
  if (host.desktop == Desktop::windows) {
    return std::make_unique<WindowProgressDisplay>(values.install_root);
  }
#endif
  return std::make_unique<TerminalMirror>(host_mirror_setup(log, host.desktop, values.PRIVATE_DIR));
}

bool path_exists(std::string_view text) {
  std::error_code ignored;
  return std::filesystem::exists(path_from_utf8(text), ignored);
}

int run(const HostConventions& host, const StartupValues& values,
        const std::vector<std::string>& args, const std::vector<std::string>& selections) {
  const LogTarget log{values.LOG_FILE, values.FALLBACK_LOG};
  if (!values.fallback_warning.empty()) marquill::log(log, values.fallback_warning);
  std::unique_ptr<ProgressDisplay> display = progress_display(host, values, log);
  const JobSetup job{.ffmpeg = values.FFMPEG_PATH,
                     .log = log,
                     .separator = host.separator,
                     .fonts = find_caption_fonts(host.fonts, host.fallback_fonts),
                     .dialogs = host_dialog_setup(host.desktop),
                     .on_progress = [&](const VideoProgress& progress) {
                       display->file_progress(progress.fraction);
                       console_status(video_status_line(progress));
                     }};
  std::error_code ignored;
  const BatchSetup batch{
      .log = log,
      .host = host,
      .default_folder = values.layout == Layout::source_tree
                            ? values.code_dir
                            : std::filesystem::current_path(ignored),
      .ffmpeg = values.FFMPEG_PATH,
      .dialogs = job.dialogs,
      .process_file = [&](const std::filesystem::path& video) { return process(job, video); },
      .display = *display,
      .seconds_now = job.seconds_now};
  return run_batch(batch, args, selections);
}

}  // namespace

int main(int argc, char** argv) {
  console_start();
  start_catching_interruptions();
  const HostConventions host = host_conventions(host_os());
  const StartupValues values = startup(host_startup_facts(host));
  const std::vector<std::string> args = command_line_arguments(argc, argv);
  const Invocation invocation = parse_invocation(args, path_exists);
  switch (invocation.action) {
    case Action::help:
      console_write(help_text(values.LOG_FILE));
      return kExitSuccess;
    case Action::version:
      console_write(version_text(values.FFMPEG_PATH, check_ffmpeg(values.FFMPEG_PATH)));
      return kExitSuccess;
    case Action::usage_error:
      console_write_error("marquill: " + shown_safely(invocation.problem) +
                          "\nTry 'marquill --help' for more information.\n");
      return kExitUsage;
    case Action::run:
      break;
  }
  return run(host, values, args, invocation.selections);
}
