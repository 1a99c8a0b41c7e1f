#!/usr/bin/env bash
# The Debian package as a user meets it: made from the tested optimised build (build-release,
# which scripts/test.sh builds first), checked by lintian (no errors), installed with apt-get,
# the menu entry validated and the manual pages rendered; then, as an unprivileged user, xls2dbf
# converts the sample register (and logs a failed run in the user's own folder) and the window
# starts (Qt's offscreen platform); then the package is removed and nothing of it may be left.
# Needs root for apt-get. The package stays installed only while this runs: it is removed on
# every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-release
apt=(apt-get -o DPkg::Lock::Timeout=900 -y -qq)

[ "$(id -u)" = 0 ] || { echo "test-deb: needs root (apt-get install)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' converter 2>/dev/null | grep -q 'ok installed'; then
  echo "test-deb: a converter package is installed already: remove it first" >&2
  exit 1
fi
for f in /usr/bin/converter /usr/bin/xls2dbf; do
  [ ! -e "$f" ] || { echo "test-deb: $f exists and is no package's of ours" >&2; exit 1; }
done

deb=$(bash scripts/release.sh --no-build deb)
echo "== $(basename "$deb"), $(stat -c %s "$deb") bytes"
# Warnings are named in README.md with the reason they stay; an error fails the test.
lintian --fail-on error "$deb"

work=$(mktemp -d)
chmod 0755 "$work"
xvfb_pid=
window_pid=
cleanup() {
  [ -z "$window_pid" ] || kill "$window_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' converter 2>/dev/null | grep -q 'ok installed'; then
    "${apt[@]}" purge converter >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-deb: $*" >&2
  exit 1
}

# apt reads a local package as its own unprivileged user: from a folder that user may read.
cp "$deb" "$work/"
"${apt[@]}" install "$work/$(basename "$deb")" >/dev/null
dpkg -L converter >"$work/files"

desktop-file-validate /usr/share/applications/converter.desktop
for page in converter xls2dbf; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "/usr/share/man/ru/man1/$page.1.gz" \
    >"$work/$page.txt" 2>"$work/man.err"
  [ ! -s "$work/man.err" ] || fail "man: $(cat "$work/man.err")"
  grep -q "^ИМЯ" "$work/$page.txt" || fail "the manual page $page.1 renders no «ИМЯ»"
done

# An ordinary user with a home of their own, who may not write /usr/bin.
home=$work/home
runtime=$work/runtime
mkdir -p "$home" "$runtime"
cp examples/register.xls "$home/реестр.xls"
chown -R nobody:nogroup "$home" "$runtime"
chmod 0700 "$runtime"
user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
  env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin LANG=C.UTF-8)

"${user[@]}" xls2dbf "$home/реестр.xls" "$home/реестр.dbf" 2>"$work/xls2dbf.err" ||
  fail "xls2dbf as an unprivileged user: $(cat "$work/xls2dbf.err")"
"$build/bin/xls2dbf" examples/register.xls "$work/want.dbf" 2>/dev/null
# Bytes 1..3 hold the date of the last update.
cmp <(tail -c +5 "$home/реестр.dbf") <(tail -c +5 "$work/want.dbf") ||
  fail "the installed xls2dbf wrote another table than the build's"

# A run that fails logs its reason in the user's own folder, and says where.
printf 'no workbook' >"$home/notabook.xls"
chown nobody:nogroup "$home/notabook.xls"
if "${user[@]}" xls2dbf "$home/notabook.xls" "$home/notabook.dbf" 2>"$work/xls2dbf.err"; then
  fail "xls2dbf converted a file that is no workbook"
fi
state=$home/.local/state/konverter-bd
grep -qa notabook.xls "$state/xls2dbf.log" || fail "no log entry in $state/xls2dbf.log"
grep -qF "$state" "$work/xls2dbf.err" || fail "xls2dbf did not name $state: $(cat "$work/xls2dbf.err")"

# The window on Qt's offscreen platform: it shows itself (there is a display) and waits; its
# start switched the dBase driver's settings in the user's own registry store.
display_file=$work/display
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || fail "Xvfb did not start"
# setpriv and env replace themselves: the process started is the window's.
"${user[@]}" DISPLAY=":$(cat "$display_file")" QT_QPA_PLATFORM=offscreen \
  converter "$home/реестр.xls" >"$work/converter.err" 2>&1 &
window_pid=$!
store=$home/.config/konverter-bd/registry.reg
for _ in $(seq 100); do grep -qa ANSI "$store" 2>/dev/null && break; sleep 0.1; done
sleep 1
kill -0 "$window_pid" 2>/dev/null || fail "the window ended: $(cat "$work/converter.err")"
grep -qa ANSI "$store" || fail "the window's start wrote no settings to $store"
[ ! -s "$work/converter.err" ] || fail "the window said: $(cat "$work/converter.err")"
kill "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=

"${apt[@]}" purge converter >/dev/null
left=()
while read -r path; do
  [ "$path" != /. ] || continue
  # A folder that another package also holds stays.
  if [ -f "$path" ] || [ -L "$path" ] || { [ -d "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1; }; then
    left+=("$path")
  fi
done <"$work/files"
((${#left[@]} == 0)) || fail "left after removing the package: ${left[*]}"
echo "test-deb: installed, converted, started and removed"
