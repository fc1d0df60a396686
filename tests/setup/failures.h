#pragma once

// Kept for the tests that still include it by this name: the shared helpers live in
// support/expect_error.h.
#include "support/expect_error.h"
