#!/usr/bin/env bash
# Prints how this machine runs i386 programs: "native" (the kernel runs them) or "emulated"
# (through qemu's user-mode emulator, registered with binfmt_misc, where the kernel cannot).
# GAUGE_I386=native or GAUGE_I386=emulated forces the answer, so the emulated path can be tried
# on any machine. install-deps.sh registers the emulator when this says "emulated"; test.sh
# builds the i386 suite in the best form the mode allows.
set -euo pipefail
case "${GAUGE_I386:-}" in
  native|emulated) echo "$GAUGE_I386"; exit 0 ;;
  '') ;;
  *) echo "i386-mode: GAUGE_I386 must be native or emulated, not \"$GAUGE_I386\"" >&2; exit 2 ;;
esac
# An emulator registered for i386 takes every i386 program, whatever the kernel could do.
entry=/proc/sys/fs/binfmt_misc/qemu-i386
if [ -r "$entry" ] && [ "$(head -n 1 "$entry")" = enabled ]; then
  echo emulated
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main(void){return 0;}\n' > "$probe/p.c"
if gcc -m32 "$probe/p.c" -o "$probe/p" 2>/dev/null && "$probe/p" 2>/dev/null; then
  echo native
else
  echo emulated
fi
