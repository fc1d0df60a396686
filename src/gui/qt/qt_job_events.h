#pragma once

#include <memory>
#include <utility>

#include <QEvent>

#include "gui/jobs.h"
#include "gui/qt/qt_window.h"

namespace lumaret {

// The two events a job posts to the Qt window. Each owns its payload until the window takes
// it over; an event Qt discards (its receiver is gone) frees the payload with itself.

class JobDoneEvent : public QEvent {
 public:
  explicit JobDoneEvent(std::unique_ptr<JobResult> result)
      : QEvent(kJobDone), result(std::move(result)) {}
  std::unique_ptr<JobResult> result;
};

class JobProgressEvent : public QEvent {
 public:
  explicit JobProgressEvent(std::unique_ptr<JobProgress> progress)
      : QEvent(kJobProgress), progress(std::move(progress)) {}
  std::unique_ptr<JobProgress> progress;
};

}  // namespace lumaret
