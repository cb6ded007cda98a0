// Tells the client's window that the computer woke up from sleep, as Windows does after a
// resume: WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC, posted to the top-level window titled
// with the product's name. Exit code 0 once posted, 1 when there is no such window.
#include "build_settings.h"

#include <windows.h>

int main() {
    const HWND window = FindWindowW(nullptr, settings::productNameWide);
    if (!window) return 1;
    return PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) ? 0 : 2;
}
