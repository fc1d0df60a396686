#pragma once

#include <memory>
#include <string>
#include <utility>

#include <QEvent>

#include "gui/window.h"

namespace lumaret {

// The two events a job posts to the window. Each owns its payload until the window takes it
// over; an event Qt discards (its receiver is gone) frees the payload with itself.

class JobDoneEvent : public QEvent {
 public:
  explicit JobDoneEvent(std::unique_ptr<JobResult> result)
      : QEvent(kJobDone), result(std::move(result)) {}
  std::unique_ptr<JobResult> result;
};

class JobProgressEvent : public QEvent {
 public:
  explicit JobProgressEvent(std::string text)
      : QEvent(kJobProgress), text(std::make_unique<std::string>(std::move(text))) {}
  std::unique_ptr<std::string> text;
};

}  // namespace lumaret
