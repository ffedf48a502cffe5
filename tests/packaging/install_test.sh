#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from there: the
# versions, a man page each, the desktop entry and its icon, the bash completion, and zephnet
# asking the installed zephnet-server for its tables over loopback.
# Usage: install_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
prefix=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
fail() {
    echo "install_test: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
export PATH="$prefix/bin:$PATH"

for program in zephnet zephnet-server zephnet-client; do
    [ "$(command -v $program)" = "$prefix/bin/$program" ] || fail "$program is not on PATH"
    "$program" --version | grep -qx "$program [0-9.]*" || fail "$program --version"
    [ -s "$prefix/share/man/man1/$program.1" ] || fail "no man page for $program"
done
grep -q '^\.SH DESCRIPTION' "$prefix/share/man/man1/zephnet.1" || fail "zephnet.1 has no description"
grep -qx 'Exec=zephnet-client' "$prefix/share/applications/zephnet-client.desktop" ||
    fail "no desktop entry"
[ -s "$prefix/share/icons/hicolor/scalable/apps/zephnet-client.svg" ] || fail "no icon"
[ -s "$prefix/share/zephnet-client/help/index.html" ] || fail "no help for the client"

completion="$prefix/share/bash-completion/completions/zephnet"
words=$(bash -c 'source "$1"; COMP_WORDS=(zephnet dataset v); COMP_CWORD=2; _zephnet
                 echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "view" ] || fail "completion of 'zephnet dataset v' gave '$words'"

folder="$prefix/demo"
mkdir -p "$folder"
zephnet-server --db "$folder/demo.db" --demo --port 0 </dev/null 2>"$folder/server.log" &
server=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$folder/server.log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "zephnet-server did not start: $(cat "$folder/server.log")"
tables=$(zephnet tables --port "$port" --timeout 30)
[ "$tables" = $'departments\nemployees\norders' ] || fail "zephnet tables gave '$tables'"
echo "install_test: 1 passed, 0 failed"
