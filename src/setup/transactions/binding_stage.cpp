#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/text.h"
#include "setup/setup.h"
#include "setup/state/journal.h"

namespace lumaret {

void Setup::stage_profile_binding(Journal& journal, const PlanNotice& notice) const {
  // A binding that names another data directory or cannot be read is never replaced.
  verify_profile_binding(false);
  if (exists_regular(install_dir / "lumaret-install.json")) return;
  const nlohmann::json binding = {{"schema", 1}, {"data_dir", path_utf8(data_dir)}};
  add_bytes(journal, "program/lumaret-install.json", binding.dump(), notice);
}

}  // namespace lumaret
