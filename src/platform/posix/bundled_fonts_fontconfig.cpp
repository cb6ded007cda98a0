#include "platform/bundled_fonts.h"

#include <fontconfig/fontconfig.h>

namespace platform {

namespace {

/// A family name as the text of an XML element.
std::string xmlText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

FontHiding hideSystemCopiesOfFonts(const std::vector<std::string>& families) {
    if (families.empty()) return FontHiding::Hidden;
    // A refused font never enters the configuration's font sets. The application's own fonts,
    // which Qt adds to those sets itself, are not scanned through the rule.
    std::string rules =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">"
        "<fontconfig><selectfont><rejectfont>";
    for (const std::string& family : families)
        rules +=
            "<pattern><patelt name=\"family\"><string>" + xmlText(family) + "</string></patelt></pattern>";
    rules += "</rejectfont></selectfont></fontconfig>";

    // The configuration fontconfig itself would load (FONTCONFIG_FILE, the system's and the
    // user's files), with the rule after it; its fonts come from the same caches FcInit reads.
    FcConfig* config = FcInitLoadConfig();
    if (!config) return FontHiding::Failed;
    const bool built =
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue) &&
        FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    // The current configuration holds a reference of its own.
    FcConfigDestroy(config);
    return built ? FontHiding::Hidden : FontHiding::Failed;
}

}  // namespace platform
