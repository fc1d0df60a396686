#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gui/window_layout.h"

namespace lumaret::win32 {

// The Win32 surface of the updater's window: the main window of class
// "LumaretUpdaterCppWindow" and its child controls (classes, styles, ids, creation texts and
// one font, from `window_layout.h`), placed where it is told in client pixels. It draws what it
// is told and reports input to its `Input`; what the window shows is decided elsewhere.
//
// Every member is called on the thread that created the window (it owns the window and its
// message queue); other threads only post `kJobDone` and `kJobProgress` to `window()`.

// The job messages: lParam is a heap object that the receiving window frees.
inline constexpr UINT kJobDone = WM_APP + 1;
inline constexpr UINT kJobProgress = WM_APP + 2;

inline constexpr wchar_t kClass[] = L"LumaretUpdaterCppWindow";

// What the window reports. Each function runs on the window thread inside the message that
// caused it; it may call back into the `NativeWindow`. No exception may leave one.
struct Input {
  std::function<void()> created;                     // the controls exist (WM_CREATE)
  std::function<void(int id, int code)> command;     // WM_COMMAND: control id, notification code
  std::function<void(int index)> link;               // NM_CLICK/NM_RETURN of link `index`
  std::function<void()> list_scrolled;               // LVN_ENDSCROLL of the list
  std::function<std::u16string(int row)> row_tip;    // the list's tip for a row; empty: none
  std::function<void()> resized;                     // WM_SIZE, or a new DPI
  std::function<void()> close;                       // WM_CLOSE
  std::function<void(LPARAM payload)> job_done;      // kJobDone
  std::function<void(LPARAM payload)> job_progress;  // kJobProgress
};

class NativeWindow {
 public:
  // Registers the class (once per process) and creates the visible main window, `width` by
  // `height` at 96 dpi scaled to its monitor's DPI and made to fit that monitor's work area
  // (`fit_frame`), with caption `title`; the controls are made inside WM_CREATE, in the tab order
  // of `kTabOrder`, then `input.created` runs. Throws `Error` "Не удалось зарегистрировать
  // окно", "Не удалось открыть окно", "Не удалось создать элемент интерфейса", or what
  // `input.created` threw; after a failure no window remains.
  NativeWindow(const std::u16string& title, int width, int height, Input input);
  // Destroys the window if it still exists, then the fonts.
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  HWND window() const { return window_; }
  HWND control(Control control) const { return controls_[static_cast<std::size_t>(control)]; }
  // DestroyWindow; WM_DESTROY then posts WM_QUIT with 0. Nothing once destroyed.
  void destroy();

  // The window's DPI (96 until it exists).
  int dpi() const { return static_cast<int>(dpi_); }
  // The client area in pixels.
  RECT client() const;

  void set_text(Control control, const std::u16string& text);
  std::u16string text(Control control) const;
  // The width in pixels of `text` drawn in `control`'s font.
  int text_width(Control control, const std::u16string& text) const;
  // The window's tip control (the directory lines' and the list's tips).
  HWND tooltip() const { return tooltip_; }
  // The text the pointer shows over a directory line; empty: none.
  void set_tooltip(Control control, const std::u16string& text);
  // A control that is disabled or hidden while it has the focus hands the focus to the main
  // window (so that the keyboard still reaches the window) and gets it back when it is usable
  // again, unless the focus has moved on meanwhile.
  void set_enabled(Control control, bool enabled);
  void set_visible(Control control, bool visible);
  // Moves every control of `placements` (client pixels) in one batch, so that none is drawn
  // between the old layout and the new, fits the buttons' captions to their new widths, and has
  // the window and every control drawn again, the room a control left included.
  void place(const std::vector<std::pair<Control, Rect>>& placements);

  // The list's five column widths in pixels; its client width in pixels.
  void set_column_widths(const std::array<int, 5>& widths);
  int list_client_width() const;
  // Replaces the list's items: each row's first four cells; the fifth column has no text. Rows
  // are `kListRowHeight` high (scaled); the pointer resting on a row shows `Input::row_tip`.
  void set_rows(const std::vector<std::array<std::u16string, 4>>& rows);
  std::u16string cell(int row, int column) const;
  int row_count() const;
  // In the list's client coordinates: the bounds of the "Действие" cell of `row` (nothing
  // when the list cannot give them), the bottom of the list's header, and the client area.
  std::optional<Rect> action_cell(int row) const;
  int header_bottom() const;
  Rect list_client() const;
  // Shows `control` at `rect`, given in the list's client coordinates, above the list.
  void show_over_list(Control control, const Rect& rect);

  void set_channel_index(int index);
  int channel_index() const;

  // The progress bar at `per_mille` of its range (0 to 1000).
  void set_progress(int per_mille);

  // Tab on the link control's last link (Shift+Tab on its first) moves the focus on to the next
  // control (the previous one) at once, as it does from any other control; true when `message`
  // was such a key and has been handled. `dispatch` asks first.
  bool leave_link(const MSG& message);

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void create_controls();
  HWND make(Control control, const wchar_t* class_name, DWORD style, DWORD extended_style = 0);
  void make_list();
  void set_row_height();
  void set_tab_order();
  void fit_to_work_area();
  Rect work_area() const;
  void keep_focus_from(HWND control);
  void give_focus_back(HWND control);
  LRESULT activated(WPARAM wparam, LPARAM lparam);
  LRESULT default_id() const;
  int row_at(POINT point) const;
  std::u16string tip_at_pointer() const;
  static LRESULT CALLBACK list_procedure(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                         UINT_PTR id, DWORD_PTR data);
  void add_tooltip(Control control);
  LRESULT notify(const NMHDR& header, WPARAM wparam, LPARAM lparam);
  LRESULT dpi_changed(WPARAM wparam, LPARAM lparam);
  HFONT font_of(int pixels) const;
  void make_font();
  void drop_fonts();
  void fit_caption(Control control);
  HFONT fitted_font(int pixels);

  Input input_;
  Size opening_size_;  // at 96 dpi
  HWND window_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated, or
                          // when it was disabled or hidden
  HWND tooltip_ = nullptr;
  std::array<HWND, kControlCount> controls_{};
  std::map<Control, std::u16string> tooltips_;
  std::u16string tip_text_;  // the list's tip while it is shown
  int tip_row_ = -1;         // the list row under the pointer
  HFONT font_ = nullptr;
  std::map<int, HFONT> fitted_fonts_;  // smaller fonts for captions, by height at 96 dpi
  UINT dpi_ = 96;
  std::string creation_error_;  // why WM_CREATE refused, for the constructor
};

// Hands one message of the thread's queue on: to the dialog manager first, which moves the
// focus through `window`'s controls with Tab and Shift+Tab and presses a button with Enter or
// Space, then, when it is not a key the dialog manager took, translated and dispatched.
void dispatch(NativeWindow& window, MSG& message);

// Runs the thread's message loop until WM_QUIT, each message through `dispatch`; returns its exit
// code.
int run_message_loop(NativeWindow& window);

}  // namespace lumaret::win32
