#!/bin/bash
# Checks what each built binary shows a host and the dynamic loader: the dynamic symbols it defines are
# exactly its format's entry points, it finds libhwy beside itself through $ORIGIN, it needs no FLAC/Ogg,
# and it needs no library it does not use.
# Usage: check-binaries.sh BUILD_DIR
# shellcheck disable=SC2086,SC2016 # symbol and library lists split into words; '$ORIGIN' is meant literally
set -u
OUT=$(cd "${1:?build dir}" && pwd)/Orvel_artefacts/Release
fail=0
say() { echo "$*"; [ "$1" = FAIL ] && fail=1; }

# kind | binary | the dynamic symbols it may define: its format's entry points (a program: none)
while IFS='|' read -r kind binary allowed; do
  [ -z "$kind" ] && continue
  file=$OUT/$binary
  if [ ! -f "$file" ]; then say FAIL "$kind: $file not built"; continue; fi
  defined=$(nm -D --defined-only "$file" | awk '{print $3}' | sed 's/@.*//' | sort -u)
  # A program defines the library data it copies in at load time (copy relocations); those are not ours.
  copied=$(readelf -rW "$file" | awk '$3 ~ /_COPY$/ {print $5}' | sed 's/@.*//')
  own=$(comm -23 <(echo "$defined") <(printf '%s\n' $copied | sort -u))
  extra=$(comm -23 <(echo "$own") <(printf '%s\n' $allowed | sort -u))
  if [ -z "$extra" ]; then say ok "$kind: exports only: "${own:-nothing}
  else say FAIL "$kind: exports $(echo "$extra" | wc -l) more symbols than its entry points: $(echo $extra | cut -c1-600)"; fi
  # Every entry point a host looks up must still be there.
  for entry in $allowed; do
    grep -qx "$entry" <<< "$defined" || say FAIL "$kind: entry point $entry missing"
  done

  dyn=$(readelf -d "$file")
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<< "$dyn")
  if [ "$runpath" = '$ORIGIN' ]; then say ok "$kind: RUNPATH \$ORIGIN"; else say FAIL "$kind: RUNPATH is '$runpath', not \$ORIGIN"; fi
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<< "$dyn")
  for lib in $(grep '^libhwy' <<< "$needed"); do
    if [ -f "$(dirname "$file")/$lib" ]; then say ok "$kind: $lib bundled beside the binary"
    else say FAIL "$kind: needs $lib but it is not beside the binary"; fi
  done
  unwanted=$(grep -E '^lib(FLAC|ogg)' <<< "$needed")
  if [ -z "$unwanted" ]; then say ok "$kind: needs no FLAC or Ogg library"; else say FAIL "$kind: needs" $unwanted; fi

  # Every library it needs must define something it imports: an unused one (as a linker without
  # --as-needed leaves) is one more package a user's machine must have for nothing.
  imported=$(nm -D --undefined-only "$file" | awk '{print $2}' | sed 's/@.*//' | sort -u)
  unused=""
  while read -r lib path; do
    [ -f "$path" ] || { say FAIL "$kind: needs $lib, which the loader does not find"; continue; }
    provided=$(nm -D --defined-only "$path" | awk '{print $3}' | sed 's/@.*//' | sort -u)
    [ -z "$(comm -12 <(echo "$imported") <(echo "$provided"))" ] && unused="$unused $lib"
  done < <(ldd "$file" | awk -v needed=" $(echo $needed) " '$2 == "=>" && index(needed, " " $1 " ") {print $1, $3}')
  if [ -z "$unused" ]; then say ok "$kind: uses every library it needs"; else say FAIL "$kind: needs without using:$unused"; fi
done <<'TABLE'
VST3|VST3/Orvel.vst3/Contents/x86_64-linux/Orvel.so|GetPluginFactory ModuleEntry ModuleExit
LV2|LV2/Orvel.lv2/libOrvel.so|lv2_descriptor lv2ui_descriptor
Standalone|Standalone/Orvel|
TABLE
exit $fail
