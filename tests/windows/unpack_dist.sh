#!/usr/bin/env bash
# The Windows zip as a user unpacks it: one folder named like the zip, holding the program, the
# renderer, the README and the licence texts and nothing else, the programs without debug
# information. It stays unpacked in DEST for the tests that run the programs from there.
#
#   unpack_dist.sh ZIP DEST OBJDUMP
set -euo pipefail

zip=$1 dest=$2 objdump=$3
name=$(basename "$zip" .zip)
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
staging=$(mktemp -d "$(dirname "$dest")/.unpack.XXXXXX")
trap 'rm -rf "$staging"' EXIT
unzip -q "$zip" -d "$staging"

held=$(cd "$staging" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' "$name" "$name/LICENSES.txt" "$name/README.txt" "$name/corvane-render.exe" \
    "$name/corvane-windows-x64.exe")
if [ "$held" != "$expected" ]; then
    echo "the zip holds:"; echo "$held"; echo "expected:"; echo "$expected"
    exit 1
fi
for exe in "$staging/$name"/*.exe; do
    if "$objdump" -h "$exe" | grep -q '\.debug_'; then
        echo "$(basename "$exe") has debug information"
        exit 1
    fi
done
version=${name#corvane-}
version=${version%-windows-x64}
grep -q "^Corvane $version for Windows" "$staging/$name/README.txt" || { echo "README.txt doesn't name $version"; exit 1; }
mv "$staging/$name" "$dest"
echo "$name.zip: $(du -k "$zip" | cut -f1) KB, $(cd "$dest" && du -ck ./*.exe | tail -n1 | cut -f1) KB of programs unpacked"
