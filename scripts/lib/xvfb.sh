# Shared by the harnesses: a private Xvfb on a free display, and cleanup of
# every process started here, each by its own id.
# shellcheck shell=bash

harness_pids=()
harness_dir=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-harness.XXXXXX")

harness_session=

harness_cleanup() {
  local pid
  # A run cut short (a signal) leaves its session's processes behind.
  [ -z "$harness_session" ] || pkill -KILL -s "$harness_session" 2>/dev/null || true
  for ((i = ${#harness_pids[@]} - 1; i >= 0; i--)); do
    pid=${harness_pids[$i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${harness_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$harness_dir"
}
trap harness_cleanup EXIT
trap 'exit 130' INT TERM

# start_xvfb WIDTHxHEIGHT: exports DISPLAY.
start_xvfb() {
  local size=$1 display_file="$harness_dir/display"
  : >"$display_file"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "${size}x24" 3>"$display_file" 2>"$harness_dir/xvfb.log" &
  harness_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  [ -s "$display_file" ] || { echo "Xvfb did not start:" >&2; cat "$harness_dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
}

# An openbox without its Print key bindings (the default ones grab Print and
# Alt+Print), ready once it has announced itself on the root window.
start_openbox() {
  local rc="$harness_dir/openbox-rc.xml"
  perl -0pe 's#<keybind key="(?:[A-Z]-)?Print">.*?</keybind>##gs' /etc/xdg/openbox/rc.xml >"$rc"
  openbox --config-file "$rc" >"$harness_dir/openbox.log" 2>&1 &
  harness_pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start:" >&2
  cat "$harness_dir/openbox.log" >&2
  return 1
}

# run_in_session COMMAND [ARG...]: runs the command as a session of its own,
# so that whatever it starts, daemons included, can be found once it ends.
# What is still running then is named on standard error and ended; the
# command's exit status is returned.
run_in_session() {
  local sid status=0 left
  setsid "$@" 0<&0 &
  sid=$!
  harness_session=$sid
  wait "$sid" || status=$?
  # (Zombies are not running: their parents went first and init reaps them.)
  left=$(ps -o pid=,stat=,args= -s "$sid" 2>/dev/null | awk '$2 !~ /^Z/' || true)
  if [ -n "$left" ]; then
    echo "harness: still running after the tests, now ended:" >&2
    echo "$left" | sed 's/^/  /' >&2
    pkill -KILL -s "$sid" 2>/dev/null || true
  fi
  harness_session=
  return "$status"
}
