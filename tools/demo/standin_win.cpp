// Lumaret.exe of the Windows demo: a small stand-in for the desktop application, so that the
// updater's "Запустить Люмарет" starts a real Windows program. It shows one window saying what
// it is, from the directory it was started in, and ends when that window is closed. It does
// nothing else: the real application is outside this project.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t directory[MAX_PATH] = {};
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
  const std::wstring text =
      std::wstring(L"Люмарет запущен (демонстрационная замена приложения).\n\nКаталог: ") +
      (length > 0 && length < MAX_PATH ? directory : L"?");
  MessageBoxW(nullptr, text.c_str(), L"Люмарет", MB_OK | MB_ICONINFORMATION);
  return 0;
}
