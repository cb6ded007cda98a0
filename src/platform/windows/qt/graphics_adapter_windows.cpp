#include "platform/qt/graphics_adapter.h"

#include <d3d11.h>
#include <dxgi.h>

namespace platform {

QString direct3D11AdapterName(void* device) {
    if (device == nullptr) return {};
    // The device's DXGI side knows the adapter it was made on; every interface taken is released.
    IDXGIDevice* dxgiDevice = nullptr;
    if (FAILED(static_cast<ID3D11Device*>(device)->QueryInterface(__uuidof(IDXGIDevice),
                                                                  reinterpret_cast<void**>(&dxgiDevice)))) {
        return {};
    }
    QString name;
    IDXGIAdapter* adapter = nullptr;
    if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
        DXGI_ADAPTER_DESC description{};
        if (SUCCEEDED(adapter->GetDesc(&description)))
            name = QString::fromWCharArray(description.Description);
        adapter->Release();
    }
    dxgiDevice->Release();
    return name;
}

}  // namespace platform
