/*
 * Builds the texts that answer "--help" and "--version" and returns them as strings; printing is
 * left to the caller. Neither function looks anything up: the log path, the FFmpeg path and the
 * outcome of asking FFmpeg for its version are handed in, so the texts are right only if the
 * caller passes the values the run would use.
 */
#include "run/usage.h"

#include "core/utf8_text.h"

namespace marquill {

// The defaults named in the text (auto, libx264, 10 seconds) and the exit statuses are typed out
// here and not taken from the code that applies them, so a change there must be repeated here by
// hand.
std::string help_text(const std::filesystem::path& log_file) {
  // The compiler joins the neighbouring literals into one, up to the log path, which is the only
  // part filled in at run time. Each line carries its own "\n", and the option column is aligned
  // with spaces inside the literals. In the last status N is the signal's number: Ctrl-C is signal
  // 2 and gives 130.
  return "Usage: marquill [OPTION]... [SELECTION]...\n"
         "Burns the camera's name, the date and a running clock into copies of camera "
         "recordings.\n"
         "\n"
         "Each SELECTION is a list of MP4 files and folders separated by commas; folders are\n"
         "searched at any depth. Without a selection the current folder is searched. Each\n"
         "video's copy is written to with_overlay/NAME_overlay.mp4 beside it; a video whose copy\n"
         "is already there is skipped, so a stopped run can simply be started again.\n"
         "\n"
         "Options:\n"
         "  -j, --jobs N     caption up to N videos at once; 'auto' (the default) picks the\n"
         "                   number that suits this machine's CPUs and the videos' size\n"
         "  -o, --output DIR write the copies under DIR instead, mirroring the selection: a\n"
         "                   selected folder F gives DIR/F/<folders below F>/NAME_overlay.mp4,\n"
         "                   a selected file DIR/NAME_overlay.mp4; nothing is written beside\n"
         "                   the videos, which may lie on a read-only card or disk\n"
         "  --size source    keep each copy's video no bigger than its source's (its bit rate\n"
         "                   capped at the source's); by default copies keep a constant\n"
         "                   quality and may be larger than their sources\n"
         "  --encoder NAME   the H.264 encoder: libx264 (the default), auto (the first\n"
         "                   hardware encoder that passes a one-frame trial, else libx264),\n"
         "                   h264_nvenc, h264_qsv, h264_vaapi, h264_videotoolbox or\n"
         "                   h264_amf; a named one that fails its trial ends the run (2)\n"
         "  --dry-run        list each video with its camera, start, length and picture, and\n"
         "                   what a run would do with it; then the totals per camera, the\n"
         "                   dates and the room the copies need; nothing is encoded,\n"
         "                   claimed or written beside the videos\n"
         "  --watch          after that, keep watching the selected folders (or the current\n"
         "                   one) at any depth, and caption each new or changed recording\n"
         "                   once it is whole, until stopped (Ctrl-C, kill)\n"
         "  --settle S       with --watch: the seconds a recording's size and time must\n"
         "                   stand still before it is taken (10)\n"
         "  -h, --help       show this help and exit\n"
         "  --version        show the version and the FFmpeg in use, and exit\n"
         "  --               end of options: every later argument is a selection\n"
         "\n"
         "Log: " +
         shown_path(log_file) +
         "\n"
         "\n"
         "Exit status:\n"
         "  0      every video was captioned or skipped, or there was none\n"
         "  1      at least one video failed\n"
         "  2      a usage error, or FFmpeg cannot be run\n"
         "  128+N  the run was ended by signal N, as a watch is\n";
}

// An FFmpeg that cannot be run does not make this fail: the error's message takes the version's
// place in the parentheses, and the program's own version is still shown.
std::string version_text(const std::filesystem::path& ffmpeg,
                         const Expected<std::string>& ffmpeg_version) {
  // MARQUILL_VERSION has to be a string literal, as it is joined to its neighbours without a "+".
  // The conditional needs its parentheses because "+" binds tighter than "?:".
  return "marquill " MARQUILL_VERSION "\nFFmpeg: " + shown_path(ffmpeg) + " (" +
         (ffmpeg_version ? *ffmpeg_version : "cannot be run: " + ffmpeg_version.error().message()) +
         ")\n";
}

}  // namespace marquill
