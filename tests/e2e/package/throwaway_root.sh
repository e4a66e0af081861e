#!/bin/sh
# Runs a command as root in a throw-away copy of this machine: the root file system under a
# copy-on-write overlay, in a mount namespace of its own. What the command installs or changes
# is never seen outside and is gone when it ends; nothing is left mounted.
#   throwaway_root.sh <empty folder> <folder to share>... -- <command>...
# The shared folders (the sources, the build) are the real ones, at the same paths, writable.
# Ends with 77 when this machine cannot make such a copy (no root, no overlay file system).
set -eu
if [ "${PB_THROWAWAY_INSIDE:-}" != 1 ]; then
  unshare --mount --propagation private true 2>/dev/null || {
    echo "throwaway_root: no mount namespace of our own here" >&2
    exit 77
  }
  PB_THROWAWAY_INSIDE=1 exec unshare --mount --propagation private /bin/sh "$0" "$@"
fi
base=$1
shift
cannot() {
  echo "throwaway_root: $*" >&2
  exit 77
}
mount -t tmpfs pb-throwaway "$base" || cannot "no tmpfs on $base"
mkdir "$base/upper" "$base/work" "$base/root"
mount -t overlay pb-throwaway -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" \
  "$base/root" || cannot "no overlay of / here"
for d in /proc /sys /dev; do
  mount --rbind "$d" "$base/root$d"
done
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  mkdir -p "$base/root$1"
  mount --bind "$1" "$base/root$1"
  shift
done
[ $# -gt 0 ] && shift
exec chroot "$base/root" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$PWD" "$@"
