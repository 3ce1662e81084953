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

// Sets the reason that the system shows the user while the session's end
// waits for `hwnd`, or, given nothing, takes it away. Windows shows it only
// when it is set before the end is asked for (as soon as the work begins):
// a program that holds the end up no longer than Windows waits anyway is
// not listed otherwise. On the thread that made `hwnd`; where the system
// has no block reasons (Wine) nothing happens.
void show_block_reason(HWND hwnd, const std::optional<std::string>& reason);

// Answers WM_QUERYENDSESSION and WM_ENDSESSION for `hwnd`, on the thread
// that made it (the only one that may set its block reason); nothing for
// any other message. The query is answered yes, with the block reason set
// while work is pending. The end itself runs `finish` under that reason and
// then takes the reason away; an end that was called off leaves the reason
// as the pending work has it.
std::optional<LRESULT> answer_session_end(HWND hwnd, UINT message, WPARAM wparam, const SessionEndWork& work);

// The class name of the hidden window of watch_session_end, by which tests
// find it.
std::wstring session_end_window_class();

}  // namespace vexlo
