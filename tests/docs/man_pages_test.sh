#!/usr/bin/env bash
# The manual pages against the programs they describe: every option that a
# program's --help lists has an entry under OPTIONS in its page, and every
# entry there is an option that --help lists; every key that the settings
# file is read for has an entry under SETTINGS FILE; the pages show the
# version that --version prints, and man renders them without a warning.
#
# usage: man_pages_test.sh SOURCE-DIR MAN-DIR PATH-TO-nubrik PATH-TO-nubrik-echo
set -uo pipefail

SOURCE=$1
MAN_DIR=$2
NUBRIK=$3
ECHO=$4
export LC_ALL=C.UTF-8

passed=0
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}

# The pages as a reader sees them, wide enough that no entry is wrapped.
declare -A RENDERED
for page in nubrik nubrik-echo; do
  RENDERED[$page]=$(MANWIDTH=200 man -l "$MAN_DIR/$page.1" 2>/dev/null)
done

# The lines of section $2 (a heading of the rendered page $1).
section() {
  awk -v heading="$2" '
    /^[^ ]/ { inside = ($0 == heading); next }
    inside' <<<"$1"
}

# The options named in a text: "-x" and "--name" that stand on their own
# (not the "-echo" of "nubrik-echo"); "--" alone is no name.
options_in() {
  grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u
}

# The tags of a section's entries: the lines indented by 7 columns, up to
# the text that a short tag shares its line with.
entry_tags() { grep -E '^ {7}[^ ]' | sed -E 's/^ +//; s/ {2,}.*//'; }

# Compares the options of `program --help` with the entries of its page.
# A program without --help prints its usage line instead, on standard error
# and with another status: its options are taken from that.
check_options() {
  local program=$1 name=$2
  local help listed documented
  help=$(timeout 10 "$program" --help 2>&1)
  listed=$(options_in <<<"$help")
  documented=$(section "${RENDERED[$name]}" OPTIONS | entry_tags | options_in)
  if [ -z "$listed" ] || [ -z "$documented" ]; then
    fail "$name: no options found (--help: '$listed', page: '$documented')"
    return
  fi
  local missing extra
  missing=$(comm -23 <(echo "$listed") <(echo "$documented"))
  extra=$(comm -13 <(echo "$listed") <(echo "$documented"))
  if [ -n "$missing" ]; then
    fail "$name: --help lists options that the page has no entry for:" $missing
  elif [ -n "$extra" ]; then
    fail "$name: the page has entries for options that --help does not list:" $extra
  else
    pass "$name: the page has an entry for each option of --help:" $listed
  fi
}

check_options "$NUBRIK" nubrik
check_options "$ECHO" nubrik-echo

# Every key that the settings file is read for, as the code names it.
keys=$(grep -rhoE 'Read(String|Integer|Bool|OptionalString)\("[A-Za-z]+"' "$SOURCE/settings" "$SOURCE/app" |
  sed -E 's/.*"(.*)"/\1/' | sort -u)
documented_keys=$(section "${RENDERED[nubrik]}" "SETTINGS FILE" | entry_tags |
  grep -oE '[A-Za-z]+' | sort -u)
missing_keys=$(comm -23 <(echo "$keys") <(echo "$documented_keys"))
if [ "$(wc -w <<<"$keys")" -lt 5 ]; then
  fail "the settings keys were not found in the code: '$keys'"
elif [ -n "$missing_keys" ]; then
  fail "nubrik(1) has no entry under SETTINGS FILE for the keys:" $missing_keys
else
  pass "nubrik(1) has an entry for each settings key:" $keys
fi

# The version: "Nubrik Version 1.0" from each program, "Nubrik 1.0" at the
# foot of its page.
declare -A PROGRAM=([nubrik]="$NUBRIK" [nubrik-echo]="$ECHO")
for page in nubrik nubrik-echo; do
  version=$("${PROGRAM[$page]}" --version | sed -n 's/^Nubrik Version //p')
  foot=$(tail -n 1 <<<"${RENDERED[$page]}")
  if [ -n "$version" ] && grep -qE "^Nubrik $version " <<<"$foot"; then
    pass "$page.1: shows version $version"
  else
    fail "$page.1: the foot '$foot' does not show the version of --version ('$version')"
  fi
done

# Rendered as lintian checks them: any warning from groff counts.
for page in "$MAN_DIR/nubrik.1" "$MAN_DIR/nubrik-echo.1"; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -eq 0 ] && [ -z "$warnings" ]; then
    pass "$(basename "$page"): man renders it without a warning"
  else
    fail "$(basename "$page"): man says (status $status): $warnings"
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
