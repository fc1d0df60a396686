#pragma once

#include <string>
#include <utility>

#include "core/errors.h"
#include "core/manifest.h"
#include "setup/setup.h"

namespace lumaret {

// The portal answered with another HTTP status than 200. `what()` is the user's text for the
// status (`status`), so a handler for `Error` shows it as it stands.
class HttpStatusError : public Error {
 public:
  explicit HttpStatusError(int code);

  int status;  // the status the portal answered
};

// The user's text for a portal status: 401 "Нужен вход в Люмарет", 403 "Нет доступа к
// выбранному каналу", 404 "Пакет недоступен", any other "Портал вернул HTTP <code>" (decimal,
// with "-" for a negative value). Pure; any thread.
std::string status(int code);

}  // namespace lumaret
