#!/usr/bin/env bash
# PngIcon.sh ICON.png OUT.ico: a Windows icon file holding the one PNG
# picture as it is (Windows takes PNG pictures in icon files), for the
# launcher's icon resource.
set -euo pipefail
png=$1 out=$2
size=$(stat -c %s "$png")
# The picture's width and height from its header (big-endian, bytes 16-23);
# an icon entry states them in one byte each, 0 meaning 256.
read -r width height < <(od -An -tu1 -j 16 -N 8 "$png" |
  awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8}')
if [ "$width" -gt 256 ] || [ "$height" -gt 256 ]; then
  echo "$png: an icon picture is at most 256x256, not ${width}x${height}" >&2
  exit 1
fi
le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)) && le16 $(($1 >> 16 & 65535)); }
byte() { printf "\\$(printf %03o $(($1 & 255)))"; }
{
  le16 0 && le16 1 && le16 1                       # the header: an icon file of one picture
  byte "$width" && byte "$height" && byte 0 && byte 0 # 256 wraps to 0, as the format has it
  le16 1 && le16 32 && le32 "$size" && le32 22      # planes, bits, bytes, where they start
  cat "$png"
} >"$out.part"
mv "$out.part" "$out"
