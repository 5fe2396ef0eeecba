#!/usr/bin/env bash
# Runs a command beside the usage tests' local HTTPS server (tests/usage/https_server.py), for a test
# program under Wine that can't start it itself.
#
#   with_https_server.sh trusted|untrusted COMMAND...
#
# The command finds the server through CORVANE_TEST_HTTPS_PORT and the file the server records the
# request in through CORVANE_TEST_HTTPS_RECORD (as Wine sees it, drive Z:); CORVANE_TEST_HTTPS_TRUST
# says which of the two runs it is. Wine trusts the roots of the machine's certificate bundle and
# nothing a program adds to its stores, so "trusted" runs the command in a mount namespace of its own
# in which the bundle also holds the server's certificate; the machine's bundle stays as it is.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
trust=${1:-}
shift || true
case "$trust" in
    trusted | untrusted) ;;
    *) echo "usage: $0 trusted|untrusted COMMAND..." >&2; exit 2 ;;
esac
system_bundle=/etc/ssl/certs/ca-certificates.crt
folder=$(mktemp -d -t corvane-https.XXXXXX)
server=
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
    rm -rf "$folder"
}
trap cleanup EXIT

# RSA, not ECDSA: Wine's crypt32 rejects an ECDSA signature whose r or s is shorter than 32 bytes,
# which one fresh certificate in about 128 has.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$folder/key.pem" -out "$folder/cert.pem" 2>/dev/null
python3 "$here/../usage/https_server.py" "$folder/cert.pem" "$folder/key.pem" "$folder/port" \
    "$folder/request.json" answer &
server=$!
for _ in $(seq 100); do
    [ -s "$folder/port" ] && break
    sleep 0.1
done
[ -s "$folder/port" ] || { echo "with_https_server.sh: the server didn't start" >&2; exit 1; }

# A proxy from the machine's environment would take the request elsewhere.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export CORVANE_TEST_HTTPS_PORT
CORVANE_TEST_HTTPS_PORT=$(cat "$folder/port")
export CORVANE_TEST_HTTPS_RECORD="Z:$folder/request.json"
export CORVANE_TEST_HTTPS_TRUST=$trust
if [ "$trust" = untrusted ]; then
    "$@"
    exit
fi
cat "$system_bundle" "$folder/cert.pem" >"$folder/bundle.crt"
unshare --mount --propagation private -- bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' \
    trusted "$folder/bundle.crt" "$system_bundle" "$@"
