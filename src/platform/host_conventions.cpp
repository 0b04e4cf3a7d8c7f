/*
 * Builds the conventions of one system and picks among them by the Os value. Each builder names
 * just the fields in which its system departs from the struct's defaults, so changing a default in
 * the header changes every system that doesn't name that field. The designated initializers have
 * to keep the order in which the struct declares its fields.
 */
#include "platform/host_conventions.h"

namespace marquill {

namespace {

HostConventions windows_conventions() {
  // The backslash is for paths in the log; the font paths below keep forward slashes, which
  // Windows accepts as well.
  return {.separator = '\\',
          .names_ignore_case = true,
          .log_place = LogPlace::beside_program,
          .fallback_log_in_temp_folder = true,
          .ffmpeg_file = "ffmpeg.exe",
          .tools_folder = "windows",
          .fonts = {"C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/Arial.ttf",
                    "C:/Windows/Fonts/calibri.ttf"},
          .fallback_fonts = {"C:/Windows/Fonts/msyh.ttc", "C:/Windows/Fonts/YuGothM.ttc",
                             "C:/Windows/Fonts/malgun.ttf", "C:/Windows/Fonts/tahoma.ttf",
                             "C:/Windows/Fonts/segoeui.ttf", "C:/Windows/Fonts/seguisym.ttf"},
          .desktop = Desktop::windows};
}

// A Mac's disk, as formatted out of the box, takes names without regard to case.
HostConventions macos_conventions() {
  // The separator and the FFmpeg file name stay at their defaults, '/' and "ffmpeg".
  return {.names_ignore_case = true,
          .log_place = LogPlace::user_logs,
          .tools_folder = "mac",
          .fonts = {"/System/Library/Fonts/Supplemental/Arial.ttf",
                    "/System/Library/Fonts/Helvetica.ttc", "/System/Library/Fonts/SFNSText.ttf",
                    "/Library/Fonts/Arial.ttf"},
          .fallback_fonts = {"/System/Library/Fonts/PingFang.ttc",
                             "/System/Library/Fonts/Hiragino Sans GB.ttc",
                             "/System/Library/Fonts/AppleSDGothicNeo.ttc",
                             "/System/Library/Fonts/GeezaPro.ttc",
                             "/System/Library/Fonts/Supplemental/Arial Unicode.ttf",
                             "/Library/Fonts/Arial Unicode.ttf"},
          .desktop = Desktop::applescript,
          .pause_when_done = true};
}

HostConventions gnu_linux_conventions() {
  // Log place, tools folder and case-sensitive names come from the defaults. DejaVuSans stands in
  // both lists: second choice for captions, and first fallback when LiberationSans was taken but
  // lacks a script.
  return {.ffmpeg_from_system = true,
          .ffmpeg_install_hint = "install FFmpeg (for example: apt-get install ffmpeg)",
          .fonts = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
          .fallback_fonts = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                             "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                             "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
                             "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
          .desktop = Desktop::freedesktop};
}

}  // namespace

HostConventions host_conventions(Os os) {
  // Without a default label, compilers can warn when a new Os value has no case here. The return
  // after the switch serves gnu_linux and gives any unnamed value the same conventions.
  switch (os) {
    case Os::windows:
      return windows_conventions();
    case Os::macos:
      return macos_conventions();
    case Os::gnu_linux:
      break;
  }
  return gnu_linux_conventions();
}

}  // namespace marquill
