// The end of the user's session as Windows tells each top-level window:
// WM_QUERYENDSESSION asks whether it may end, WM_ENDSESSION says whether it
// does. A program that must finish work first holds the end up meanwhile
// with a reason that the system shows the user (ShutdownBlockReasonCreate).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace vexlo {

struct SessionEndWork {
  // What must still be finished, as the user is told, or nothing.
  std::function<std::optional<std::string>()> pending;
  // Stops that work and waits for it, bounded; the system may end the
  // process as soon as it returns.
  std::function<void()> finish;
};

// Answers WM_QUERYENDSESSION and WM_ENDSESSION for `hwnd`, on the thread
// that made it (the only one that may set its block reason); nothing for
// any other message. The query is answered yes, with the block reason set
// while work is pending. The end itself runs `finish` under that reason and
// then takes the reason away; an end that was called off only takes it away.
std::optional<LRESULT> answer_session_end(HWND hwnd, UINT message, WPARAM wparam, const SessionEndWork& work);

// The class name of the hidden window of watch_session_end, by which tests
// find it.
std::wstring session_end_window_class();

}  // namespace vexlo
