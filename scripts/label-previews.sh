#!/usr/bin/env bash
# Pictures of the example labels as the preview draws them (no display needed):
#   scripts/label-previews.sh [build folder]      (default: build)
# writes docs/screenshots/label-shipping.png, label-product.png and label-pallet.png: templates
# 0, 1 and 2 of examples/labels.zpl with the variables of the README's walkthrough.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
prandle=$build/bin/prandle
out=$root/docs/screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$prandle" init "$work/s.json" --templates "$root/examples/labels.zpl"
"$prandle" render "$work/s.json" --label 0 --decimals 1 --csv "$root/examples/batch.csv" \
  --png "$work/shipping.png"
cp "$work/shipping-1.png" "$out/label-shipping.png"
"$prandle" render "$work/s.json" --label 1 --decimals 2 --var '10=Torx screwdriver T20' \
  --var 11=SD-T20-150 --var 12=7.5 --png "$out/label-product.png"
"$prandle" render "$work/s.json" --label 2 --var 20=PL-4711 --var 21=48 --var '22=Hamburg DC' \
  --png "$out/label-pallet.png"
echo "label-previews: wrote $out/label-shipping.png, label-product.png and label-pallet.png"
