// Memory that is about to be filled, asked for ahead of the writer.
#pragma once

#include <cstddef>
#include <thread>

namespace platform {

// Asks for the whole pages of [pData, pData + pSize) as huge pages where the
// system allows, and has a helper thread map them while the caller goes on.
// Both are advice only: the contents stay as they are, so the caller may
// write beside the helper. The thread is to be joined before the memory is
// freed; it is not joinable when none was started.
std::thread PrefaultForWriting(void* pData, size_t pSize);

}  // namespace platform
