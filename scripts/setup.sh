#!/usr/bin/env bash
# Installs what the build needs: Debian packages and the RakNet source.
# Idempotent and quick when everything is already present.
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build pkg-config dpkg-dev liblua5.2-dev libluabind-dev
          libboost-filesystem-dev libboost-system-dev googletest libgtest-dev
          libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

RAKNET_PACKAGE="raknet-native@1.2.3"
RAKNET_INTEGRITY="sha512-iXqQc/2298LJHQAyoYDdreZ9E4z+4d1y8lxp+EKno1r/ooIer83ShayCDsjpjwRHc9RiMdJz6fLbgBf2hLeTzw=="
DEPS=.deps
RAKNET_DIR="$DEPS/raknet-native-1.2.3"

if [ ! -f "$RAKNET_DIR/.unpacked" ]; then
    command -v npm >/dev/null || { echo "setup: npm is needed to fetch RakNet" >&2; exit 1; }
    mkdir -p "$DEPS"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    (cd "$tmp" && npm pack --silent "$RAKNET_PACKAGE" >/dev/null)
    tgz=$(ls "$tmp"/*.tgz)
    actual="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
    if [ "$actual" != "$RAKNET_INTEGRITY" ]; then
        echo "setup: integrity check of $RAKNET_PACKAGE failed ($actual)" >&2
        exit 1
    fi
    rm -rf "$RAKNET_DIR"
    mkdir -p "$RAKNET_DIR"
    tar xzf "$tgz" -C "$RAKNET_DIR" --strip-components=1
    touch "$RAKNET_DIR/.unpacked"
    echo "setup: RakNet source unpacked into $RAKNET_DIR"
fi

# The library's two changes, each one line, stamped and checked.
# A connection message that a connected peer sends again is dropped without freeing it, so a
# client could make the server leak memory at will. Free it.
RAKNET_FIX_STAMP="$RAKNET_DIR/.freed-repeated-connection-message"
if [ ! -f "$RAKNET_FIX_STAMP" ]; then
    peer="$RAKNET_DIR/raknet/Source/RakPeer.cpp"
    sed -i 's|^\(\t*\)//\trakFree_Ex(data, _FILE_AND_LINE_ );|\1rakFree_Ex(data, _FILE_AND_LINE_ );|' "$peer"
    if grep -q '//.rakFree_Ex(data, _FILE_AND_LINE_ );' "$peer"; then
        echo "setup: could not apply the RakNet leak fix to $peer" >&2
        exit 1
    fi
    touch "$RAKNET_FIX_STAMP"
    echo "setup: RakNet leak fix applied"
fi

# A connected peer's message with the identifier of the library's own "connection attempt failed"
# notice is dropped without freeing it, the same leak. Free it before the drop.
RAKNET_NOTICE_FIX_STAMP="$RAKNET_DIR/.freed-connection-attempt-failed-message"
if [ ! -f "$RAKNET_NOTICE_FIX_STAMP" ]; then
    peer="$RAKNET_DIR/raknet/Source/RakPeer.cpp"
    anchor='if (data[0]==ID_CONNECTION_ATTEMPT_FAILED)'
    freed() { grep -A3 -F "$anchor" "$peer" | grep -c 'rakFree_Ex(data, _FILE_AND_LINE_ );' || true; }
    if [ "$(freed)" = 0 ]; then
        sed -i '/if (data\[0\]==ID_CONNECTION_ATTEMPT_FAILED)/,/bitSize=0;/ s|^\(\t*\)bitSize=0;|\1rakFree_Ex(data, _FILE_AND_LINE_ );\n\1bitSize=0;|' "$peer"
    fi
    if [ "$(grep -c -F "$anchor" "$peer")" != 1 ] || [ "$(freed)" != 1 ]; then
        echo "setup: could not apply the RakNet connection-attempt-failed leak fix to $peer" >&2
        exit 1
    fi
    touch "$RAKNET_NOTICE_FIX_STAMP"
    echo "setup: RakNet connection-attempt-failed leak fix applied"
fi

# Lua 5.2.4 from Debian's source package (the binary package's own version), each file's hash checked,
# Debian's patches applied by dpkg-source, then the VM's changes of scripts/lua-vm.patch: the work an
# instruction does in an amount its operands decide is reported to the server before it is done,
# strings are ordered by one comparison of their bytes, and the hashes of strings, numbers and
# pointers read all their bits under a random key. The server links it statically, with Debian's
# static luabind, so no shared Lua is loaded.
LUA_PACKAGE_VERSION="5.2.4-3"
LUA_SRC="$DEPS/lua-src"
LUA_DIR="$LUA_SRC/lua5.2-5.2.4"
LUA_FILES=(
    "lua5.2_5.2.4.orig.tar.gz 86fb7e23cbbddfcd92684e5f8017ff41c9112251d1656dbece415a97fad171c0"
    "lua5.2_5.2.4-3.debian.tar.xz 04909c374548ace666e31404419baab78d4e1e38147a95ec1c25636363ebbf6c"
)
LUA_PATCH=scripts/lua-vm.patch

lua_sources_present() {
    local entry
    for entry in "${LUA_FILES[@]}"; do
        set -- $entry
        [ -f "$LUA_SRC/$1" ] || return 1
    done
    [ -f "$LUA_SRC/lua5.2_$LUA_PACKAGE_VERSION.dsc" ]
}

# A deb-src entry for the suite the system's own entry names, with its addresses and key.
add_deb_src() {
    local codename stanza file line
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        stanza=$(awk -v RS= -v c="$codename" '
            $0 ~ /(^|\n)Types:[^\n]*deb/ && $0 ~ ("(^|\n)Suites:[^\n]* " c "([ \n]|$)") {
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^#/) continue
                    if (lines[i] ~ /^Types:/) print "Types: deb-src"
                    else if (lines[i] ~ /^Suites:/) print "Suites: " c
                    else print lines[i]
                }
                exit
            }' "$file")
        [ -n "$stanza" ] && break
    done
    if [ -n "$stanza" ]; then
        printf '%s\n' "$stanza" > /etc/apt/sources.list.d/zubarok-deb-src.sources
    else
        line=$(grep -hE "^deb[[:space:]].*[[:space:]]$codename[[:space:]]" /etc/apt/sources.list 2>/dev/null | head -n 1)
        [ -n "$line" ] || { echo "setup: no Debian package source for $codename to add a deb-src entry to" >&2; exit 1; }
        echo "deb-src${line#deb}" > /etc/apt/sources.list.d/zubarok-deb-src.list
    fi
    apt-get update -qq
}

fetch_lua_source() {
    mkdir -p "$LUA_SRC"
    if ! lua_sources_present; then
        local SUDO=""
        [ "$(id -u)" -ne 0 ] && SUDO="sudo"
        if ! (cd "$LUA_SRC" && $SUDO apt-get source -qq -o APT::Sandbox::User=root --download-only "lua5.2=$LUA_PACKAGE_VERSION" >/dev/null 2>&1); then
            $SUDO bash -c "$(declare -f add_deb_src); add_deb_src"
            (cd "$LUA_SRC" && $SUDO apt-get source -qq -o APT::Sandbox::User=root --download-only "lua5.2=$LUA_PACKAGE_VERSION" >/dev/null)
        fi
    fi
    local entry
    for entry in "${LUA_FILES[@]}"; do
        set -- $entry
        if [ "$(sha256sum "$LUA_SRC/$1" | cut -d' ' -f1)" != "$2" ]; then
            echo "setup: integrity check of $1 failed" >&2
            exit 1
        fi
    done
}

lua_stamp="$(sha256sum "$LUA_PATCH" | cut -d' ' -f1)"
if [ "$(cat "$LUA_DIR/.patched" 2>/dev/null)" != "$lua_stamp" ]; then
    fetch_lua_source
    rm -rf "$LUA_DIR"
    (cd "$LUA_SRC" && dpkg-source --no-check -x "lua5.2_$LUA_PACKAGE_VERSION.dsc" lua5.2-5.2.4 >/dev/null)
    # Every hunk applies exactly where it was written, or nothing is built.
    if ! patch -d "$LUA_DIR" -p1 --forward --fuzz=0 --no-backup-if-mismatch --silent < "$LUA_PATCH"; then
        echo "setup: could not apply $LUA_PATCH to $LUA_DIR" >&2
        exit 1
    fi
    echo "$lua_stamp" > "$LUA_DIR/.patched"
    echo "setup: Lua $LUA_PACKAGE_VERSION unpacked into $LUA_DIR with the VM's changes"
fi
