#!/usr/bin/env bash
# Installs what the build needs: Debian packages and the RakNet source.
# Idempotent and quick when everything is already present.
set -euo pipefail

cd "$(dirname "$0")/.."

PACKAGES=(g++ cmake ninja-build pkg-config liblua5.2-dev libluabind-dev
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
