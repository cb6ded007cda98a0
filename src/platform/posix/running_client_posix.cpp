#include "platform/running_client.h"

namespace platform {

// Only the Windows setup program looks for a running client.
void markRunningClient() noexcept {}

}  // namespace platform
