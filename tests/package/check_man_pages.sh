#!/usr/bin/env bash
# Renders the installed manual pages as `man` shows them in an 80-column
# terminal, the Japanese one in a Japanese locale, and fails on any groff
# warning and on any line wider than the terminal (wide characters count
# as two columns, as the terminal draws them).
# Each page's NAME section must also be one that mandb can read (lexgrog),
# or whatis and apropos cannot find the program.
#   check_man_pages.sh [MAN_FOLDER]     (default /usr/share/man)
set -uo pipefail
man_folder=${1:-/usr/share/man}
fail() { echo "FAILED: $*"; exit 1; }

if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 || fail "cannot make the ja_JP.UTF-8 locale"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for page in "$man_folder/man1/quorix.1.gz" "$man_folder/ja/man1/quorix.1.gz"; do
  [ -f "$page" ] || fail "no $page"
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= \
    man --warnings -l "$page" 2>"$work/warnings" | col -bx >"$work/text"
  [ -s "$work/text" ] || fail "$page renders to nothing"
  [ ! -s "$work/warnings" ] || fail "$page: groff warns: $(cat "$work/warnings")"
  widest=$(LC_ALL=ja_JP.UTF-8 wc -L <"$work/text")
  [ "$widest" -le 80 ] || fail "$page: a line is $widest columns wide: $(LC_ALL=ja_JP.UTF-8 awk 'length > 60' "$work/text" | head -3)"
  echo "ok: $page renders in 80 columns without a warning (widest line $widest columns)"
  whatis_line=$(LC_ALL=ja_JP.UTF-8 lexgrog "$page" 2>&1) || fail "$page: lexgrog cannot read its NAME section: $whatis_line"
  echo "ok: $whatis_line"
done
