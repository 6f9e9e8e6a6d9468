# Sourced by the scripts that run the real program.
#   start_x_server FIRST_DISPLAY_NUMBER LOG_FILE
#     starts Xvfb on a free display number and exports DISPLAY; nothing else
#     runs on it, so no window manager hands a new window the focus.
#   start_x_session FIRST_DISPLAY_NUMBER LOG_FILE
#     the same, with openbox as the window manager.
# Both return non-zero when the X server does not come up.
start_x_server() {
  local display=:$(($1 + RANDOM % 300))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$2" 2>&1 &
  export DISPLAY=$display
  for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
  xprop -root >/dev/null 2>&1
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
