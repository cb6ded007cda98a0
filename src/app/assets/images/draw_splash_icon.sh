#!/bin/sh
# Draws splash_icon.png (160x160, transparent): a deep-purple shield with a white rim and a
# faceted gem in blues and whites, the client's mark on the loading screen.
# Needs ImageMagick 6 (convert). Run from this folder; the PNG is committed.
set -eu

out=splash_icon.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shield="M80,6 L146,28 L146,78 C146,118 117,143 80,156 C43,143 14,118 14,78 L14,28 Z"

# Shield body: a vertical gradient cut to the shield's outline.
convert -size 160x160 gradient:'#8C66D9'-'#4A2496' "$work/gradient.png"
convert -size 160x160 xc:black -fill white -draw "path '$shield'" "$work/mask.png"
convert "$work/gradient.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/body.png"

# Rim, soft sheen on the upper half, then the gem: five crown facets over three
# pavilion facets, lightest where the light falls.
convert "$work/body.png" \
  -fill none -stroke white -strokewidth 6 -draw "path '$shield'" \
  -stroke none -fill 'rgba(255,255,255,0.10)' \
  -draw "path 'M80,12 L140,32 L140,70 C110,62 50,62 20,70 L20,32 Z'" \
  -fill '#81D4FA' -draw "polygon 64,52 44,74 68,74" \
  -fill '#B3E5FC' -draw "polygon 64,52 80,52 68,74" \
  -fill '#FFFFFF' -draw "polygon 80,52 68,74 92,74" \
  -fill '#4FC3F7' -draw "polygon 80,52 96,52 92,74" \
  -fill '#29B6F6' -draw "polygon 96,52 116,74 92,74" \
  -fill '#4FC3F7' -draw "polygon 44,74 68,74 80,120" \
  -fill '#B3E5FC' -draw "polygon 68,74 92,74 80,120" \
  -fill '#0288D1' -draw "polygon 92,74 116,74 80,120" \
  -fill none -stroke 'rgba(255,255,255,0.85)' -strokewidth 1.5 \
  -draw "polygon 64,52 96,52 116,74 80,120 44,74" \
  -strip -define png:exclude-chunks=date,time "PNG32:$work/$out"

mv "$work/$out" "$out"

# The same mark as the Windows executable's icon, in the sizes Explorer and the taskbar ask for.
convert "$out" -background none -define icon:auto-resize=128,64,48,32,24,16 ../../../platform/windows/qt/kevra-vpn.ico
