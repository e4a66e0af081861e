#!/usr/bin/env bash
# Draws the program's icon (a keyboard on a violet-to-fuchsia rounded tile) with ImageMagick and
# writes every size the build and the packages use. The PNGs are committed; run this only to
# change the artwork.
set -euo pipefail
cd "$(dirname "$0")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master" "$master".*' EXIT

# 1024 px master: the tile, then the keyboard body, then three rows of keys and a space bar. The
# gradient gets an alpha channel before the rounded mask cuts it: without one the corners stay
# opaque black.
keys=()
for row in 0 1 2; do
  y0=$((430 + row * 92)); y1=$((y0 + 70))
  for col in 0 1 2 3 4 5 6 7; do
    x0=$((222 + col * 74)); x1=$((x0 + 58))
    keys+=(-draw "roundrectangle $x0,$y0 $x1,$y1 10,10")
  done
done
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#7c3aed'-'#d946ef' -distort SRT 45 -alpha set \) \
  \( -size 1024x1024 xc:none -fill white -draw "roundrectangle 32,32 991,991 200,200" \) \
  -delete 0 -compose DstIn -composite -compose Over \
  -fill 'rgba(255,255,255,0.95)' -draw "roundrectangle 180,380 844,748 48,48" \
  -fill '#6d28d9' "${keys[@]}" \
  -draw "roundrectangle 370,706 654,730 10,10" \
  -fill 'rgba(255,255,255,0.95)' -draw "roundrectangle 440,250 584,300 20,20" \
  -draw "roundrectangle 490,290 534,390 12,12" \
  "$master"

# Lanczos rings at the tile's edge: alpha that close to none or to full is made exactly that, so
# the corners are fully see-through and the tile fully opaque in every size.
emit() { convert "$master" -filter Lanczos -resize "$1x$1" -channel A -fx "a<0.02?0:(a>0.98?1:a)" +channel -strip -define png:color-type=6 "PNG32:$2"; }
for s in 16 24 32 48 64 128 256; do emit $s "${s}x${s}.png"; done
cp 256x256.png 128x128@2x.png
convert 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png icon.ico
emit 512 "$master.512.png"

# icon.icns: the Apple container is a 4-byte tag and a big-endian length, then PNG entries.
python3 - "$master.512.png" <<'PY'
import struct, sys
entries = [(b"icp4", "16x16.png"), (b"icp5", "32x32.png"), (b"icp6", "64x64.png"),
           (b"ic07", "128x128.png"), (b"ic08", "256x256.png"), (b"ic09", sys.argv[1])]
body = b""
for tag, name in entries:
    data = open(name, "rb").read()
    body += tag + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
