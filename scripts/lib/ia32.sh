# Whether this kernel runs 32-bit x86 programs, which wine32 (the i386 wine
# loader) is one of. A kernel may be built without that, and some virtual
# machines turn it off, so it is tried. Source it.

# kernel_runs_32bit [FOLDER]: true when an i386 program of 93 bytes, written
# into FOLDER (/tmp by default) and run, exits with its status 42: an ELF
# header, one loadable segment, and exit(42) through int 0x80.
kernel_runs_32bit() {
  case $(uname -m) in x86_64 | i?86) ;; *) return 1 ;; esac
  local probe status=0
  probe=$(mktemp -p "${1:-/tmp}" ia32-probe.XXXXXX) || return 1
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' \
    '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08' \
    '\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00' \
    '\x00\x10\x00\x00\x31\xdb\xb3\x2a\x31\xc0\x40\xcd\x80' >"$probe"
  chmod 700 "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" = 42 ]
}
