#!/usr/bin/env bash
# Removes what earlier versions of the test suite left on the machine: the
# system account "halvsocks" (created for a SOCKS5 server that checked the
# system's passwords) and the lock file that guarded its password. The account
# goes only when it still looks exactly as those runs made it: a system
# account without a shell or a home folder, running nothing. Nothing to do
# on a machine those runs never touched; root is needed only when there is.
set -euo pipefail

ACCOUNT=halvsocks
LOCK=/tmp/halvane-socks-user.lock

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

made_by_old_tests() {
  local entry uid home shell
  entry=$(getent passwd "$ACCOUNT") || return 1
  IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
  [ "$uid" -lt 1000 ] && [ "$shell" = /usr/sbin/nologin ] && [ ! -e "$home" ] &&
    ! pgrep -u "$uid" >/dev/null
}

account=0
made_by_old_tests && account=1
lock=0
[ -f "$LOCK" ] && [ ! -s "$LOCK" ] && [ "$(stat -c %u "$LOCK")" -eq 0 ] && lock=1
[ $account -eq 0 ] && [ $lock -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  echo "Earlier test runs left the account $ACCOUNT and $LOCK; as root: userdel $ACCOUNT; rm $LOCK" >&2
  exit 0
fi
echo "Removing what earlier test runs left: account $ACCOUNT, $LOCK"
if [ $account -eq 1 ]; then
  # Under the lock those runs took, so that none is using the account meanwhile.
  as_root flock -w 60 "$LOCK" userdel "$ACCOUNT"
  # userdel keeps the group when it is not the account's own; it was.
  if getent group "$ACCOUNT" >/dev/null && [ -z "$(getent group "$ACCOUNT" | cut -d: -f4)" ]; then
    as_root groupdel "$ACCOUNT"
  fi
fi
as_root rm -f "$LOCK"
