#!/bin/sh
# Regenerates the example maps, their scripts and the images of server/UserData from their sources
# in tools/.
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
# Map scripts are copied as they are.
for script in "$top"/tools/maps/*.lua; do
    [ -e "$script" ] && cp "$script" "$top/server/UserData/Maps/"
done
python3 "$top/tools/make_images.py" "$top/server/UserData"
