# Helpers to drive Ardour 7 (Debian's) in a private X server: Xvfb + openbox + a JACK dummy server.
# Usage: . tools/hostcheck/ardour.sh; host_up OUTDIR HOME; make_session DIR; ardour_start SESSION_DIR TAG;
#        ed_open inst|fx; ...; host_down   (editor_in_ardour.sh beside this file uses them all)
# Coordinates are for a 1920x1200 screen with Ardour's main window moved to (286,0), showing its mixer.
HOST_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
HOST_PIDS=()       # every process started here, ended by PID in host_down
ARDOUR_PID=""
CLOCK="160x24+945+52"   # Ardour's timecode clock on the screen

host_pkgs() {
  local need=() c p
  for c in Xvfb:xvfb openbox:openbox jackd:jackd2 xdotool:xdotool import:imagemagick xwininfo:x11-utils \
           ardour7-lua:ardour wmctrl:wmctrl tesseract:tesseract-ocr python3:python3; do
    command -v "${c%%:*}" >/dev/null || need+=("${c#*:}")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  apt-get install -y -qq "${need[@]}" >/dev/null 2>&1 && return 0
  apt-get update -qq >/dev/null 2>&1; apt-get install -y -qq "${need[@]}" >/dev/null 2>&1
}

# A display of our own: the first with no X lock from :97 on; the JACK server is named after it.
host_up() {
  HOST_OUT=$1; HOST_HOME=$2; mkdir -p "$HOST_OUT"
  local n=97; while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  export DISPLAY=":$n" JACK_DEFAULT_SERVER="cwbar$n"
  Xvfb "$DISPLAY" -screen 0 1920x1200x24 -nolisten tcp >"$HOST_OUT/xvfb.log" 2>&1 & HOST_PIDS+=($!)
  local i; for i in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.2; done
  openbox >"$HOST_OUT/openbox.log" 2>&1 & HOST_PIDS+=($!)
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$HOST_OUT/jack.log" 2>&1 & HOST_PIDS+=($!)
  sleep 2
  # Ardour's first-run wizard and memory-lock warning stay away.
  mkdir -p "$HOST_HOME/.config/ardour7"; touch "$HOST_HOME/.config/ardour7/.a7"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<instant>\n  <no-memory-warning/>\n</instant>\n' \
    > "$HOST_HOME/.config/ardour7/instant.xml"
  kill -0 "${HOST_PIDS[0]}" 2>/dev/null && kill -0 "${HOST_PIDS[2]}" 2>/dev/null
}

host_down() {
  ardour_stop
  local i; for ((i = ${#HOST_PIDS[@]} - 1; i >= 0; i--)); do kill "${HOST_PIDS[$i]}" 2>/dev/null; done
  for i in "${HOST_PIDS[@]}"; do wait "$i" 2>/dev/null; done
  HOST_PIDS=()
}

# The session template (made once with ardour7-lua), copied fresh for every start of Ardour.
make_session() {
  HOME="$HOST_HOME" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$HOST_HOME"/.vst3/*.vst3 \
    >"$HOST_OUT/scan.log" 2>&1
  CW_SESS_DIR="$1" HOME="$HOST_HOME" timeout 120 ardour7-lua "$HOST_DIR/session.lua" >"$HOST_OUT/session.log" 2>&1
  [ "$(grep -c '^PLUGIN' "$HOST_OUT/session.log")" -ge 2 ]
}

ardour_alive() { [ -n "$ARDOUR_PID" ] && kill -0 "$ARDOUR_PID" 2>/dev/null; }
ardour_crashed() { grep -a -m1 "X Window System error\|error was" "$ARDOUR_LOG" 2>/dev/null; }

# Start the real binary as Debian's wrapper does; pick JACK in the Audio/MIDI Setup dialog; show the mixer.
ardour_start() {
  local sess=$1 tag=$2 i
  ARDOUR_LOG="$HOST_OUT/ardour-$tag.log"
  (cd "$HOST_HOME" && HOME="$HOST_HOME" GTK_PATH=/etc/ardour7:/usr/lib/ardour7 LD_LIBRARY_PATH=/usr/lib/ardour7 \
    ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 ARDOUR_DLL_PATH=/usr/lib/ardour7 \
    UBUNTU_MENUPROXY="" exec /usr/lib/ardour7/ardour-7.3.0~ds0 -n -a "$sess"/cwbar.ardour >"$ARDOUR_LOG" 2>&1) &
  ARDOUR_PID=$!
  for i in $(seq 90); do sleep 1; xdotool search --name "Audio/MIDI Setup" >/dev/null 2>&1 && break; ardour_alive || return 1; done
  sleep 2; xdotool mousemove 968 478 click 1; sleep 1; xdotool mousemove 920 500 click 1; sleep 2   # backend: JACK
  xdotool mousemove 1247 780 click 1                                                                 # Start
  for i in $(seq 90); do sleep 1; main_win >/dev/null && break; ardour_alive || return 1; done
  sleep 4; xdotool windowmove "$(main_win)" 286 0; sleep 1
  xdotool mousemove 1613 91 click 1; sleep 2                                                         # Mix
  main_win >/dev/null
}

ardour_stop() {
  [ -n "$ARDOUR_PID" ] || return 0
  kill "$ARDOUR_PID" 2>/dev/null; local i
  for i in $(seq 20); do kill -0 "$ARDOUR_PID" 2>/dev/null || break; sleep 0.5; done
  kill -9 "$ARDOUR_PID" 2>/dev/null; { wait "$ARDOUR_PID"; } 2>/dev/null; ARDOUR_PID=""   # no job notice on stderr
}

main_win() { xdotool search --name ' - Ardour$' 2>/dev/null | head -n 1 | grep .; }
ed_title() { [ "$1" = inst ] && echo "^Synth: Chirpwell " || echo "^Audio 1: Chirpwell FX"; }
ed_win() { xdotool search --onlyvisible --name "$(ed_title "$1")" 2>/dev/null | head -n 1 | grep .; }

# Open a plug-in's editor by double-clicking it in its mixer strip; OX,OY = the editor's (920x640) origin.
ed_open() {
  local i w g
  [ "$1" = inst ] && xdotool mousemove 615 207 click --repeat 2 --delay 80 1 || xdotool mousemove 728 227 click --repeat 2 --delay 80 1
  for i in $(seq 30); do sleep 0.3; w=$(ed_win "$1") && break; done
  [ -n "$w" ] || return 1
  sleep 1.5; xdotool windowmove "$w" 156 330; sleep 1
  g=$(xwininfo -id "$w" -tree | awk '/920x640\+0\+0/ { print $NF; exit }')
  [ -n "$g" ] || return 1
  OX=$(echo "$g" | cut -d+ -f2); OY=$(echo "$g" | cut -d+ -f3)
}

# Input at the editor's layout coordinates.
click() { xdotool mousemove $((OX + $1)) $((OY + $2)) click 1; sleep "${3:-0.7}"; }
drag() {
  xdotool mousemove $((OX + $1)) $((OY + $2)); sleep 0.2; xdotool mousedown 1; local i
  for i in 1 2 3 4 5 6; do xdotool mousemove_relative -- 0 -8; sleep 0.05; done
  xdotool mouseup 1; sleep 0.6
}
click_main() { xdotool mousemove 1400 300 click 1; sleep 0.8; }          # an empty spot of Ardour's mixer
click_toolbar() { xdotool mousemove $((OX + 300)) $((OY - 17)) click 1; sleep 0.8; }  # plug-in window's own bar
stop_transport() { xdotool mousemove 467 63 click 1; sleep 0.6; }         # Ardour's Stop button

# The transport rolls when the clock changes within 0.8 s.
clock_sum() { import -window root -crop "$CLOCK" +repage png:- 2>/dev/null | md5sum | cut -c1-12; }
rolling() { local a b; a=$(clock_sum); sleep 0.8; b=$(clock_sum); [ "$a" != "$b" ]; }

# Captures of the screen where the editor is (what a user sees there), and a pixel distance.
grab() { import -window root -crop "920x640+$OX+$OY" +repage "$1" 2>/dev/null; }
grab_area() { import -window root -crop "$1" +repage "$2" 2>/dev/null; }
pixdiff() { compare -metric AE -fuzz 6% "$1" "$2" null: 2>&1 | awk '{ printf "%d", $1 }'; }
dmask() { compare -fuzz 6% "$1" "$2" -compose Src -highlight-color white -lowlight-color black "$3" >/dev/null 2>&1; true; }
# White pixels common to all masks given (convert arguments, so "(" m.png -negate ")" works).
count_and() { convert "$@" -evaluate-sequence min -format '%[fx:round(mean*w*h)]' info: 2>/dev/null; }
