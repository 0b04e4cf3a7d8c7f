#pragma once

namespace marquill {

// Windows is the one system with rules of its own almost everywhere; macOS adds a log folder and
// a final pause; every other system follows macOS where it can.
enum class Os { windows, macos, gnu_linux };

constexpr Os host_os() {
#if defined(_WIN32)
  return Os::windows;
#elif defined(__APPLE__)
  return Os::macos;
#else
  return Os::gnu_linux;
#endif
}

}  // namespace marquill
