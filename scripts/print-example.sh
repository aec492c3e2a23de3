#!/usr/bin/env bash
# Prints the example label without a printer: installs what the build needs (apt-get, on
# Debian 12), builds the driver and the host program into build/, makes a settings file with
# the driver's defaults and the example templates, and prints the product label of
# examples/labels.zpl through the "File" interface into out/example-label.zpl. Then shows the
# bytes that were sent. Runs from any folder; the paths are those of the source tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/deps.sh

echo "== building the driver and the host program into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target prandle_host prandle

prandle=build/bin/prandle
settings=out/example.json
label="$root/out/example-label.zpl"
mkdir -p out
# The File interface appends to its file: start from an empty one.
rm -f "$label"

echo "== printing template 1 of examples/labels.zpl"
set -x
"$prandle" init --force "$settings" --templates examples/labels.zpl \
  IO.Type=File IO.File.Path="$label"
"$prandle" print "$settings" --label 1 --decimals 2 \
  --var '10=Torx screwdriver T20' --var 11=SD-T20-150 --var 12=7.5
{ set +x; } 2>/dev/null

echo "== sent to the printer ($(wc -c <"$label") bytes in out/example-label.zpl, CR LF line ends):"
cat "$label"
