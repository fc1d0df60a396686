#include "gui/win32_window.h"

#include <commctrl.h>

#include <algorithm>

#include "core/errors.h"

namespace lumaret::win32 {
namespace {

constexpr int kIconResource = 1;
constexpr int kFontHeight = 16;  // pixels at 96 dpi
constexpr int kSmallestFontHeight = 11;
constexpr int kCaptionMargin = 8;  // room a button keeps free on each side of its caption
constexpr int kColumns = 5;
constexpr int kActionColumn = 4;
constexpr int kProgressRange = 1000;

const wchar_t* wc(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

HINSTANCE module() { return GetModuleHandleW(nullptr); }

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
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(module(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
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

// The link control's text: two links, two spaces, a middle dot, two spaces.
constexpr char16_t kLinks[] =
    u"<a>Пользовательское соглашение</a>  ·  <a>Сайт Люмарет</a>";

}  // namespace

NativeWindow::NativeWindow(const std::u16string& title, int width, int height, Input input)
    : input_(std::move(input)) {
  init_common_controls();
  register_class();
  dpi_ = GetDpiForSystem();
  const HWND created = CreateWindowExW(0, kClass, wc(title), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                       CW_USEDEFAULT, CW_USEDEFAULT, scale(width), scale(height),
                                       nullptr, nullptr, module(), this);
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

int NativeWindow::scale(int length) const { return MulDiv(length, static_cast<int>(dpi_), 96); }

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
        create_controls();
        if (input_.created) input_.created();
      } catch (const std::exception& error) {
        creation_error_ = error.what();
        return -1;
      }
      return 0;
    case WM_SIZE:
      resized();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {scale(940), scale(560)};
      return 0;
    }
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
  if (header.hwndFrom == control(Slot::list) && header.code == LVN_ENDSCROLL) {
    if (input_.list_scrolled) input_.list_scrolled();
    return DefWindowProcW(window_, WM_NOTIFY, wparam, lparam);
  }
  if (header.hwndFrom == control(Slot::link) && (header.code == NM_CLICK || header.code == NM_RETURN)) {
    const auto& link = *reinterpret_cast<const NMLINK*>(&header);
    if (input_.link) input_.link(link.item.iLink);
    return 0;
  }
  if (header.hwndFrom == tooltip_ && header.code == TTN_GETDISPINFOW) {
    // The tip of a directory line is its whole text, which the line itself may shorten.
    auto& info = *reinterpret_cast<NMTTDISPINFOW*>(lparam);
    static thread_local std::u16string tip;
    tip = text(info.uFlags & TTF_IDISHWND &&
                       reinterpret_cast<HWND>(info.hdr.idFrom) == control(Slot::data_label)
                   ? Slot::data_label
                   : Slot::program_label);
    info.lpszText = const_cast<wchar_t*>(wc(tip));
    return 0;
  }
  return DefWindowProcW(window_, WM_NOTIFY, wparam, lparam);
}

HFONT NativeWindow::font_of(int height) const {
  LOGFONTW description{};
  description.lfHeight = -scale(height);
  wcscpy_s(description.lfFaceName, L"Segoe UI");
  return CreateFontIndirectW(&description);
}

void NativeWindow::make_font() {
  const HFONT made = font_of(kFontHeight);
  if (made == nullptr) throw Error("Не удалось создать элемент интерфейса");
  drop_fonts();
  font_ = made;
}

void NativeWindow::drop_fonts() {
  for (const auto& [height, font] : fitted_fonts_) DeleteObject(font);
  fitted_fonts_.clear();
  if (font_ != nullptr) DeleteObject(font_);
  font_ = nullptr;
}

bool NativeWindow::is_button(Slot slot) {
  switch (slot) {
    case Slot::program_button:
    case Slot::data_button:
    case Slot::install_schedule_button:
    case Slot::install_calendar_button:
    case Slot::check_button:
    case Slot::launch_button:
    case Slot::repair_button:
    case Slot::diagnostics_button:
    case Slot::backup_button:
    case Slot::updater_download_button:
      return true;
    default:
      return false;
  }
}

// A caption wider than its button at the window's font is drawn in the largest smaller font
// that fits it, so that no caption is cut off where the system's font is wider than the one the
// layout was made for.
void NativeWindow::fit_caption(Slot slot) {
  const HWND button = control(slot);
  const std::u16string caption = text(slot);
  RECT face{};
  GetClientRect(button, &face);
  const int room = face.right - 2 * scale(kCaptionMargin);
  const HDC context = GetDC(button);
  if (context == nullptr) return;
  const HGDIOBJ previous = GetCurrentObject(context, OBJ_FONT);
  HFONT chosen = font_;
  for (int height = kFontHeight; height >= kSmallestFontHeight; --height) {
    HFONT candidate = height == kFontHeight ? font_ : fitted_font(height);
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

HFONT NativeWindow::fitted_font(int height) {
  const auto found = fitted_fonts_.find(height);
  if (found != fitted_fonts_.end()) return found->second;
  const HFONT made = font_of(height);
  if (made != nullptr) fitted_fonts_.emplace(height, made);
  return made;
}

HWND NativeWindow::make(const wchar_t* class_name, const std::u16string& text, DWORD style, int id,
                        DWORD extended_style) {
  const HWND made = CreateWindowExW(extended_style, class_name, wc(text),
                                    style | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module(),
                                    nullptr);
  if (made == nullptr) throw Error("Не удалось создать элемент интерфейса");
  SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  return made;
}

void NativeWindow::create_controls() {
  make_font();
  auto& c = controls_;
  auto at = [](Slot slot) { return static_cast<int>(slot); };
  // The directory lines shorten a long path in its middle ("…") and show it whole as a tip.
  c[at(Slot::program_label)] = make(L"STATIC", u"", SS_PATHELLIPSIS | SS_NOTIFY, 0);
  c[at(Slot::data_label)] = make(L"STATIC", u"", SS_PATHELLIPSIS | SS_NOTIFY, 0);
  c[at(Slot::program_button)] = make(L"BUTTON", u"Каталог программы…", 0, 105);
  c[at(Slot::data_button)] = make(L"BUTTON", u"Каталог данных…", 0, 106);
  c[at(Slot::channel_box)] = make(WC_COMBOBOXW, u"", CBS_DROPDOWNLIST | WS_VSCROLL, 108);
  for (const wchar_t* channel : {L"stable", L"testing"}) {
    SendMessageW(c[at(Slot::channel_box)], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(channel));
  }
  SendMessageW(c[at(Slot::channel_box)], CB_SETCURSEL, 0, 0);
  ShowWindow(c[at(Slot::channel_box)], SW_HIDE);

  const HWND list = make(WC_LISTVIEWW, u"",
                         LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_CLIPSIBLINGS, 0,
                         WS_EX_CLIENTEDGE);
  c[at(Slot::list)] = list;
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  const HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  SetWindowLongPtrW(header, GWL_STYLE, GetWindowLongPtrW(header, GWL_STYLE) | HDS_NOSIZING);
  const std::u16string headers[kColumns] = {u"Компонент", u"Установлено", u"Доступно",
                                            u"Состояние", u"Действие"};
  columns_ = {195, 125, 125, 280, 112};
  for (int index = 0; index < kColumns; ++index) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.cx = scale(columns_[index]);
    column.pszText = const_cast<wchar_t*>(wc(headers[index]));
    column.iSubItem = index;
    if (SendMessageW(list, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column)) < 0) {
      throw Error("Не удалось создать элемент интерфейса");
    }
  }

  c[at(Slot::install_schedule_button)] = make(L"BUTTON", u"Скачать", WS_TABSTOP | WS_CLIPSIBLINGS, 112);
  ShowWindow(c[at(Slot::install_schedule_button)], SW_HIDE);
  c[at(Slot::install_calendar_button)] = make(L"BUTTON", u"Скачать", WS_TABSTOP | WS_CLIPSIBLINGS, 113);
  ShowWindow(c[at(Slot::install_calendar_button)], SW_HIDE);
  c[at(Slot::check_button)] = make(L"BUTTON", u"Проверить", BS_DEFPUSHBUTTON, 101);
  c[at(Slot::launch_button)] = make(L"BUTTON", u"Запустить Люмарет", 0, 102);
  c[at(Slot::repair_button)] = make(L"BUTTON", u"Починить", 0, 104);
  c[at(Slot::diagnostics_button)] = make(L"BUTTON", u"Диагностика…", 0, 103);
  c[at(Slot::backup_button)] = make(L"BUTTON", u"Резервная копия…", 0, 111);
  c[at(Slot::status_label)] = make(L"STATIC", u"Подготовка…", 0, 0);
  c[at(Slot::progress_bar)] = make(PROGRESS_CLASSW, u"", 0, 0);
  SendMessageW(c[at(Slot::progress_bar)], PBM_SETRANGE32, 0, kProgressRange);
  ShowWindow(c[at(Slot::progress_bar)], SW_HIDE);
  c[at(Slot::account_label)] = make(L"STATIC", u"Аккаунт: ещё не проверен", 0, 0);
  c[at(Slot::updater_download_button)] = make(L"BUTTON", u"Скачать обновлятор с сайта", 0, 107);
  ShowWindow(c[at(Slot::updater_download_button)], SW_HIDE);
  c[at(Slot::link)] = make(WC_LINK, kLinks, WS_TABSTOP, 110);

  add_tooltip(Slot::program_label);
  add_tooltip(Slot::data_label);
}

void NativeWindow::add_tooltip(Slot slot) {
  if (tooltip_ == nullptr) {
    tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               window_, nullptr, module(), nullptr);
    if (tooltip_ == nullptr) throw Error("Не удалось создать элемент интерфейса");
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scale(900));
  }
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(control(slot));
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void NativeWindow::resized() {
  if (control(Slot::link) == nullptr || !input_.resized) return;  // not yet complete
  RECT client{};
  GetClientRect(window_, &client);
  input_.resized(MulDiv(client.right, 96, static_cast<int>(dpi_)),
                 MulDiv(client.bottom, 96, static_cast<int>(dpi_)));
}

// A move to a monitor of another DPI: a font of the new size, the frame the system suggests,
// and every control placed again at the new scale.
LRESULT NativeWindow::dpi_changed(WPARAM wparam, LPARAM lparam) {
  dpi_ = HIWORD(wparam);
  make_font();
  for (const HWND child : controls_) {
    if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  const auto* suggested = reinterpret_cast<const RECT*>(lparam);
  SetWindowPos(window_, nullptr, suggested->left, suggested->top,
               suggested->right - suggested->left, suggested->bottom - suggested->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  resized();
  return 0;
}

void NativeWindow::set_text(Slot slot, const std::u16string& text) {
  SetWindowTextW(control(slot), wc(text));
  if (is_button(slot)) fit_caption(slot);
}

std::u16string NativeWindow::text(Slot slot) const {
  const HWND handle = control(slot);
  const int length = GetWindowTextLengthW(handle);
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied =
      GetWindowTextW(handle, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

void NativeWindow::set_enabled(Slot slot, bool enabled) { EnableWindow(control(slot), enabled); }

void NativeWindow::set_visible(Slot slot, bool visible) {
  ShowWindow(control(slot), visible ? SW_SHOWNA : SW_HIDE);
}

void NativeWindow::place(Slot slot, const Box& box) {
  MoveWindow(control(slot), scale(box.x), scale(box.y), scale(box.width), scale(box.height), TRUE);
  if (is_button(slot)) fit_caption(slot);
}

void NativeWindow::place_channel_box(const Box& box, int drop_down_height) {
  place(Slot::channel_box, Box{box.x, box.y, box.width, drop_down_height});
}

void NativeWindow::set_column_widths(const std::array<int, 5>& widths) {
  columns_ = widths;
  for (int index = 0; index < kColumns; ++index) {
    SendMessageW(control(Slot::list), LVM_SETCOLUMNWIDTH, index, scale(widths[index]));
  }
}

int NativeWindow::list_client_width() const {
  RECT client{};
  GetClientRect(control(Slot::list), &client);
  return MulDiv(client.right, 96, static_cast<int>(dpi_));
}

void NativeWindow::set_rows(const std::vector<std::array<std::u16string, 4>>& rows) {
  const HWND list = control(Slot::list);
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
  const auto copied = SendMessageW(control(Slot::list), LVM_GETITEMTEXTW, row,
                                   reinterpret_cast<LPARAM>(&item));
  text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

int NativeWindow::row_count() const {
  return static_cast<int>(SendMessageW(control(Slot::list), LVM_GETITEMCOUNT, 0, 0));
}

bool NativeWindow::place_over_action_cell(Slot slot, int row) {
  const HWND list = control(Slot::list);
  RECT cell{};
  cell.top = kActionColumn;
  cell.left = LVIR_BOUNDS;
  if (!SendMessageW(list, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell))) return false;
  RECT header{};
  GetWindowRect(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), &header);
  MapWindowPoints(nullptr, list, reinterpret_cast<POINT*>(&header), 2);
  RECT client{};
  GetClientRect(list, &client);
  const bool whole = cell.top >= header.bottom && cell.bottom <= client.bottom && cell.left >= 0 &&
                     cell.right <= client.right && cell.bottom - cell.top > 4;
  if (!whole) return false;
  MapWindowPoints(list, window_, reinterpret_cast<POINT*>(&cell), 2);
  SetWindowPos(control(slot), HWND_TOP, cell.left + 5, cell.top + 1, cell.right - cell.left - 10,
               cell.bottom - cell.top - 2, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  return true;
}

void NativeWindow::set_channel_index(int index) {
  SendMessageW(control(Slot::channel_box), CB_SETCURSEL, index, 0);
}

int NativeWindow::channel_index() const {
  return static_cast<int>(SendMessageW(control(Slot::channel_box), CB_GETCURSEL, 0, 0));
}

void NativeWindow::set_progress(std::optional<int> per_mille) {
  const HWND bar = control(Slot::progress_bar);
  if (!per_mille) {
    ShowWindow(bar, SW_HIDE);
    return;
  }
  SendMessageW(bar, PBM_SETPOS, std::clamp(*per_mille, 0, kProgressRange), 0);
  ShowWindow(bar, SW_SHOWNA);
}

int run_message_loop() {
  MSG message{};
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

}  // namespace lumaret::win32
