#!/usr/bin/env bash
# Checks a real gauge module file as the simulator's loader will see it, with the Windows
# toolchain's objdump: PE32 for i386, a DLL named after its gauge, exactly the two data exports
# Linkage (ordinal 1) and ImportTable (ordinal 2), the gauge header's element_list cell directly
# before ImportTable, imports only from KERNEL32.dll and msvcrt.dll, the expected bitmaps (type 2,
# language 1033) and a version record (type 16).
# usage: check_module_binary.sh MODULE.gau BITMAP_ID...   (ids in hex, e.g. 0100 1100)
set -u
gau=$1; shift
name=$(basename "$gau")
objdump=i686-w64-mingw32-objdump
failures=0
fail() { echo "FAIL $name: $*"; failures=$((failures + 1)); }
pass() { echo "ok   $name: $*"; }

[ -f "$gau" ] || { echo "FAIL $name: no such file"; exit 1; }
headers=$($objdump -p "$gau" 2>&1) || { echo "FAIL $name: not a PE file"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" && pass "PE32 for i386" || fail "not PE32 for i386"
chars=$(awk '/^Characteristics/ {print $2; exit}' <<<"$headers")
(( (chars & 0x2000) != 0 )) && pass "a DLL" || fail "not a DLL (characteristics $chars)"

grep -qE "^Name[[:space:]]+[0-9a-f]+ $name\$" <<<"$headers" && pass "export directory names $name" \
  || fail "export directory does not name $name"

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on' <<<"$headers")
# objdump lists the name table by index from the ordinal base (1): index 0 is ordinal 1.
expected_exports=$'\t[   0] Linkage\n\t[   1] ImportTable'
[ "$(sort <<<"$exports")" = "$(sort <<<"$expected_exports")" ] && pass "exports Linkage @1, ImportTable @2 only" \
  || fail "exports are: $(tr '\n\t' '  ' <<<"$exports")"

# Both exports must point into a data section, never into code.
sections=$($objdump -h "$gau")
base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$headers")
while read -r rva; do
  va=$(( 0x$base + 0x$rva ))
  kind=""
  while read -r idx sname size vma _; do
    read -r flags
    if (( va >= 0x$vma && va < 0x$vma + 0x$size )); then
      [[ $flags == *CODE* ]] && kind=code || kind=data
    fi
  done < <(grep -A1 -E '^ +[0-9]+ ' <<<"$sections" | grep -v '^--')
  [ "$kind" = data ] && pass "export at RVA $rva is data" || fail "export at RVA $rva is not data ($kind)"
done < <(awk '/Export Address Table -- Ordinal Base/ {on=1; next} on && /Export RVA/ {print $(NF-2)} on && NF==0 {on=0}' <<<"$headers")

# The 32-bit little-endian word at a virtual address, in decimal; nothing where the file holds
# no data there.
word_at() {
  local hex
  hex=$($objdump -s --start-address=$(( $1 )) --stop-address=$(( $1 + 4 )) "$gau" 2>/dev/null |
    awk '/^ [0-9a-f]+ / {print substr($0, 11, 35); exit}' | tr -d ' ')
  [[ $hex =~ ^[0-9a-f]{8}$ ]] && echo $(( 0x${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2} ))
}
# The RVA of the export with the given ordinal.
export_rva() {
  awk -v ordinal="$1" '/Export Address Table -- Ordinal Base/ {on=1; next} on && NF==0 {on=0}
    on && /Export RVA/ { n=$0; sub(/.*\+base\[ */, "", n); sub(/\].*/, "", n); if (n == ordinal) print $(NF-2) }' <<<"$headers"
}

# The cell holds the root and no terminator: ImportTable starts in the very next word. Linkage
# word 6 leads to the gauge header, the header's word 2 to the cell.
linkage_rva=$(export_rva 1); import_rva=$(export_rva 2)
header_va=""; cell_va=""
[ -n "$linkage_rva" ] && header_va=$(word_at $(( 0x$base + 0x$linkage_rva + 6 * 4 )))
[ -n "$header_va" ] && cell_va=$(word_at $(( header_va + 2 * 4 )))
if [ -n "$cell_va" ] && [ -n "$import_rva" ] && (( cell_va + 4 == 0x$base + 0x$import_rva )); then
  pass "element_list cell directly before ImportTable"
else
  cell_rva=$([ -n "$cell_va" ] && printf '%x' $(( cell_va - 0x$base )))
  fail "element_list cell at RVA ${cell_rva:-?}, not directly before ImportTable at RVA ${import_rva:-?}"
fi

dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.dll msvcrt.dll " ] && pass "imports only KERNEL32.dll and msvcrt.dll" \
  || fail "imports from: $dlls"

# Resource directory: type 2 (bitmap) with the given ids, each in language 0x409; type 16.
resources=$(awk '/Resource Directory section/ {on=1; next} on' <<<"$headers")
bitmap_ids=$(awk '
  /^0[0-9a-f]+  +Entry: ID:/ && $0 !~ /^[0-9a-f]+     / { }
  { if ($0 ~ /^[0-9a-f]+   Entry: ID:/) { split($0, f, "ID: "); type=substr(f[2], 1, 8) }
    else if ($0 ~ /^[0-9a-f]+     Entry: ID:/) { split($0, f, "ID: "); id=substr(f[2], 5, 4) }
    else if ($0 ~ /^[0-9a-f]+       Entry: ID:/) { split($0, f, "ID: "); lang=substr(f[2], 1, 8);
           if (type == "0x000002") print toupper(id) "/" lang } }' <<<"$resources" | sort | tr '\n' ' ')
want=""
for id in "$@"; do want+="$(tr a-f A-F <<<"$id")/0x000409 "; done
want=$(tr ' ' '\n' <<<"$want" | grep . | sort | tr '\n' ' ')
[ "$bitmap_ids" = "$want" ] && pass "bitmaps $* in language 1033" || fail "bitmaps are: $bitmap_ids, want: $want"
grep -qE '^[0-9a-f]+   Entry: ID: 0x000010' <<<"$resources" && pass "version record" || fail "no version record"

# The version record carries 1.0.0.0 as file and product version (VS_FIXEDFILEINFO).
strings -el "$gau" | grep -q '^1\.0\.0\.0$' && pass "version 1.0.0.0" || fail "no version 1.0.0.0 string"

# Stripped: no symbol table left for the user to carry around.
grep -q 'symbols stripped' <<<"$headers" && pass "stripped" || fail "not stripped"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $name"
  exit 1
fi
