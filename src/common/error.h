#pragma once

#include "platform/error.h"

namespace common {
using platform::Error;
using platform::Fail;
using platform::Result;
}  // namespace common
