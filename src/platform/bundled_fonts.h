#pragma once

#include <string>
#include <vector>

namespace platform {

/// What hideSystemCopiesOfFonts could do.
enum class FontHiding {
    Hidden,
    /// The system offers no way (Windows): its copies stay.
    NotOffered,
    /// The configuration could not be rebuilt: the system's copies stay, as before the call.
    Failed,
};

/// Hides the system's own copies of font families that the client carries, so that the client's
/// files draw them. A system copy of an icon font may be another version, whose code points show
/// other pictures, or a compressed web font (WOFF2) that every start unpacks again. To be called
/// before anything in the process asks for a font; the family names are matched as the font files
/// give them ("Material Icons").
///
/// Where fonts are chosen through fontconfig (Linux) the configuration is rebuilt with those
/// families refused. Windows installs only TrueType and OpenType files and offers no such choice.
[[nodiscard]] FontHiding hideSystemCopiesOfFonts(const std::vector<std::string>& families);

}  // namespace platform
