#!/usr/bin/env bash
# Checks a .deb with lintian, as the package test and CI do: every error, warning and info it
# reports fails the check, except the tags listed in scripts/lintian-kept-tags, each kept for the
# reason given there, and any TAG named after the package. The list is matched here rather than
# handed to lintian, which refuses to suppress a tag it does not know (Debian 12's lintian lacks
# some of Debian 13's).
#   bash scripts/lintian.sh PACKAGE.deb [TAG...]
set -euo pipefail
list=$(dirname "$0")/lintian-kept-tags
package=$1
shift

findings=$(lintian --display-info --fail-on none "$package")
[ -z "$findings" ] || echo "$findings"

patterns=()
while read -r tag; do
    case $tag in '' | '#'*) continue ;; esac
    patterns+=(-e "$tag")
done <"$list"
for tag in "$@"; do
    patterns+=(-e "$tag")
done
# Lines such as "W: tolvane: some-tag context".
unexplained=$(sed -n 's/^[EWI]: [^:]*: \([^ ]*\).*$/\1/p' <<<"$findings" | grep -vxF "${patterns[@]}" ||
    true)
if [ -n "$unexplained" ]; then
    echo "lintian found, and scripts/lintian-kept-tags does not keep: ${unexplained//$'\n'/ }"
    exit 1
fi
