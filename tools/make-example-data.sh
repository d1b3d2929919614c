#!/bin/sh
# Regenerates the example maps and the images of server/UserData from their sources in tools/, and
# links the map scripts there to theirs.
# Usage: tools/make-example-data.sh <build folder holding tools/zbm-make>
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 <build folder>}
make_tool="$build/tools/zbm-make"
python3 "$top/tools/maps/check_maps.py" "$top"/tools/maps/*.txt
mkdir -p "$top/server/UserData/Maps"
for description in "$top"/tools/maps/*.txt; do
    name=$(basename "$description" .txt)
    "$make_tool" "$description" "$top/server/UserData/Maps/$name.zbm"
done
# Map scripts have one source, here in tools/maps: the example data links to it.
for script in "$top"/tools/maps/*.lua; do
    [ -e "$script" ] && ln -sf "../../../tools/maps/$(basename "$script")" "$top/server/UserData/Maps/"
done
python3 "$top/tools/make_images.py" "$top/server/UserData"
