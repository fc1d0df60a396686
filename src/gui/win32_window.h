#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumaret::win32 {

// The Win32 surface of the updater's window: the main window of class
// "LumaretUpdaterCppWindow", its child controls with their ids, one font, and the placing of
// controls from rectangles given at 96 dpi, scaled to the window's DPI. It draws what it is
// told and reports input to its `Input`; it decides nothing about what the window shows.
//
// Every member is called on the thread that created the window (it owns the window and its
// message queue); other threads only post `kJobDone` and `kJobProgress` to `handle()`.

// The job messages: lParam is a heap object the receiving window frees.
inline constexpr UINT kJobDone = WM_APP + 1;
inline constexpr UINT kJobProgress = WM_APP + 2;

inline constexpr wchar_t kClass[] = L"LumaretUpdaterCppWindow";

// The child controls, in the order they are created.
enum class Slot {
  program_label,
  data_label,
  program_button,
  data_button,
  channel_box,
  list,
  install_schedule_button,
  install_calendar_button,
  check_button,
  launch_button,
  repair_button,
  diagnostics_button,
  backup_button,
  status_label,
  progress_bar,
  account_label,
  updater_download_button,
  link,
};
inline constexpr int kSlots = static_cast<int>(Slot::link) + 1;

// A rectangle at 96 dpi in the main window's client coordinates.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// What the window reports. Each function runs on the window thread inside the message that
// caused it; it may call back into the `NativeWindow`.
struct Input {
  std::function<void()> created;                      // the controls exist (from WM_CREATE)
  std::function<void(int id, int code)> command;      // WM_COMMAND: control id, notification
  std::function<void(int index)> link;                // a link of the link control, by index
  std::function<void()> list_scrolled;                // the list's scroll ended
  std::function<void(int width, int height)> resized; // the client area, at 96 dpi
  std::function<void()> close;                        // WM_CLOSE
  std::function<void(LPARAM payload)> job_done;       // kJobDone; the receiver frees it
  std::function<void(LPARAM payload)> job_progress;   // kJobProgress; the receiver frees it
};

class NativeWindow {
 public:
  // Registers the class (once per process) and creates the visible main window of
  // `width` by `height` at 96 dpi (scaled to the system's DPI), caption `title`; the controls
  // are made inside WM_CREATE, then `input.created` runs. Throws `Error` "Не удалось
  // зарегистрировать окно", "Не удалось открыть окно" or "Не удалось создать элемент
  // интерфейса"; after a failure nothing of the window remains.
  NativeWindow(const std::u16string& title, int width, int height, Input input);
  // Destroys the window if it still exists, then the font.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  HWND window() const { return window_; }
  HWND control(Slot slot) const { return controls_[static_cast<int>(slot)]; }
  bool destroyed() const { return window_ == nullptr; }
  // DestroyWindow: the loop of `run_message_loop` ends (WM_QUIT with 0).
  void destroy();

  void set_text(Slot slot, const std::u16string& text);
  std::u16string text(Slot slot) const;
  void set_enabled(Slot slot, bool enabled);
  void set_visible(Slot slot, bool visible);
  // Moves and repaints one control.
  void place(Slot slot, const Box& box);
  // The channel box at `box`, its list dropping down to `drop_down_height` (96 dpi).
  void place_channel_box(const Box& box, int drop_down_height);

  // The list's five columns, at 96 dpi.
  void set_column_widths(const std::array<int, 5>& widths);
  // The list's client width at 96 dpi.
  int list_client_width() const;
  // Replaces the list's items: each row's first four cells; the fifth column has no text.
  void set_rows(const std::vector<std::array<std::u16string, 4>>& rows);
  // The text of one cell.
  std::u16string cell(int row, int column) const;
  int row_count() const;
  // Places `slot` over the "Действие" cell of `row`, inset by 5 and 1 pixels, when that cell is
  // fully visible in the list; returns false (and hides nothing) when it is not.
  bool place_over_action_cell(Slot slot, int row);

  void set_channel_index(int index);
  int channel_index() const;

  // Progress of the running work in per mille, or none: the bar hides.
  void set_progress(std::optional<int> per_mille);

  // The window's DPI and a length at 96 dpi scaled to it.
  UINT dpi() const { return dpi_; }
  int scale(int length) const;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void create_controls();
  HFONT font_of(int height) const;
  void make_font();
  void drop_fonts();
  static bool is_button(Slot slot);
  void fit_caption(Slot slot);
  HFONT fitted_font(int height);
  HWND make(const wchar_t* class_name, const std::u16string& text, DWORD style, int id,
            DWORD extended_style = 0);
  void add_tooltip(Slot slot);
  void resized();
  LRESULT notify(const NMHDR& header, WPARAM wparam, LPARAM lparam);
  LRESULT dpi_changed(WPARAM wparam, LPARAM lparam);

  Input input_;
  HWND window_ = nullptr;
  HWND tooltip_ = nullptr;
  std::array<HWND, kSlots> controls_{};
  HFONT font_ = nullptr;
  std::map<int, HFONT> fitted_fonts_;  // smaller fonts for captions, by height at 96 dpi
  UINT dpi_ = 96;
  std::array<int, 5> columns_{};
  std::string creation_error_;  // why WM_CREATE refused, for the constructor
};

// Runs the thread's message loop until WM_QUIT; returns its exit code.
int run_message_loop();

}  // namespace lumaret::win32
