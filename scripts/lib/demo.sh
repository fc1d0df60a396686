# shellcheck shell=bash
# shellcheck disable=SC2034  # the demo_* variables are read by scripts/demo
# Helpers of scripts/demo: the demo world and the development portal in the background.
# They expect the current directory to be the repository and the demo's build made: the test
# preset in build/test, or with use_windows_build the windows preset in build/windows, whose
# programs run under Wine (which sees this machine's root as drive Z:).

demo_port=47443  # the port of the portal origin the test preset builds the updater for
demo_portal_pid=""
demo_build=build/test
demo_exe=""   # the suffix of the demo build's programs
demo_run=()   # what runs them

use_windows_build() {
  demo_build=build/windows
  demo_exe=.exe
  demo_run=(wine)
}

# demo_program NAME...: runs the demo build's program NAME (a path below its tools/) with the
# rest as arguments.
demo_program() {
  "${demo_run[@]}" "$demo_build/tools/$1$demo_exe" "${@:2}"
}

# demo_path PATH: PATH as the demo build's programs name it.
demo_path() {
  if [ -n "$demo_exe" ]; then
    echo "Z:$(realpath -m -- "$1")"
  else
    echo "$1"
  fi
}

# Says that another program listens on 127.0.0.1:$demo_port and stops the demo.
port_taken() {
  echo "scripts/demo: port $demo_port on 127.0.0.1 is taken; the demo's portal must listen" >&2
  echo "there, since the test build trusts only that origin. Stop what listens on it (an" >&2
  echo "earlier demo's lumaret-portal?) and run the demo again." >&2
  exit 1
}

# make_world DIR [OPTION...]: makes a fresh demo world in DIR (or keeps the last one with
# --keep) and sets demo_install_dir, demo_data_dir and demo_store_dir, and demo_arguments: what
# the demo's program lumaret-demo is given for this world (the origin its session is sealed
# for and its two directories).
make_world() {
  local output key value origin="https://127.0.0.1:$demo_port"
  output=$(demo_program demo/lumaret-make-demo --dir "$(demo_path "$1")" \
    --origin "$origin" "${@:2}" | tr -d '\r')
  while IFS='=' read -r key value; do
    case "$key" in
      world) [ "$value" = kept ] && echo "Using the demo world of the last run." ;;
      install_dir) demo_install_dir=$value ;;
      data_dir) demo_data_dir=$value ;;
      store_dir) demo_store_dir=$value ;;
    esac
  done <<<"$output"
  demo_arguments=(--origin "$origin" --install-dir "$demo_install_dir" --data-dir "$demo_data_dir")
}

# start_portal LOG: starts the portal on the world's store in the background and returns once
# it listens; when it ends instead, says that the port is taken (the portal's exit code 3) or
# shows its log, and fails. The portal's own bind is the only test of the port, so nothing can
# take the port between a test and the bind.
start_portal() {
  local log=$1 _ keys=()
  if [ -n "$demo_exe" ]; then
    keys=(--certificate "$(demo_path "$demo_build/dev-ca/portal.pem")"
      --key "$(demo_path "$demo_build/dev-ca/portal.key")"
      --release-key "$(demo_path tools/devkeys/release-dev.pem)")
  fi
  # Started directly, not through demo_program: a function in the background would run in a
  # subshell, whose process id is not the portal's.
  "${demo_run[@]}" "$demo_build/tools/portal/lumaret-portal$demo_exe" --store "$demo_store_dir" \
    --port "$demo_port" --lifetime 28800 "${keys[@]}" >"$log" 2>&1 &
  demo_portal_pid=$!
  for _ in $(seq 1 300); do
    grep -q '^listening on ' "$log" && return 0
    if ! kill -0 "$demo_portal_pid" 2>/dev/null; then
      local status=0
      wait "$demo_portal_pid" || status=$?
      demo_portal_pid=""
      [ "$status" -eq 3 ] && port_taken
      echo "scripts/demo: the development portal did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "scripts/demo: the development portal did not answer within 30 s (see $log)" >&2
  exit 1
}

# Stops the portal started by start_portal, by its pid, and waits for it.
stop_portal() {
  if [ -n "$demo_portal_pid" ]; then
    kill "$demo_portal_pid" 2>/dev/null || true
    wait "$demo_portal_pid" 2>/dev/null || true
    demo_portal_pid=""
  fi
}

# ensure_runtime_dir DIR: gives Qt a private runtime directory (mode 0700) when the session has
# none, as on a machine without a desktop session.
ensure_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    mkdir -p "$1"
    chmod 0700 "$1"
    XDG_RUNTIME_DIR=$(realpath "$1")
    export XDG_RUNTIME_DIR
  fi
}
