# shellcheck shell=bash
# shellcheck disable=SC2154  # keep, screenshot, after and the demo_* variables come from scripts/demo
# The Windows demo of scripts/demo: the Windows program, the development portal and the demo
# world's maker, all built with the windows preset and run under Wine, against the same demo
# world as the Linux demo, whose application "Lumaret.exe" is a small Windows program of ours
# that really starts. Wine runs as on a Russian Windows (the system's own buttons read
# "Да"/"Нет"); with --screenshot on a virtual display of its own, else on the desktop's.

# ensure_russian_locale DIR: a Russian UTF-8 locale for Wine, compiled into DIR once, since the
# machine may have none installed; when it is there, the demo's Windows programs run in it.
ensure_russian_locale() {
  local dir=$1
  if [ ! -d "$dir/ru_RU.UTF-8" ] && command -v localedef >/dev/null; then
    mkdir -p "$dir"
    localedef -i ru_RU -f UTF-8 "$dir/ru_RU.UTF-8" >/dev/null 2>&1 || rm -rf "$dir/ru_RU.UTF-8"
  fi
  if [ -d "$dir/ru_RU.UTF-8" ]; then
    demo_run=(env "LOCPATH=$dir" LC_ALL=ru_RU.UTF-8 "${demo_run[@]}")
  else
    echo "scripts/demo: no Russian locale for Wine (localedef failed); its buttons stay English" >&2
  fi
}

build_windows_demo() {
  local build=$1 jobs
  jobs=$(nproc)
  [ "$jobs" -gt 8 ] && jobs=8
  echo "Building the Windows libraries once and the windows preset in $build (a few minutes the first time)…"
  if ! bash scripts/windows-deps >"$build-deps.log" 2>&1; then
    tail -n 40 "$build-deps.log" >&2
    echo "scripts/demo: the Windows libraries could not be built; see $build-deps.log" >&2
    exit 1
  fi
  cmake --preset windows >/dev/null
  if ! cmake --build "$build" -j "$jobs" --target lumaret-demo lumaret-portal \
    lumaret-make-demo lumaret-standin >"$build/demo-build.log" 2>&1; then
    tail -n 40 "$build/demo-build.log" >&2
    echo "scripts/demo: the build failed; its whole output is in $build/demo-build.log" >&2
    exit 1
  fi
}

# The whole Windows demo; returns when the window has closed (on a terminal, once Enter is
# pressed after that), or after the screenshot.
run_windows_demo() {
  # shellcheck source=scripts/lib/wine.sh
  source scripts/lib/wine.sh
  use_windows_build
  local build=$demo_build display=()
  mkdir -p "$build"
  build_windows_demo "$build"

  trap 'stop_wine_session; stop_portal' EXIT  # the session's end ends the portal too
  trap 'exit 130' INT
  trap 'exit 143' TERM
  ensure_russian_locale "$build/demo-locale"
  [ -n "$screenshot" ] || display=(--real-display)
  echo "Starting Wine (its prefix is in $build/demo-wine; the first start takes a while)…"
  start_wine_session "$PWD/$build/demo-wine" "${display[@]}"
  make_world "$build/demo" --application "$(demo_path "$build/tools/demo/Lumaret.exe")" \
    "${keep[@]}"
  start_portal "$build/demo/portal.log"

  if [ -n "$screenshot" ]; then
    demo_program demo/lumaret-demo "${demo_arguments[@]}" --screenshot "$(demo_path "$screenshot")" \
      "${after[@]}"
    echo "Saved the Windows window to $screenshot"
  else
    echo "Opening the Windows updater on the demo installation; close its window to end the demo."
    demo_program demo/lumaret-demo "${demo_arguments[@]}"
    # A Lumaret.exe that the updater started runs on in this Wine session, which ends with the
    # demo.
    if [ -t 0 ]; then
      echo "The updater has closed. If you pressed «Запустить Люмарет», the demo's Lumaret.exe"
      echo "shows its window now. Press Enter to end the demo (and with it that window)."
      read -r _
    fi
  fi
}
