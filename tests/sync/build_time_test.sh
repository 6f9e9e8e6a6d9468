#!/bin/sh
# The build time the configure step takes: the last commit's without
# SOURCE_DATE_EPOCH, that value where it is a number, and a stop with a
# message where it is set and is not one.
#   build_time_test.sh SOURCE_DIR
set -u
source_dir=$1
script=$source_dir/sync/build_time.cmake
status=0

printed() {
  cmake -DQUORIX_SOURCE_DIR="$source_dir" -P "$script" 2>&1 | sed -n 's/^-- QUORIX_BUILD_TIME=//p'
}

expected=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)
if [ -n "$expected" ]; then
  got=$(unset SOURCE_DATE_EPOCH; printed)
  [ "$got" = "$expected" ] || { echo "without SOURCE_DATE_EPOCH: $got, not the last commit's $expected"; status=1; }
fi
got=$(SOURCE_DATE_EPOCH=1766000000 printed)
[ "$got" = 1766000000 ] || { echo "SOURCE_DATE_EPOCH=1766000000 gave $got"; status=1; }

for value in "" "abc" "1766000000.5" "-1"; do
  if output=$(SOURCE_DATE_EPOCH=$value cmake -DQUORIX_SOURCE_DIR="$source_dir" -P "$script" 2>&1); then
    echo "SOURCE_DATE_EPOCH=\"$value\" was taken: $output"
    status=1
  elif ! printf '%s' "$output" | grep -q "SOURCE_DATE_EPOCH is set but is not a whole number"; then
    echo "SOURCE_DATE_EPOCH=\"$value\" stopped without saying why: $output"
    status=1
  fi
done
exit $status
