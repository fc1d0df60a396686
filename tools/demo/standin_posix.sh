# Lumaret.exe of the POSIX demo, behind the PE header that lumaret-make-demo puts in front of
# it: a stand-in for the desktop application, so that the updater's "Запустить Люмарет" starts
# a real program here too (the demo's program, a test build, runs a file that the system
# cannot start through /bin/sh). It records that it ran, and in which directory, in
# "lumaret-started.txt" beside the program directory, which scripts/demo reports once the
# updater has closed. It does nothing else: the real application is outside this project.
report=../lumaret-started.txt
printf 'Люмарет запущен (демонстрационная замена приложения). Каталог: %s\n' "$(pwd)" \
  >"$report.tmp" && mv -f "$report.tmp" "$report"
