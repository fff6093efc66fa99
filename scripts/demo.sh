#!/usr/bin/env bash
# The main job: enhances a batch of real photos end to end and prints the result log.
# The photos come from Debian packages (see scripts/testdata.sh); the enhanced copies are written
# beside them in build/demo with the suffix "_quilmo".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
data=$(bash scripts/testdata.sh build/testdata)
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
skimage=$data/python3-skimage/usr/lib/python3/dist-packages/skimage/data
for f in astronaut.png coffee.png chelsea.png rocket.jpg motorcycle_left.png; do
  cp "$skimage/$f" "$demo/"
done
cp "$data/plasma-workspace-wallpapers/usr/share/wallpapers/Path/contents/images/1920x1080.jpg" "$demo/path.jpg"
cp "$data/librust-tiff-dev/usr/share/cargo/registry/tiff-0.7.3/tests/benches/kodim07-lzw.tif" "$demo/kodim07.tif"

(cd "$demo" && ls -1 *.png *.jpg *.tif > samples.lst)
echo "== running: quilmo -l $demo/samples.lst -s"
(cd "$demo" && "$root/build/quilmo" -l samples.lst -s) || echo "(exit code $?)"
echo
echo "== result log $demo/samples.res"
python3 -c 'import sys; print(open(sys.argv[1], encoding="utf-16").read())' "$demo/samples.res" 2>/dev/null \
  || echo "(no result log written)"
echo "== files in $demo"
ls -l "$demo"
