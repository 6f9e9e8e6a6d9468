# Sourced by the install and package checks.
#   validate_metainfo FILE
# appstreamcli's verdict on the AppStream file, but for the one warning
# AppStream 1.0 (Debian 13) gives a program without a web site, which this
# one does not have: url-homepage-missing. Earlier versions do not know the
# tag, so it cannot be overridden on the command line for both.
validate_metainfo() {
  local out
  out=$(appstreamcli validate --no-net "$1" 2>&1) && return 0
  local serious
  serious=$(grep -E '^[EW]:' <<<"$out" | grep -v ':~: url-homepage-missing$')
  if [ -n "$serious" ] || ! grep -q 'url-homepage-missing' <<<"$out"; then
    echo "$out"
    return 1
  fi
}
