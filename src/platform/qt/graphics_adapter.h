#pragma once

#include <QString>

namespace platform {

/// The name of the adapter behind a Direct3D 11 device (an ID3D11Device*, as Qt Quick hands it
/// out), or empty where there is none: Direct3D exists on Windows only.
[[nodiscard]] QString direct3D11AdapterName(void* device);

}  // namespace platform
