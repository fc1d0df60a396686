#include "setup/transactions/processes.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/last_error.h"
#include "platform/process_list.h"
#include "setup/setup.h"

namespace lumaret {

bool product_process_name(const std::string& executable_name) {
  const std::string name = lower(executable_name);
  return name.starts_with("lumaret") || name.starts_with("halvarde") || name == "electron.exe";
}

// The listing is a snapshot: a process started after the check is kept out only by the locks
// the caller holds. The list's handle is released on every exit by its owner.
void Setup::check_processes() const {
  std::optional<platform::ProcessList> list = platform::ProcessList::open();
  if (!list) throw Error("Не удалось проверить запущенные процессы");
  platform::ProcessEntry entry;
  if (!list->next(entry)) throw Error("Не удалось перечислить процессы");
  const std::uint32_t self = platform::current_process_id();
  do {
    if (entry.id == self) continue;
    const platform::ProcessImage image = platform::inspect_process(entry.id);
    if (image.opened) {
      if (image.path && (within(install_dir, *image.path) || within(data_dir, *image.path))) {
        throw Error("Закройте Люмарет перед установкой обновления");
      }
    } else if (product_process_name(entry.executable_name)) {
      throw Error("Нельзя проверить процесс Люмарет; закройте приложение");
    }
  } while (list->next(entry));
  if (platform::last_error() != platform::kNoMoreFiles) {
    throw Error("Не удалось завершить проверку процессов");
  }
}

}  // namespace lumaret
