/*
 * Gives an empty name whatever device is passed, without touching it.
 */
#include "platform/qt/graphics_adapter.h"

namespace platform {

QString direct3D11AdapterName(void*) {
    return {};
}

}  // namespace platform
