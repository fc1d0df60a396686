# shellcheck shell=bash
# A Wine session for running the Windows programs here: a virtual X display (Xvfb) unless the
# caller asks for the real one, a Wine prefix and one persistent wineserver, each started in
# the foreground of its own process so that its process id is known, and stopped by that id.
# Wine's own messages stay out of the output; it neither looks for Mono nor for Gecko.

wine_server_pid=""
wine_display_pid=""

# start_wine_session PREFIX [--real-display]: exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES
# and DISPLAY (a new virtual display of 1280 by 1024 unless --real-display), starts the
# wineserver and brings the prefix up to date.
start_wine_session() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  if [ "${2:-}" != --real-display ]; then
    start_virtual_display
  fi
  wineserver -f -p &
  wine_server_pid=$!
  wine wineboot --init >/dev/null 2>&1
}

# Starts Xvfb on the first free display number (Xvfb picks it and reports it) and exports
# DISPLAY. Local clients only; the server lives until stop_wine_session.
start_virtual_display() {
  local numbers _
  numbers=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numbers" 2>/dev/null &
  wine_display_pid=$!
  for _ in $(seq 1 100); do
    if [ -s "$numbers" ]; then
      DISPLAY=:$(head -n 1 "$numbers")
      export DISPLAY
      rm -f "$numbers"
      return 0
    fi
    kill -0 "$wine_display_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numbers"
  echo "the virtual X display (Xvfb) did not start" >&2
  exit 1
}

# Stops the wineserver started above, by its process id, with SIGINT: on that signal it ends
# every process of the session first (on SIGTERM it would leave them behind, orphaned); then the
# virtual display.
stop_wine_session() {
  if [ -n "$wine_server_pid" ]; then
    kill -INT "$wine_server_pid" 2>/dev/null || true
    wait "$wine_server_pid" 2>/dev/null || true
  fi
  if [ -n "$wine_display_pid" ]; then
    kill "$wine_display_pid" 2>/dev/null || true
    wait "$wine_display_pid" 2>/dev/null || true
  fi
  wine_server_pid=""
  wine_display_pid=""
}
