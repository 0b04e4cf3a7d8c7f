/*
 * Starts the program: prepares the console and interrupt handling, gathers the host's conventions
 * and the startup values, parses the arguments, then either answers a help, version or usage case
 * or runs a batch. For a batch, run builds what the videos share (log, status line, display,
 * fonts, encoder choice) and hands it to run_batch with a set of callbacks. Each video comes back
 * through process_file, which joins those shared objects with that video's own work into a
 * JobSetup. Several callbacks hold references to run's locals, so none may be called after run
 * returns.
 */
#include <memory>
#include <string_view>
#include <utility>

#include "core/status_line.h"
#include "core/utf8_text.h"
#include "metadata/mp4_reader.h"
#include "overlay/font_choice.h"
#include "overlay/overlay_filter.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "progress/terminal_mirror.h"
#include "run/batch.h"
#include "run/encoder_choice.h"
#include "run/exit_status.h"
#include "run/ffmpeg_check.h"
#include "run/invocation.h"
#include "run/startup.h"
#include "run/usage.h"

#if defined(MARQUILL_HAS_WINDOW)
#include "progress/window_progress_display.h"
#endif

namespace {

using namespace marquill;

std::unique_ptr<ProgressDisplay> progress_display(
    const HostConventions& host, const StartupValues& values, const LogTarget& log,
    StatusLine& status_line, const std::optional<std::filesystem::path>& output_folder) {
#if defined(MARQUILL_HAS_WINDOW)
  // The window display takes only the install root; the log, the status line and the output folder
  // reach the terminal mirror alone.
  if (host.desktop == Desktop::windows) {
    return std::make_unique<WindowProgressDisplay>(values.install_root);
  }
#endif
  MirrorSetup setup = host_mirror_setup(log, host.desktop, values.PRIVATE_DIR);
  // A raw pointer, so the status line has to outlive the display; run declares it first, and
  // locals are destroyed in reverse order.
  setup.status_line = &status_line;
  // Joining an empty name adds a trailing separator, so that "out" is shown as the folder "out/".
  if (output_folder) setup.saved_to = shown_path(*output_folder / "");
  return std::make_unique<TerminalMirror>(std::move(setup));
}

// Named absolutely, so that the log, the dry run and the copies' paths say plainly where it is.
std::optional<std::filesystem::path> chosen_output_folder(const Invocation& invocation) {
  if (!invocation.output_folder) return std::nullopt;
  std::error_code error;
  const std::filesystem::path folder = path_from_utf8(*invocation.output_folder);
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  // When the absolute path cannot be had, the folder stays as it was typed. Normalizing works on
  // the text alone, so the folder need not exist yet: "/a/b/../c" becomes "/a/c".
  return (error ? folder : absolute).lexically_normal();
}

// A path that cannot be examined counts as absent, because the error code overload returns false
// instead of throwing.
bool path_exists(std::string_view text) {
  std::error_code ignored;
  return std::filesystem::exists(path_from_utf8(text), ignored);
}

// A trial frame goes through a caption like the run's, made of the defaults.
std::function<Expected<std::string>(std::optional<FrameSize>)> encoder_chooser(
    const Invocation& invocation, const StartupValues& values, const CaptionFonts& fonts,
    const LogTarget& log, EncoderChoice& choice) {
  // An empty function, not one that returns the software encoder: whoever receives it must test it
  // before calling.
  if (invocation.encoder == kSoftwareEncoder) return {};
  return [&invocation, &values, &fonts, &log, &choice](std::optional<FrameSize> size) {
    const EncoderRequest request{
        invocation.encoder, values.FFMPEG_PATH, host_os(),
        build_overlay_filter(fonts, "NO CAMERA NAME", std::nullopt, size).text};
    Expected<std::string> chosen = choose_encoder(log, request, size);
    // The jobs hold this same EncoderChoice, so a choice recorded here reaches them. A failure
    // leaves it untouched and goes back to the caller.
    if (chosen) choice.use(*chosen);
    return chosen;
  };
}

int run(const HostConventions& host, const StartupValues& values,
        const std::vector<std::string>& args, const Invocation& invocation) {
  // The log's echo and the status lines share the console, one above the other.
  StatusLine status_line(console_status_terminal());
  LogTarget log{values.LOG_FILE, values.FALLBACK_LOG};
  // Set before anything is logged, so that the fallback warning below already goes through the
  // status line.
  log.write_console = [&status_line](std::string_view text) { status_line.print(text); };
  if (!values.fallback_warning.empty()) marquill::log(log, values.fallback_warning);
  const std::optional<std::filesystem::path> output_folder = chosen_output_folder(invocation);
  std::unique_ptr<ProgressDisplay> display =
      progress_display(host, values, log, status_line, output_folder);
  const CaptionFonts fonts = find_caption_fonts(host.fonts, host.fallback_fonts);
  const DialogSetup dialogs = host_dialog_setup(host.desktop);
  // What a copy's folder has shown is said once a run, whichever video finds it.
  const auto once_notes = std::make_shared<OnceNotes>();
  // Copying these pointers into each JobSetup shares one object among all the videos, where a copy
  // by value would give each its own state.
  const auto disk_guard = std::make_shared<DiskGuard>();
  const auto made_folders = std::make_shared<MadeFolders>();
  const auto ffmpeg_version = std::make_shared<FfmpegVersion>(values.FFMPEG_PATH);
  const auto encoder = std::make_shared<EncoderChoice>();
  const auto process_file = [&](const std::filesystem::path& video, const VideoWork& work) {
    const JobSetup job{.ffmpeg = values.FFMPEG_PATH,
                       .log = work.log,
                       .separator = host.separator,
                       .fonts = fonts,
                       .dialogs = dialogs,
                       .on_progress = work.on_progress,
                       .notes = once_notes,
                       .encoder_threads = work.encoder_threads,
                       .size = invocation.size,
                       .on_encode_end = work.on_encode_end,
                       .disk_guard = disk_guard,
                       .made_folders = made_folders,
                       .ffmpeg_version = ffmpeg_version,
                       .encoder = encoder};
    return process(job, video, work.out);
  };
  // Should the working folder be unavailable, current_path gives an empty path here rather than
  // throwing.
  std::error_code ignored;
  const BatchSetup batch{
      .log = log,
      .host = host,
      .default_folder = values.layout == Layout::source_tree
                            ? values.code_dir
                            : std::filesystem::current_path(ignored),
      .ffmpeg = values.FFMPEG_PATH,
      .dialogs = dialogs,
      .process_file = process_file,
      .display = *display,
      .seconds_now = steady_seconds,
      .jobs = invocation.jobs,
      .frame_size_of =
          [](const std::filesystem::path& video) { return read_mp4_file(video).facts.frame_size; },
      .dry_run = invocation.dry_run,
      .output_folder = output_folder,
      .size = invocation.size,
      .watch_settle = invocation.watch ? std::optional(invocation.settle_seconds) : std::nullopt,
      .choose_encoder = encoder_chooser(invocation, values, fonts, log, *encoder)};
  return run_batch(batch, args, invocation.selections);
}

}  // namespace

int main(int argc, char** argv) {
  console_start();
  start_catching_interruptions();
  const HostConventions host = host_conventions(host_os());
  // Startup comes before the arguments are acted on because even the help and version texts need
  // its values: the log file's path and FFmpeg's.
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
  return run(host, values, args, invocation);
}
