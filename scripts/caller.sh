# Sourced by run.sh and run-tests.sh. They build inside the checkout, so they
# run as the person it belongs to: started through sudo from that person's
# account they would leave a build tree owned by root (and run the program as
# root). They ask sudo themselves, only to install missing packages.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] &&
  [ "$(stat -c %U .)" = "$SUDO_USER" ] && [ "$SUDO_USER" != root ]; then
  echo "Run $(basename "$0") as $SUDO_USER, without sudo: it asks sudo itself, only to install missing packages." >&2
  exit 1
fi
