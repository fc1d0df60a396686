#include "gui/win32/win32_window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>

#include "core/errors.h"

namespace lumaret::win32 {
namespace {

constexpr int kIconResource = 1;
constexpr int kSmallestFontPixels = 11;
constexpr int kCaptionMargin = 8;  // room a button keeps free on each side of its caption
constexpr int kColumns = 5;
constexpr int kProgressRange = 1000;

const wchar_t* wc(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
const wchar_t* wc(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

HINSTANCE module() { return GetModuleHandleW(nullptr); }

RECT window_rect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

bool is_tab_stop(Control control) {
  return std::find(kTabOrder.begin(), kTabOrder.end(), control) != kTabOrder.end();
}

bool is_button(Control control) {
  switch (control) {
    case Control::program_button:
    case Control::data_button:
    case Control::install_schedule_button:
    case Control::install_calendar_button:
    case Control::check_button:
    case Control::launch_button:
    case Control::repair_button:
    case Control::diagnostics_button:
    case Control::backup_button:
    case Control::updater_download_button:
      return true;
    default:
      return false;
  }
}

// The class is registered once per process; a second window reuses it.
void register_class() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(module(), kClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = 0;
  window_class.lpfnWndProc = NativeWindow::procedure;
  window_class.hInstance = module();
  window_class.hIcon = LoadIconW(module(), MAKEINTRESOURCEW(kIconResource));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(module(), MAKEINTRESOURCEW(kIconResource),
                                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClass;
  if (RegisterClassExW(&window_class) == 0) throw Error("Не удалось зарегистрировать окно");
}

void init_common_controls() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES | ICC_LINK_CLASS |
                   ICC_PROGRESS_CLASS | ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);
}

// The link control's markup: the two links with the separator between them.
std::u16string link_markup() {
  return u"<a>" + std::u16string(kLinkTexts[0]) + u"</a>" + kLinkSeparator + u"<a>" +
         kLinkTexts[1] + u"</a>";
}

}  // namespace

NativeWindow::NativeWindow(const std::u16string& title, int width, int height, Input input)
    : input_(std::move(input)), opening_size_{width, height} {
  init_common_controls();
  register_class();
  dpi_ = GetDpiForSystem();
  const int dpi = static_cast<int>(dpi_);
  // The window paints none of its controls' room, so that a control moved or resized is never
  // painted over by the window's background before it draws itself.
  const HWND created = CreateWindowExW(
      0, kClass, wc(title), WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, CW_USEDEFAULT,
      CW_USEDEFAULT, scale(width, dpi), scale(height, dpi), nullptr, nullptr, module(), this);
  if (created == nullptr) {
    drop_fonts();
    throw Error(creation_error_.empty() ? "Не удалось открыть окно" : creation_error_);
  }
}

NativeWindow::~NativeWindow() {
  destroy();
  drop_fonts();
}

void NativeWindow::destroy() {
  if (window_ != nullptr) DestroyWindow(window_);
}

RECT NativeWindow::client() const {
  RECT area{};
  GetClientRect(window_, &area);
  return area;
}

LRESULT CALLBACK NativeWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<NativeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    self->tooltip_ = nullptr;
    self->focus_ = nullptr;
    self->controls_.fill(nullptr);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT NativeWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      // No exception may cross the system's frames: a failure ends the creation, and the
      // constructor reports it.
      try {
        dpi_ = GetDpiForWindow(window_);
        fit_to_work_area();
        create_controls();
        if (input_.created) input_.created();
      } catch (const std::exception& error) {
        creation_error_ = shown_text(error, "Не удалось открыть окно");
        return -1;
      }
      return 0;
    case WM_SIZE:
      // A minimised window has no client area to lay out; restoring it sends its size again.
      if (wparam != SIZE_MINIMIZED && control(Control::link) != nullptr && input_.resized) {
        input_.resized();
      }
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const Size smallest = minimum_frame(work_area(), static_cast<int>(dpi_));
      limits->ptMinTrackSize = {smallest.width, smallest.height};
      return 0;
    }
    case WM_ACTIVATE:
      return activated(wparam, lparam);
    case DM_GETDEFID:
      return default_id();
    case WM_DPICHANGED:
      return dpi_changed(wparam, lparam);
    case WM_CTLCOLORSTATIC: {
      const auto context = reinterpret_cast<HDC>(wparam);
      SetBkColor(context, GetSysColor(COLOR_BTNFACE));
      SetTextColor(context, GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_NOTIFY:
      return notify(*reinterpret_cast<const NMHDR*>(lparam), wparam, lparam);
    case WM_COMMAND:
      if (input_.command) input_.command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CLOSE:
      if (input_.close) input_.close();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case kJobDone:
      if (input_.job_done) input_.job_done(lparam);
      return 0;
    case kJobProgress:
      if (input_.job_progress) input_.job_progress(lparam);
      return 0;
    default:
      return DefWindowProcW(window_, message, wparam, lparam);
  }
}

LRESULT NativeWindow::notify(const NMHDR& header, WPARAM wparam, LPARAM lparam) {
  if (header.hwndFrom == control(Control::list) && header.code == LVN_ENDSCROLL) {
    if (input_.list_scrolled) input_.list_scrolled();
    return DefWindowProcW(window_, WM_NOTIFY, wparam, lparam);
  }
  if (header.hwndFrom == control(Control::link) &&
      (header.code == NM_CLICK || header.code == NM_RETURN)) {
    const auto& link = *reinterpret_cast<const NMLINK*>(&header);
    if (input_.link) input_.link(link.item.iLink);
    return 0;
  }
  if (header.hwndFrom == tooltip_ && header.code == TTN_GETDISPINFOW) {
    auto& info = *reinterpret_cast<NMTTDISPINFOW*>(lparam);
    if (reinterpret_cast<HWND>(info.hdr.idFrom) == control(Control::list)) {
      tip_text_ = tip_at_pointer();
      info.lpszText = const_cast<wchar_t*>(wc(tip_text_));
      return 0;
    }
    for (const auto& [label, tip] : tooltips_) {
      if (reinterpret_cast<HWND>(info.hdr.idFrom) == control(label)) {
        info.lpszText = const_cast<wchar_t*>(wc(tip));
      }
    }
    return 0;
  }
  return DefWindowProcW(window_, WM_NOTIFY, wparam, lparam);
}

HFONT NativeWindow::font_of(int pixels) const {
  LOGFONTW description{};
  description.lfHeight = -scale(pixels, static_cast<int>(dpi_));
  wcscpy_s(description.lfFaceName, wc(kFontFace));
  return CreateFontIndirectW(&description);
}

void NativeWindow::make_font() {
  const HFONT made = font_of(kFontPixels);
  if (made == nullptr) throw Error("Не удалось создать элемент интерфейса");
  drop_fonts();
  font_ = made;
}

void NativeWindow::drop_fonts() {
  for (const auto& [pixels, font] : fitted_fonts_) DeleteObject(font);
  fitted_fonts_.clear();
  if (font_ != nullptr) DeleteObject(font_);
  font_ = nullptr;
}

HFONT NativeWindow::fitted_font(int pixels) {
  const auto found = fitted_fonts_.find(pixels);
  if (found != fitted_fonts_.end()) return found->second;
  const HFONT made = font_of(pixels);
  if (made != nullptr) fitted_fonts_.emplace(pixels, made);
  return made;
}

// A caption wider than its button at the window's font is drawn in the largest smaller font
// that fits it, so that no caption is cut off where the system's font is wider than the one the
// layout was made for.
void NativeWindow::fit_caption(Control which) {
  const HWND button = control(which);
  const std::u16string caption = text(which);
  RECT face{};
  GetClientRect(button, &face);
  const int room = face.right - 2 * scale(kCaptionMargin, static_cast<int>(dpi_));
  const HDC context = GetDC(button);
  if (context == nullptr) return;
  const HGDIOBJ previous = GetCurrentObject(context, OBJ_FONT);
  HFONT chosen = font_;
  for (int pixels = kFontPixels; pixels >= kSmallestFontPixels; --pixels) {
    const HFONT candidate = pixels == kFontPixels ? font_ : fitted_font(pixels);
    if (candidate == nullptr) break;
    SelectObject(context, candidate);
    SIZE size{};
    GetTextExtentPoint32W(context, wc(caption), static_cast<int>(caption.size()), &size);
    chosen = candidate;
    if (size.cx <= room) break;
  }
  SelectObject(context, previous);
  ReleaseDC(button, context);
  if (reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)) != chosen) {
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
  }
}

HWND NativeWindow::make(Control which, const wchar_t* class_name, DWORD style,
                        DWORD extended_style) {
  const std::u16string text = which == Control::link ? link_markup() : control_text(which);
  if (is_tab_stop(which)) style |= WS_TABSTOP;
  const HWND made = CreateWindowExW(
      extended_style, class_name, wc(text), style | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id(which))), module(), nullptr);
  if (made == nullptr) throw Error("Не удалось создать элемент интерфейса");
  SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  controls_[static_cast<std::size_t>(which)] = made;
  return made;
}

void NativeWindow::make_list() {
  const HWND list =
      make(Control::list, WC_LISTVIEWW,
           LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_CLIPSIBLINGS, WS_EX_CLIENTEDGE);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  set_row_height();
  const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  SetWindowLongPtrW(header, GWL_STYLE, GetWindowLongPtrW(header, GWL_STYLE) | HDS_NOSIZING);
  for (int index = 0; index < kColumns; ++index) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx =
        scale(kCreatedColumnWidths[static_cast<std::size_t>(index)], static_cast<int>(dpi_));
    column.pszText = const_cast<wchar_t*>(wc(kColumnHeaders[static_cast<std::size_t>(index)]));
    column.iSubItem = index;
    if (SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)) < 0) {
      throw Error("Не удалось создать элемент интерфейса");
    }
  }
}

void NativeWindow::create_controls() {
  make_font();
  make(Control::program_label, L"STATIC", SS_NOTIFY | SS_LEFTNOWORDWRAP);
  make(Control::data_label, L"STATIC", SS_NOTIFY | SS_LEFTNOWORDWRAP);
  make(Control::program_button, L"BUTTON", 0);
  make(Control::data_button, L"BUTTON", 0);
  const HWND channels = make(Control::channel_box, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL);
  for (const char16_t* entry : kChannelEntries) {
    SendMessageW(channels, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wc(entry)));
  }
  SendMessageW(channels, CB_SETCURSEL, 0, 0);
  ShowWindow(channels, SW_HIDE);
  make_list();
  ShowWindow(make(Control::install_schedule_button, L"BUTTON", WS_TABSTOP | WS_CLIPSIBLINGS),
             SW_HIDE);
  ShowWindow(make(Control::install_calendar_button, L"BUTTON", WS_TABSTOP | WS_CLIPSIBLINGS),
             SW_HIDE);
  make(Control::check_button, L"BUTTON", BS_DEFPUSHBUTTON);
  make(Control::launch_button, L"BUTTON", 0);
  make(Control::repair_button, L"BUTTON", 0);
  make(Control::diagnostics_button, L"BUTTON", 0);
  make(Control::backup_button, L"BUTTON", 0);
  make(Control::status_label, L"STATIC", 0);
  const HWND bar = make(Control::progress_bar, PROGRESS_CLASSW, 0);
  SendMessageW(bar, PBM_SETRANGE32, 0, kProgressRange);
  ShowWindow(bar, SW_HIDE);
  make(Control::account_label, L"STATIC", 0);
  ShowWindow(make(Control::updater_download_button, L"BUTTON", 0), SW_HIDE);
  make(Control::link, WC_LINK, 0);
  set_tab_order();
  add_tooltip(Control::program_label);
  add_tooltip(Control::data_label);
  add_tooltip(Control::list);
  SetWindowSubclass(control(Control::list), NativeWindow::list_procedure, 0,
                    reinterpret_cast<DWORD_PTR>(this));
}

// The directory lines show their whole path as a tip (the line itself may shorten it), the list
// the whole state of the row under the pointer.
void NativeWindow::add_tooltip(Control label) {
  if (tooltip_ == nullptr) {
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                               nullptr, module(), nullptr);
    if (tooltip_ == nullptr) throw Error("Не удалось создать элемент интерфейса");
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scale(900, static_cast<int>(dpi_)));
    SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(control(label));
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

// A move to a monitor of another DPI: fonts of the new size, the frame the system suggests,
// and every control placed again at the new scale.
LRESULT NativeWindow::dpi_changed(WPARAM wparam, LPARAM lparam) {
  dpi_ = HIWORD(wparam);
  try {
    make_font();
  } catch (const Error&) {
    return 0;  // the controls keep the font they have
  }
  for (const HWND child : controls_) {
    if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  if (tooltip_ != nullptr) {
    SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  set_row_height();
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  SetWindowPos(window_, nullptr, suggested->left, suggested->top,
               suggested->right - suggested->left, suggested->bottom - suggested->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (input_.resized) input_.resized();
  return 0;
}

void NativeWindow::set_text(Control which, const std::u16string& text) {
  SetWindowTextW(control(which), wc(text));
  if (is_button(which)) fit_caption(which);
}

std::u16string NativeWindow::text(Control which) const {
  const HWND handle = control(which);
  const int length = GetWindowTextLengthW(handle);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = GetWindowTextW(handle, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

int NativeWindow::text_width(Control which, const std::u16string& text) const {
  const HWND handle = control(which);
  const HDC context = GetDC(handle);
  if (context == nullptr) return 0;
  const HGDIOBJ previous =
      SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(context, wc(text), static_cast<int>(text.size()), &size);
  SelectObject(context, previous);
  ReleaseDC(handle, context);
  return size.cx;
}

void NativeWindow::set_tooltip(Control which, const std::u16string& text) {
  tooltips_[which] = text;
}

void NativeWindow::set_enabled(Control which, bool enabled) {
  const HWND handle = control(which);
  if (!enabled) keep_focus_from(handle);
  EnableWindow(handle, enabled);
  if (enabled) give_focus_back(handle);
}

void NativeWindow::set_visible(Control which, bool visible) {
  const HWND handle = control(which);
  if (!visible) keep_focus_from(handle);
  ShowWindow(handle, visible ? SW_SHOWNA : SW_HIDE);
  if (visible) give_focus_back(handle);
}

// A window that is disabled or hidden keeps the focus it has, and then no key reaches anything.
void NativeWindow::keep_focus_from(HWND handle) {
  if (GetFocus() != handle) return;
  focus_ = handle;
  SetFocus(window_);
}

void NativeWindow::give_focus_back(HWND handle) {
  if (handle != focus_ || GetFocus() != window_) return;
  if (IsWindowEnabled(handle) && IsWindowVisible(handle)) SetFocus(handle);
}

// Deactivated, the window remembers which control had the focus; activated again, that control
// gets it back (the system would give it to the main window).
LRESULT NativeWindow::activated(WPARAM wparam, LPARAM lparam) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    const HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
    return 0;
  }
  if (focus_ != nullptr && IsWindow(focus_) && IsWindowEnabled(focus_) && IsWindowVisible(focus_)) {
    SetFocus(focus_);
    return 0;
  }
  return DefWindowProcW(window_, WM_ACTIVATE, wparam, lparam);
}

// Enter presses the button that has the focus, and the main button when no button has it; the
// dialog manager asks which one.
LRESULT NativeWindow::default_id() const {
  const HWND focus = GetFocus();
  for (std::size_t i = 0; i < kControlCount; ++i) {
    const auto which = static_cast<Control>(i);
    if (is_button(which) && control(which) == focus) {
      return MAKELRESULT(control_id(which), DC_HASDEFID);
    }
  }
  return MAKELRESULT(kCheckId, DC_HASDEFID);
}

void NativeWindow::place(const std::vector<std::pair<Control, Rect>>& placements) {
  constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS;
  HDWP batch = BeginDeferWindowPos(static_cast<int>(placements.size()));
  for (const auto& [which, rect] : placements) {
    if (batch == nullptr) break;
    batch = DeferWindowPos(batch, control(which), nullptr, rect.x, rect.y, rect.width, rect.height,
                           kFlags);
  }
  // A batch the system could not make (it has then given it up) moves the controls one by one.
  if (batch == nullptr || !EndDeferWindowPos(batch)) {
    for (const auto& [which, rect] : placements) {
      SetWindowPos(control(which), nullptr, rect.x, rect.y, rect.width, rect.height, kFlags);
    }
  }
  for (const auto& [which, rect] : placements) {
    if (is_button(which)) fit_caption(which);
  }
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The controls' order among their siblings, which is the order Tab moves the focus in. The
// install buttons come before the list, so they also lie above it.
void NativeWindow::set_tab_order() {
  HWND previous = HWND_TOP;
  for (const Control which : kTabOrder) {
    SetWindowPos(control(which), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control(which);
  }
}

// The list's rows are as high as its small image list: an image list of that height with images
// one pixel wide, made again for a new DPI.
void NativeWindow::set_row_height() {
  const int height = scale(kListRowHeight, static_cast<int>(dpi_));
  const HIMAGELIST images = ImageList_Create(1, height, ILC_COLOR32, 1, 0);
  if (images == nullptr) return;  // the rows keep the height they have
  const auto previous = reinterpret_cast<HIMAGELIST>(SendMessageW(
      control(Control::list), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)));
  if (previous != nullptr) ImageList_Destroy(previous);
}

Rect NativeWindow::work_area() const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const RECT& work = monitor.rcWork;
  return Rect{work.left, work.top, work.right - work.left, work.bottom - work.top};
}

// The frame at its opening size for its monitor's DPI, within that monitor's work area.
void NativeWindow::fit_to_work_area() {
  const RECT placed = window_rect(window_);
  const int dpi = static_cast<int>(dpi_);
  const Rect wanted{placed.left, placed.top, scale(opening_size_.width, dpi),
                    scale(opening_size_.height, dpi)};
  const Rect fitted = fit_frame(wanted, work_area());
  SetWindowPos(window_, nullptr, fitted.x, fitted.y, fitted.width, fitted.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

int NativeWindow::row_at(POINT point) const {
  LVHITTESTINFO hit{};
  hit.pt = point;
  return static_cast<int>(
      SendMessageW(control(Control::list), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

std::u16string NativeWindow::tip_at_pointer() const {
  POINT pointer{};
  GetCursorPos(&pointer);
  ScreenToClient(control(Control::list), &pointer);
  const int row = row_at(pointer);
  return row >= 0 && input_.row_tip ? input_.row_tip(row) : std::u16string();
}

// The list's tip belongs to the row under the pointer: when the pointer moves to another row,
// the tip shown goes, and the new row's comes after the usual pause.
LRESULT CALLBACK NativeWindow::list_procedure(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                              UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<NativeWindow*>(data);
  if (message == WM_MOUSEMOVE) {
    const int row = self->row_at(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    if (row != self->tip_row_ && self->tooltip_ != nullptr)
      SendMessageW(self->tooltip_, TTM_POP, 0, 0);
    self->tip_row_ = row;
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(list, NativeWindow::list_procedure, id);
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

void NativeWindow::set_column_widths(const std::array<int, 5>& widths) {
  for (int index = 0; index < kColumns; ++index) {
    SendMessageW(control(Control::list), LVM_SETCOLUMNWIDTH, index,
                 widths[static_cast<std::size_t>(index)]);
  }
}

int NativeWindow::list_client_width() const { return list_client().width; }

Rect NativeWindow::list_client() const {
  RECT area{};
  GetClientRect(control(Control::list), &area);
  return Rect{area.left, area.top, area.right - area.left, area.bottom - area.top};
}

void NativeWindow::set_rows(const std::vector<std::array<std::u16string, 4>>& rows) {
  const HWND list = control(Control::list);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const auto& texts = rows[static_cast<std::size_t>(index)];
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(wc(texts[0]));
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (int column = 1; column < 4; ++column) {
      LVITEMW cell{};
      cell.iSubItem = column;
      cell.pszText = const_cast<wchar_t*>(wc(texts[static_cast<std::size_t>(column)]));
      SendMessageW(list, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&cell));
    }
  }
}

std::u16string NativeWindow::cell(int row, int column) const {
  std::u16string text(1024, u'\0');
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = reinterpret_cast<wchar_t*>(text.data());
  item.cchTextMax = static_cast<int>(text.size());
  const auto copied =
      SendMessageW(control(Control::list), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

int NativeWindow::row_count() const {
  return static_cast<int>(SendMessageW(control(Control::list), LVM_GETITEMCOUNT, 0, 0));
}

std::optional<Rect> NativeWindow::action_cell(int row) const {
  RECT cell{};
  cell.top = kActionColumn;
  cell.left = LVIR_BOUNDS;
  if (!SendMessageW(control(Control::list), LVM_GETSUBITEMRECT, row,
                    reinterpret_cast<LPARAM>(&cell))) {
    return std::nullopt;
  }
  return Rect{cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top};
}

int NativeWindow::header_bottom() const {
  const HWND list = control(Control::list);
  RECT header = window_rect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)));
  MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&header), 2);
  return header.bottom;
}

void NativeWindow::show_over_list(Control which, const Rect& rect) {
  POINT at{rect.x, rect.y};
  MapWindowPoints(control(Control::list), window_, &at, 1);
  SetWindowPos(control(which), nullptr, at.x, at.y, rect.width, rect.height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
  give_focus_back(control(which));
}

void NativeWindow::set_channel_index(int index) {
  SendMessageW(control(Control::channel_box), CB_SETCURSEL, index, 0);
}

int NativeWindow::channel_index() const {
  return static_cast<int>(SendMessageW(control(Control::channel_box), CB_GETCURSEL, 0, 0));
}

void NativeWindow::set_progress(int per_mille) {
  SendMessageW(control(Control::progress_bar), PBM_SETPOS, std::clamp(per_mille, 0, kProgressRange),
               0);
}

// The link control itself would move its focus from link to link for every Tab (under some
// systems round and round, never letting the focus go), so it is asked only while a link lies
// ahead in the Tab's direction.
bool NativeWindow::leave_link(const MSG& message) {
  const HWND link = control(Control::link);
  if (message.message != WM_KEYDOWN || message.wParam != VK_TAB || link == nullptr ||
      GetFocus() != link) {
    return false;
  }
  const bool backwards = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const int edge = backwards ? 0 : static_cast<int>(kLinkTexts.size()) - 1;
  LITEM item{};
  item.mask = LIF_ITEMINDEX | LIF_STATE;
  item.iLink = edge;
  item.stateMask = LIS_FOCUSED;
  if (!SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) ||
      !(item.state & LIS_FOCUSED)) {
    return false;
  }
  const HWND next = GetNextDlgTabItem(window_, link, backwards);
  if (next == nullptr) return false;
  SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  SetFocus(next);
  return true;
}

void dispatch(NativeWindow& window, MSG& message) {
  if (window.leave_link(message)) return;
  if (window.window() != nullptr && IsDialogMessageW(window.window(), &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int run_message_loop(NativeWindow& window) {
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) dispatch(window, message);
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

}  // namespace lumaret::win32
