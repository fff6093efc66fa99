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
# The crate's folder is named after its version, which a package update changes.
kodak=("$data"/librust-tiff-dev/usr/share/cargo/registry/tiff-*/tests/benches/kodim07-lzw.tif)
cp "${kodak[-1]}" "$demo/kodim07.tif"

(cd "$demo" && ls -1 *.png *.jpg *.tif > samples.lst)
show_log() {
  python3 -c 'import sys; print(open(sys.argv[1], encoding="utf-16").read())' "$1" 2>/dev/null \
    || echo "(no result log written)"
}

echo "== running: quilmo -l $demo/samples.lst -s -R"
(cd "$demo" && "$root/build/quilmo" -p demo.ini -l samples.lst -s -R) || echo "(exit code $?)"
echo
echo "== result log $demo/samples.res"
show_log "$demo/samples.res"
echo "== detailed result table $demo/samples_detailedRes.xls (first columns)"
python3 -c '
import sys
for line in open(sys.argv[1], encoding="utf-16").read().splitlines():
    print("\t".join(line.split("\t")[:10]))' "$demo/samples_detailedRes.xls" 2>/dev/null || echo "(no table)"

# A second run on the saved files: they carry the product marker, so the engine leaves them as they are.
(cd "$demo" && ls -1 *_quilmo.* > saved.lst)
echo
echo "== running: quilmo -l $demo/saved.lst -R (the saved files, already enhanced)"
(cd "$demo" && "$root/build/quilmo" -p demo.ini -l saved.lst -R) || echo "(exit code $?)"
show_log "$demo/saved.res"

# The same photos through the engine's own in-memory codecs, into a folder of their own.
mkdir -p "$demo/engine-codecs"
echo "== running: quilmo -l $demo/samples.lst -x -s -b engine-codecs"
(cd "$demo" && "$root/build/quilmo" -p demo.ini -l samples.lst -x -s -b engine-codecs) || echo "(exit code $?)"
show_log "$demo/samples.res"
echo "== files in $demo"
ls -l "$demo" "$demo/engine-codecs"
