// Keys pressed as a user presses them, for the window tests under Wine on an X display: xdotool
// sends them through the X server's XTest extension, so they take the user's way (Wine's X11
// driver, the thread's input queue, the message loop with its dialog keyboard) and not the way
// of a posted window message. Wine starts a Linux program like a Windows one but hands out no
// process handle for it: nothing here waits for xdotool, the tests wait for what the keys do.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace xinput {

// Runs a shell command line (ASCII) on the Linux side; false when it could not be started.
inline bool Shell(const std::string& script) {
  // Quoted as the command line is split into arguments: backslashes are doubled only before a
  // quote (theirs or the closing one).
  std::wstring line = L"\"" XINPUT_SH L"\" -c \"";
  std::size_t backslashes = 0;
  for (char c : script) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') line.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    line += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  line.append(backslashes, L'\\');
  line += L'"';
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return false;
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  return true;
}

// Presses keys, one after the other: xdotool's names, e.g. "Tab", "Return", "space",
// "shift+Tab", "alt+F4", separated by spaces.
inline bool Keys(const std::string& keys) {
  return Shell(std::string(XINPUT_XDOTOOL) + " key --delay 30 " + keys);
}

// Types a text (UTF-8) key by key. A character the keyboard map lacks (Cyrillic here) gets a
// key of its own for the moment, as xdotool does; a receiver that reads the key only after the
// map was put back finds no character on it.
// `delay` (ms) passes between one key event and the next, half of it with the key borrowed.
inline bool Type(std::string_view utf8, int delay = 20) {
  // Handed over as octal escapes: the command line stays ASCII whatever the locales say.
  std::string escaped;
  for (unsigned char c : utf8) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\0%03o", c);
    escaped += buf;
  }
  return Shell("printf '%b' '" + escaped + "' | LC_ALL=C.UTF-8 " XINPUT_XDOTOOL " type --delay " +
               std::to_string(delay) + " --file -");
}

// Pumps the thread's messages with `pump` until `done` holds or `limit` has passed; true when
// it holds. Generous limits: a loaded machine delays the keys, a quiet one passes at once.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& pump,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pump) pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// Types a text (UTF-8) into the control that has the focus and waits until `shown` (its text,
// UTF-8) ends with all of it. A character that needs a borrowed key goes alone and is typed again
// when it was lost (a loaded machine reads the key late); the others go in runs.
inline bool TypeInto(std::string_view utf8, const std::function<std::string()>& shown,
                     const std::function<void()>& pump) {
  std::string expected = shown();
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t end = at;
    const bool onTheMap = static_cast<unsigned char>(utf8[at]) < 0x80;
    if (onTheMap) {
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
    } else {
      do ++end;
      while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80);
    }
    const std::string before = expected;
    expected += utf8.substr(at, end - at);
    bool typed = false;
    // A run of keys on the map is never lost, only late: it is not typed again. A borrowed key
    // is kept longer at each attempt.
    for (int attempt = 0; attempt < (onTheMap ? 1 : 3) && !typed; ++attempt) {
      if (!Type(utf8.substr(at, end - at), onTheMap ? 20 : 400 << (2 * attempt))) return false;
      typed = WaitFor([&] { return shown() == expected; }, pump,
                      std::chrono::seconds(onTheMap ? 60 : 15));
      if (!typed && shown() != before) return false;  // something else arrived
    }
    if (!typed) return false;
    at = end;
  }
  return true;
}

}  // namespace xinput
