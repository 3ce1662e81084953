#!/usr/bin/env bash
# What a user gets from this build, checked file by file:
#   check_install.sh tree CMAKE BUILD   `cmake --install` into a fresh prefix (Linux)
#   check_install.sh zip CPACK BUILD    the zip that `cpack` makes (Windows)
# Exactly the expected files and no other; prints what differs and exits 1.
set -euo pipefail
mode=$1 tool=$2 build=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# same_list WHAT EXPECTED ACTUAL: both sorted, one name a line.
same_list() {
  if [ "$2" != "$3" ]; then
    fail "$1 differ (- expected, + found):"
    diff <(printf '%s' "$2" | sed '/^$/d') <(printf '%s' "$3" | sed '/^$/d') | grep '^[<>]' |
      sed 's/^</  -/; s/^>/  +/' >&2 || true
  fi
}

# The first 24 bytes of a PNG say its width and height.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

case "$mode" in
tree)
  prefix=$work/prefix
  mkdir "$prefix"
  "$tool" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
  expected=$({
    printf '%s\n' bin/vexlo bin/vexlo-cli lib/vexlo/libvexlo-mp4.so share/applications/vexlo.desktop
    for size in 16 24 32 48 64 128 256; do echo "share/icons/hicolor/${size}x${size}/apps/vexlo.png"; done
  } | LC_ALL=C sort)
  actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
  same_list "installed files" "$expected" "$actual"

  for program in bin/vexlo bin/vexlo-cli; do
    [ -f "$prefix/$program" ] && [ -x "$prefix/$program" ] || fail "$program is not an executable file"
  done
  version=$("$prefix/bin/vexlo-cli" --version 2>&1) && [[ "$version" == vexlo\ [0-9]* ]] ||
    fail "bin/vexlo-cli --version: $version"

  entry=$prefix/share/applications/vexlo.desktop
  if [ -f "$entry" ]; then
    # Errors, warnings and hints alike: a clean entry says nothing.
    validation=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
    [ -z "$validation" ] || fail "desktop-file-validate: $validation"
    grep -qx 'Exec=vexlo' "$entry" || fail "the desktop entry does not start vexlo: $(grep '^Exec=' "$entry")"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ "$icon" = vexlo ] || fail "the desktop entry's icon is '$icon', not the installed vexlo"
  fi
  for size in 16 24 32 48 64 128 256; do
    file=$prefix/share/icons/hicolor/${size}x${size}/apps/vexlo.png
    [ -f "$file" ] || continue
    [ "$(png_size "$file")" = "${size}x${size}" ] || fail "$file is $(png_size "$file"), not ${size}x${size}"
  done

  # The installed program records with the installed MP4 writer (the dynamic
  # loader names each file it maps), not with the one in the build folder.
  if [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$work/home" "$work/config" "$work/runtime"
    chmod 700 "$work/runtime"
    if ! HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime \
      LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loader \
      "$prefix/bin/vexlo-cli" record --monitor 0 --allow-desktop --max-seconds 0.3 --out "$work/shot.mp4" \
      >"$work/record.out" 2>&1; then
      fail "the installed vexlo-cli did not record: $(cat "$work/record.out")"
    fi
    [ -s "$work/shot.mp4" ] || fail "the installed vexlo-cli's recording wrote no file"
    loaded=$(sed -n 's/.*file=\([^ ]*libvexlo-mp4\.so\) .*/\1/p' "$work"/loader.* | sort -u)
    [ "$(readlink -f "$loaded" 2>/dev/null)" = "$prefix/lib/vexlo/libvexlo-mp4.so" ] ||
      fail "the installed vexlo-cli loaded the MP4 writer from '${loaded:-nowhere}'"
  else
    fail "no DISPLAY: the installed program's recording was not tried"
  fi
  ;;
zip)
  (cd "$build" && "$tool" -G ZIP -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
  zips=("$work"/out/*.zip)
  [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { fail "cpack made no one zip: $(ls "$work/out")"; exit 1; }
  [[ "$(basename "${zips[0]}")" == vexlo-[0-9]*-win64.zip ]] || fail "the zip is named $(basename "${zips[0]}")"
  # Python's zipfile reads it as any unzip program would.
  actual=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "${zips[0]}" |
    LC_ALL=C sort)
  same_list "files in the zip" "$(printf '%s\n' Vexlo/ Vexlo/README.md Vexlo/vexlo-cli.exe Vexlo/vexlo.exe)" "$actual"
  # They are the build's programs and the source's README, byte for byte.
  mkdir "$work/unpacked"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "${zips[0]}" "$work/unpacked"
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  for pair in "vexlo.exe:$build/vexlo/vexlo.exe" "vexlo-cli.exe:$build/vexlo-cli/vexlo-cli.exe" \
    "README.md:$source_dir/README.md"; do
    cmp -s "$work/unpacked/Vexlo/${pair%%:*}" "${pair#*:}" || fail "Vexlo/${pair%%:*} in the zip is not ${pair#*:}"
  done
  ;;
*)
  echo "usage: check_install.sh tree|zip TOOL BUILD" >&2
  exit 64
  ;;
esac
exit "$failed"
