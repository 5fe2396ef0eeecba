#!/usr/bin/env bash
# The linters' verdicts on the Debian package: lintian (no error and no warning; its notes are
# printed too), and the launcher and the AppStream metadata as the package installs them.
#
#   lint_package.sh corvane_VERSION_amd64.deb
#
# appstreamcli runs without the network: the screenshot's address is not fetched.
set -euo pipefail

deb=$1
tree=$(mktemp -d -t corvane-lint.XXXXXX)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"

echo "== lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb"
echo "== desktop-file-validate"
desktop-file-validate "$tree/usr/share/applications/corvane.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml
# The metadata together with the launcher it names.
appstreamcli validate-tree --no-net "$tree" >/dev/null
echo "lint_package: clean"
