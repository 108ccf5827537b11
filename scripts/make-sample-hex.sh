#!/usr/bin/env bash
# Writes the sample firmware image the tool ships with: a made-up 2 KiB
# image (two flash pages) in Intel HEX with CR LF line ends, so that the
# firmware update can be tried against the substitute receiver. The bytes
# are a fixed pattern; they are no real receiver's firmware.
#
#   bash scripts/make-sample-hex.sh [OUTPUT]   (default samples/V-SERLNK-sample.Hex)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$top/samples/V-SERLNK-sample.Hex}"

# record TYPE OFFSET BYTE...  prints one record with its checksum.
record() {
    local type=$1 offset=$2
    shift 2
    local count=$# sum line b
    sum=$((count + (offset >> 8) + (offset & 0xFF) + type))
    line=$(printf ':%02X%04X%02X' "$count" "$offset" "$type")
    for b in "$@"; do
        line+=$(printf '%02X' "$b")
        sum=$((sum + b))
    done
    printf '%s%02X\r\n' "$line" $(((0x100 - (sum & 0xFF)) & 0xFF))
}

{
    record 4 0 0 0
    for ((offset = 0; offset < 2048; offset += 16)); do
        bytes=()
        for ((i = 0; i < 16; i++)); do bytes+=($(((offset + i) * 7 + 3 & 0xFF))); done
        record 0 "$offset" "${bytes[@]}"
    done
    record 1 0
} >"$out"
echo "wrote $out"
