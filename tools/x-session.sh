# Sourced by the scripts that run the real program.
#   start_x_server FIRST_DISPLAY_NUMBER LOG_FILE
#     starts Xvfb on a free display number from FIRST_DISPLAY_NUMBER on and
#     exports DISPLAY; nothing else runs on it, so no window manager hands a
#     new window the focus.
#   start_x_session FIRST_DISPLAY_NUMBER LOG_FILE
#     the same, with openbox as the window manager.
# Both return non-zero, with the end of Xvfb's log on standard error, when
# the X server does not come up.
start_x_server() {
  local number pid
  # A number another server holds, or one a killed server left its lock or
  # socket behind for, makes Xvfb give up: another number is tried then.
  for _ in 1 2 3 4 5; do
    number=$(($1 + RANDOM % 300))
    if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
      continue
    fi
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$2" 2>&1 &
    pid=$!
    export DISPLAY=:$number
    for _ in $(seq 150); do
      timeout 5 xprop -root >/dev/null 2>&1 && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "Xvfb did not start: $(tail -n 5 "$2")" >&2
  return 1
}

start_x_session() {
  start_x_server "$@" || return 1
  openbox >/dev/null 2>&1 &
  sleep 0.5
}

# Clicks a point of the main window given in design coordinates (120 dpi),
# whatever the scale: its client area is 448 x 442 there.
#   click_design WINDOW X Y
click_design() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $(($2 * WIDTH / 448)) $(($3 * HEIGHT / 442)) click 1
  sleep 0.3
}
