#include "platform/bundled_fonts.h"

namespace platform {

// Windows installs only TrueType and OpenType files, read where they lie, and offers no way to
// hide an installed family from one process.

FontHiding hideSystemCopiesOfFonts(const std::vector<std::string>&) {
    return FontHiding::NotOffered;
}

}  // namespace platform
