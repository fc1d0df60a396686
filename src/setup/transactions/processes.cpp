#include "setup/transactions/processes.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/process_list.h"
#include "setup/setup.h"

namespace lumaret {

bool product_process_name(const std::string& executable_name) {
  const std::string name = lower(executable_name);
  return name.starts_with("lumaret") || name.starts_with("halvarde") || name == "electron.exe";
}

ProcessVerdict judge_process(const ListedProcess& process) {
  if (process.own) return ProcessVerdict::passes;
  if (process.opened) return process.inside ? ProcessVerdict::runs_inside : ProcessVerdict::passes;
  if (process.other_session || !product_process_name(process.executable_name)) {
    return ProcessVerdict::passes;
  }
  return ProcessVerdict::cannot_inspect;
}

bool image_within(const std::filesystem::path& directory, const std::filesystem::path& image) {
  if (platform::identity(image)) return within_by_identity(directory, image);
  return within_folded(directory, image);
}

// The listing is a snapshot: a process started after the check is kept out only by the locks
// the caller holds. The list's handle is released on every exit by its owner. A session that
// cannot be read counts as the check's own.
void Setup::check_processes() const {
  std::optional<platform::ProcessList> list = platform::ProcessList::open();
  if (!list) throw Error("Не удалось проверить запущенные процессы");
  platform::ProcessEntry entry;
  if (!list->next(entry)) throw Error("Не удалось перечислить процессы");
  const std::uint32_t self = platform::current_process_id();
  const std::optional<std::uint32_t> session = platform::process_session(self);
  do {
    ListedProcess process{.own = entry.id == self, .executable_name = entry.executable_name};
    if (!process.own) {
      const platform::ProcessImage image = platform::inspect_process(entry.id);
      process.opened = image.opened;
      process.inside = image.path && (image_within(install_dir, *image.path) ||
                                      image_within(data_dir, *image.path));
      const std::optional<std::uint32_t> its = platform::process_session(entry.id);
      process.other_session = session && its && *its != *session;
    }
    switch (judge_process(process)) {
      case ProcessVerdict::runs_inside:
        throw Error("Закройте Люмарет перед установкой обновления");
      case ProcessVerdict::cannot_inspect:
        throw Error("Нельзя проверить процесс Люмарет; закройте приложение");
      case ProcessVerdict::passes:
        break;
    }
  } while (list->next(entry));
  if (platform::last_error() != platform::kNoMoreFiles) {
    throw Error("Не удалось завершить проверку процессов");
  }
}

}  // namespace lumaret
