#!/usr/bin/env bash
# Makes an update package from an install tree: a tar file of exactly two
# members, "payload.tar.gz" (the tree's Contents folder) and
# "payload.tar.gz.sig" (the Ed25519 signature of the payload's bytes).
#
#   bash scripts/make-update-package.sh ROOT PRIVATE_KEY OUTPUT
#
# ROOT holds the new Contents tree, with Contents/Resources/build.txt naming
# its build and Contents/Resources/update-key.pem the public key that later
# packages will be checked with. PRIVATE_KEY is the Ed25519 signing key in
# PEM (openssl genpkey -algorithm ed25519); it is read from its file, never
# copied, and must be readable by its owner only. The installation refuses
# a package whose signature the running application's public key does not
# accept, and one whose build is not newer than the running one.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 ROOT PRIVATE_KEY OUTPUT" >&2
  exit 2
fi
root=$1 key=$2 output=$3

fail() {
  echo "$0: $*" >&2
  exit 1
}
[ -d "$root/Contents" ] || fail "no Contents folder in $root"
build=$(tr -d '[:space:]' <"$root/Contents/Resources/build.txt" 2>/dev/null || true)
[[ "$build" =~ ^[0-9]{1,9}$ ]] || fail "no build number in $root/Contents/Resources/build.txt"
[ -f "$key" ] || fail "no private key $key"
[ -z "$(find "$key" -perm /077)" ] || fail "the private key $key is readable by others"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Owners and groups are not the installing user's business.
tar -C "$root" --owner=0 --group=0 --numeric-owner -czf "$work/payload.tar.gz" Contents
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/payload.tar.gz" \
  -out "$work/payload.tar.gz.sig"
tar -C "$work" --owner=0 --group=0 --numeric-owner -cf "$work/package.tar" \
  payload.tar.gz payload.tar.gz.sig
mv "$work/package.tar" "$output"
echo "update package of build $build: $output"
