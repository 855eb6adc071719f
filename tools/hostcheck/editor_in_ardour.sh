#!/usr/bin/env bash
# Tries both plug-ins' editors in a real host (Debian's Ardour 7.3 in a private
# Xvfb + openbox + JACK dummy server) the way a user would, and prints PASS or
# FAIL per case with what was seen:
#   keys       after clicks into the editor the space bar still reaches the
#              host's transport, except while typing into the preset name field;
#              the keypad's marker keys do with the plug-in's window in front
#              what they do with Ardour's
#   questions  the "Delete the preset?" question stays over the editor when the
#              host's windows are clicked, goes with the plug-in's window, and
#              answers to Escape, Return and its buttons
#   cycles     opening and closing the plug-in's window many times never takes
#              Ardour down (Ardour is started again after a death, to go on)
#
# Usage: tools/hostcheck/editor_in_ardour.sh <folder with Chirpwell.vst3 and ChirpwellFX.vst3>
#                                            [--cycles N] [--only keys|questions|cycles] [--out DIR]
#        (the two bundles may also be given one by one instead of the folder)
# Needs root for apt-get when the host's packages are missing. Exits 1 when any case failed.
set -uo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/ardour.sh"

usage() { sed -n '13,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

CYCLES=100; ONLY=""; OUT=""; ARGS=()
while [ $# -gt 0 ]; do
  case $1 in
    --cycles) CYCLES=${2:-}; shift 2 ;;
    --only) ONLY=${2:-}; shift 2 ;;
    --out) OUT=${2:-}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) ARGS+=("$1"); shift ;;
  esac
done
[[ $CYCLES =~ ^[0-9]+$ ]] || { echo "--cycles takes a number" >&2; exit 2; }
case $ONLY in "" | keys | questions | cycles) ;; *) usage >&2; exit 2 ;; esac

# The two bundles: a folder holding both, or both paths.
INST_BUNDLE=""; FX_BUNDLE=""
for a in "${ARGS[@]}"; do
  a=${a%/}
  if [ "${a##*/}" = Chirpwell.vst3 ]; then INST_BUNDLE=$a
  elif [ "${a##*/}" = ChirpwellFX.vst3 ]; then FX_BUNDLE=$a
  elif [ -d "$a" ]; then
    [ -d "$a/Chirpwell.vst3" ] && INST_BUNDLE=$a/Chirpwell.vst3
    [ -d "$a/ChirpwellFX.vst3" ] && FX_BUNDLE=$a/ChirpwellFX.vst3
  fi
done
if [ ! -f "$INST_BUNDLE/Contents/x86_64-linux/Chirpwell.so" ] || [ ! -f "$FX_BUNDLE/Contents/x86_64-linux/ChirpwellFX.so" ]; then
  echo "no Chirpwell.vst3 and ChirpwellFX.vst3 among: ${ARGS[*]:-(nothing given)}" >&2; usage >&2; exit 2
fi

[ -n "$OUT" ] || OUT=$(mktemp -d /tmp/hostcheck.XXXXXX)
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd)
SHOTS="$OUT/shots"; REPORT="$OUT/report.txt"; HOSTHOME="$OUT/home"; WORK="$OUT/host"
rm -rf "$SHOTS" "$HOSTHOME" "$WORK" "$REPORT"; mkdir -p "$SHOTS" "$HOSTHOME/.vst3" "$WORK"
cp -r "$INST_BUNDLE" "$FX_BUNDLE" "$HOSTHOME/.vst3/"

# --- the two editors, in their own layout units (920 x 640) ------------------
# Clicked spots: an empty spot of the header, the tab of the page shown, the
# first knob on that page, the preset name field and the "Delete" button.
declare -A AT=(
  [inst.HEADER]="470 30" [inst.TAB]="614 31" [inst.KNOB]="643 192" [inst.FIELD]="140 489" [inst.DELETE]="199 526"
  [fx.HEADER]="470 30" [fx.TAB]="732 31" [fx.KNOB]="315 196" [fx.FIELD]="123 559" [fx.DELETE]="174 596"
)
# The mascot's panel (x y w h), which animates by itself.
declare -A MASCOT=([inst]="280 64 290 492" [fx]="14 64 222 262")
declare -A WHO=([inst]=instrument [fx]=effect)
declare -A PRESET_DIR=([inst]="$HOSTHOME/.config/Chirpwell/Presets/Instrument" [fx]="$HOSTHOME/.config/Chirpwell/Presets/FX")
QUESTION="Delete the preset?"

# --- results -----------------------------------------------------------------
PASSED=0; FAILED=0; FAIL_LINES=()
result() { # PASS|FAIL plug-in check case seen
  local line; line=$(printf '%s  %-10s %-9s %s: %s' "$1" "${WHO[$2]}" "$3" "$4" "$5")
  echo "$line" | tee -a "$REPORT"
  if [ "$1" = PASS ]; then PASSED=$((PASSED + 1)); else FAILED=$((FAILED + 1)); FAIL_LINES+=("$line"); fi
}
note() { echo "      $*" | tee -a "$REPORT"; }

# --- the host ------------------------------------------------------------------
STARTS=0
start_ardour() { # a fresh copy of the session template each time
  STARTS=$((STARTS + 1))
  rm -rf "$WORK/s$STARTS"; cp -a "$WORK/template" "$WORK/s$STARTS"
  ardour_start "$WORK/s$STARTS" "s$STARTS" && return 0
  sleep 2; ardour_stop
  STARTS=$((STARTS + 1)); rm -rf "$WORK/s$STARTS"; cp -a "$WORK/template" "$WORK/s$STARTS"
  ardour_start "$WORK/s$STARTS" "s$STARTS"
}
restart_ardour() { ardour_stop; start_ardour || { echo "Ardour did not start again (log $ARDOUR_LOG)"; exit 1; }; }

# The editor's origin on the screen, for a window that is open already.
ed_origin() {
  local g; g=$(xwininfo -id "$1" -tree | awk '/920x640\+0\+0/ { print $NF; exit }')
  [ -n "$g" ] || return 1
  OX=$(echo "$g" | cut -d+ -f2); OY=$(echo "$g" | cut -d+ -f3)
}
# The plug-in's editor window (the 920 x 640 X window inside the plug-in's
# window), and whether it holds the input focus.
ed_xid() { local w; w=$(ed_win "$1") || return 1; xwininfo -id "$w" -tree | awk '/920x640\+0\+0/ { print $1; exit }'; }
ed_has_focus() {
  local id f; id=$(ed_xid "$1") && f=$(xdotool getwindowfocus -f 2>/dev/null) && [ -n "$id" ] && [ $((id)) -eq $((f)) ]
}
# Clicks on the editor's background (under a question: on the question's
# dimmed layer) until its own window holds the input focus and still holds it
# a moment later, up to 5 clicks; CLICKS says how many it took. Keys meant for
# the editor need this: Ardour may answer a click, or a window shown again, by
# taking the focus into its own window about a second later, and then the
# keys are Ardour's.
ed_take_focus() {
  CLICKS=0
  while :; do
    if ed_has_focus "$1"; then sleep 1.2; ed_has_focus "$1" && return 0; fi
    [ $CLICKS -lt 5 ] || return 1
    act "$1" click:HEADER; CLICKS=$((CLICKS + 1))
  done
}
# ed_open, patient with a busy machine: a window that comes late is taken, a
# double-click that got lost is done again (three tries; SLOW_OPENS counts the
# tries that were needed again).
SLOW_OPENS=0
ed_open_sure() {
  local t i w
  for t in 1 2 3; do
    ed_open "$1" && return 0
    ardour_alive || return 1
    for i in $(seq 10); do
      if w=$(ed_win "$1"); then
        xdotool windowmove "$w" 156 330; sleep 1
        ed_origin "$w" && return 0
      fi
      sleep 0.5
    done
    SLOW_OPENS=$((SLOW_OPENS + 1))
  done
  return 1
}
# The plug-in's window open, at its place and in front.
ed_front() {
  local w
  if w=$(ed_win "$1"); then
    wmctrl -i -a "$w"; sleep 0.4
    ed_origin "$w" || return 1
    if [ "$OX,$OY" != "157,384" ]; then xdotool windowmove "$w" 156 330; sleep 0.8; ed_origin "$w"; fi
  else
    ed_open_sure "$1" || return 1
    wmctrl -i -a "$(ed_win "$1")"; sleep 0.4
  fi
}
# Closes the plug-in's window as its close button does (a WM close request).
ed_close() {
  local w i; w=$(ed_win "$1") || return 0
  wmctrl -i -c "$w"
  for i in $(seq 25); do sleep 0.2; ed_win "$1" >/dev/null || return 0; done
  return 1
}

# --- the transport ---------------------------------------------------------------
# Rolling: the clock changes at each of two looks 0.5 s apart (a stopping
# transport's last update or the return to the start changes it only once).
transport_rolls() {
  local a b c; a=$(clock_sum); sleep 0.5; b=$(clock_sum); sleep 0.5; c=$(clock_sum)
  [ "$a" != "$b" ] && [ "$b" != "$c" ]
}
ensure_stopped() {
  local i; for i in 1 2 3; do transport_rolls || return 0; stop_transport; sleep 0.5; done
  transport_rolls && { echo "the transport does not stop"; return 1; }
  return 0
}

# --- input by names of spots --------------------------------------------------------
act() { # plug-in, then words: click:SPOT type:TEXT key:KEYS clear toolbar
  local p=$1 a; shift
  for a in "$@"; do
    case $a in
      click:*) click ${AT[$p.${a#click:}]} ;;
      type:*) xdotool type --delay 90 "${a#type:}"; sleep 0.4 ;;
      key:*) xdotool key "${a#key:}"; sleep 0.6 ;;
      clear) xdotool key ctrl+a BackSpace; sleep 0.4 ;;
      toolbar) click_toolbar ;;
    esac
  done
}

# --- presets on disk ------------------------------------------------------------------
preset_files() { ls -1 "${PRESET_DIR[$1]}" 2>/dev/null | grep '\.json$'; }
preset_name() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["name"])' "$1" 2>/dev/null; }
# "file -> name" of the files that are in the folder now but not in the list given.
new_presets() {
  local p=$1 before=$2 f out=""
  while read -r f; do
    [ -n "$f" ] || continue
    grep -qxF "$f" <<<"$before" && continue
    out+="${out:+, }'$f' named '$(preset_name "${PRESET_DIR[$p]}/$f")'"
  done < <(preset_files "$p")
  echo "${out:-none}"
}
# Saves a preset from the name field (click, type, Return): it becomes current.
save_preset() {
  act "$1" click:FIELD clear "type:$2" key:Return; sleep 0.8
  [ -f "${PRESET_DIR[$1]}/$2.json" ]
}

# =========================================================================================
# 1. Keys reach the host.
# One row per case: what the user does first | what the space bar must do then
# (roll: start the transport, and a second space stops it; stay: the transport
# stays) | what the user does after the spaces | the preset that this saves.
# A space typed into the name field must land there ("ab cd"); after Escape the
# spaces go to the host and not into the field ("abKeep1", not "ab  Keep1").
KEY_CASES=(
  "a click on the window's own toolbar (Ardour's: shows that the check can pass)|toolbar|roll||"
  "a click on the header background|click:HEADER|roll||"
  "a click on the page's tab|click:TAB|roll||"
  "a click on a knob|click:KNOB|roll||"
  "typing into the name field|click:FIELD clear type:ab|stay|type:cd key:Return|ab cd"
  "Escape in the name field|click:FIELD clear type:ab key:Escape|roll|click:FIELD type:Keep1 key:Return|abKeep1"
  "a click into the name field, then on a knob|click:FIELD clear type:ab click:KNOB|roll||"
)

key_case() {
  local p=$1 label first expect after want seen="" ok=1 before r
  IFS='|' read -r label first expect after want <<<"$2"
  ensure_stopped || { result FAIL "$p" keys "$label" "the transport could not be stopped first"; return; }
  ed_front "$p" || { result FAIL "$p" keys "$label" "the plug-in's window did not open"; return; }
  before=$(preset_files "$p")
  act "$p" $first
  xdotool key space; sleep 0.3
  if transport_rolls; then r=1; else r=0; fi
  if [ "$expect" = roll ]; then
    xdotool key space; sleep 0.7
    if [ $r = 1 ]; then
      if transport_rolls; then seen="space started the transport, space again did not stop it"; ok=0
      else seen="space started the transport, space again stopped it"; fi
    else
      seen="space did not start the transport (nor did a second space)"; ok=0
      transport_rolls && seen="space did not start the transport, a second one did"
    fi
  else
    if [ $r = 1 ]; then seen="space started the transport while typing"; ok=0; xdotool key space; sleep 0.7
    else seen="space did not start the transport"; fi
  fi
  if [ -n "$after" ]; then
    act "$p" $after; sleep 0.8
    local made; made=$(new_presets "$p" "$before")
    seen+="; saved: $made"
    [ "$made" = "'$want.json' named '$want'" ] || { ok=0; seen+=" (wanted '$want')"; }
  fi
  ensure_stopped >/dev/null
  ardour_alive || { ok=0; seen+="; Ardour died: $(x_error)"; restart_ardour; }
  result "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$p" keys "$label" "$seen"
}

# The keypad: numpad Enter adds a marker at the playhead, Ctrl+numpad + moves
# the playhead on by the nudge step (5 s). The same keys, then Ctrl+S, with
# Ardour's main window in front and with the plug-in's window in front after a
# click on its background, each on a fresh copy of the session: the markers
# saved must be the same, three of them.
MARKER_KEYS="KP_Enter ctrl+KP_Add KP_Enter ctrl+KP_Add ctrl+KP_Add KP_Enter"
session_now() { echo "$WORK/s$STARTS"; }
# The markers of a saved session: their positions in seconds, in order.
saved_markers() {
  grep -o '<Location [^>]*IsMark[^>]*>' "$1/cwbar.ardour" 2>/dev/null | sed -n 's/.* start="a\([0-9]*\)".*/\1/p' |
    sort -n | awk '{ printf "%s%.3f s", (NR > 1 ? ", " : ""), $1 / 282240000 }'
}
marker_keys_then_save() { # waits up to 15 s for the session file to be written
  local k i f; f="$(session_now)/cwbar.ardour"; local before; before=$(stat -c %y "$f")
  for k in $MARKER_KEYS; do xdotool key "$k"; sleep 0.6; done
  xdotool key ctrl+s
  for i in $(seq 60); do sleep 0.25; [ "$(stat -c %y "$f")" != "$before" ] && break; done
  sleep 1
}
HOST_MARKERS=""
host_marker_keys() { # with Ardour's own window in front
  restart_ardour; click_main
  marker_keys_then_save
  HOST_MARKERS=$(saved_markers "$(session_now)")
  note "with Ardour's main window in front, $MARKER_KEYS and Ctrl+S saved the markers: ${HOST_MARKERS:-none}"
}
marker_case() {
  local p=$1 label="the keypad's marker and nudge keys" seen ok=1 markers
  if [ "$(grep -o ', ' <<<"$HOST_MARKERS" | wc -l)" != 2 ]; then
    result FAIL "$p" keys "$label" "with Ardour's window in front the keys did not make three markers (${HOST_MARKERS:-none})"; return
  fi
  restart_ardour
  ed_front "$p" || { result FAIL "$p" keys "$label" "the plug-in's window did not open"; return; }
  act "$p" click:HEADER
  ed_take_focus "$p" || { result FAIL "$p" keys "$label" "the editor's window did not get the input focus ($((CLICKS + 1)) clicks)"; return; }
  marker_keys_then_save
  markers=$(saved_markers "$(session_now)")
  seen="with the editor's window holding the input focus (after $((CLICKS + 1)) clicks on its background) the markers saved are: ${markers:-none}"
  [ "$markers" = "$HOST_MARKERS" ] || { ok=0; seen+=" (with Ardour's: $HOST_MARKERS)"; }
  ardour_alive || { ok=0; seen+="; Ardour died: $(x_error)"; }
  result "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$p" keys "$label" "$seen"
}

check_keys() {
  local p c
  for p in inst fx; do
    for c in "${KEY_CASES[@]}"; do key_case "$p" "$c"; done
    ed_close "$p"
  done
  host_marker_keys
  for p in inst fx; do marker_case "$p"; done
  restart_ardour # the checks after these start from the session as made
}

# =========================================================================================
# 2. Questions stay over the editor.
# The question's pixels: where the editor's area changed when it opened, less
# what changes by itself (frames apart before it opened, and the mascot's
# panel). "Shown" is the share of those pixels that still look as when it
# opened: at least SHOWN_MIN % counts as shown, at most GONE_MAX % as gone.
SHOWN_MIN=80; GONE_MAX=20

q_open() { # plug-in, shot prefix: opens the question; QMASK, QPIX
  local p=$1 s=$2 x y w h i
  xdotool mousemove $((OX + ${AT[$p.DELETE]% *})) $((OY + ${AT[$p.DELETE]#* }))
  sleep 0.8
  for i in 1 2 3 4 5; do grab "$s-before$i.png"; sleep 0.35; done
  click ${AT[$p.DELETE]} 1.8
  grab "$s-1-open.png"; import -window root "$s-1-open-screen.png" 2>/dev/null
  read -r x y w h <<<"${MASCOT[$p]}"
  for i in 2 3 4 5; do dmask "$s-before1.png" "$s-before$i.png" "$s-anim$i.png"; done
  convert "$s-anim2.png" "$s-anim3.png" "$s-anim4.png" "$s-anim5.png" -evaluate-sequence max \
    -fill white -draw "rectangle $x,$y $((x + w - 1)),$((y + h - 1))" "$s-anim.png"
  dmask "$s-before1.png" "$s-1-open.png" "$s-changed.png"
  QMASK="$s-question-mask.png"
  convert "$s-changed.png" \( "$s-anim.png" -negate \) -evaluate-sequence min "$QMASK"
  rm -f "$s-anim"[2-5].png "$s-before"[2-5].png "$s-changed.png"
  QOPEN="$s-1-open.png"
  QPIX=$(convert "$QMASK" -format '%[fx:round(mean*w*h)]' info:)
  [ "${QPIX:-0}" -ge 3000 ]
}
q_shown() { # a shot of the editor's area -> percent of the question's pixels as when it opened
  # Closer than dmask's fuzz: a dark card must not pass for the dark panel behind it.
  compare -fuzz 3% "$QOPEN" "$1" -compose Src -highlight-color white -lowlight-color black "$1.diff.png" >/dev/null 2>&1
  local n; n=$(count_and "$QMASK" \( "$1.diff.png" -negate \)); rm -f "$1.diff.png"
  echo $((100 * ${n:-0} / QPIX))
}
# Windows on the screen titled like the question (an alert of its own).
q_windows() {
  local id
  for id in $(xdotool search --name "$QUESTION" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' && printf '0x%x ' "$id"
  done
}
# Clicks the question's button with that text, found on the screen by OCR
# (around the plug-in's window, at twice the size, then as it is): the word on
# one line with the question's other answer.
q_button() {
  local text=$1 other=$2 shot="$3" x0 y0 w h zoom pos
  import -window root "$shot" 2>/dev/null
  x0=$((OX > 300 ? OX - 300 : 0)); y0=$((OY > 200 ? OY - 200 : 0))
  w=$((x0 + 1520 > 1920 ? 1920 - x0 : 1520)); h=$((y0 + 940 > 1200 ? 1200 - y0 : 940))
  for zoom in 2 1; do
    convert "$shot" -crop "${w}x$h+$x0+$y0" +repage -resize "$((zoom * 100))%" "$WORK/ocr.png"
    pos=$(tesseract "$WORK/ocr.png" - tsv 2>/dev/null | awk -F'\t' -v t="$text" -v o="$other" -v z=$zoom '
      NR > 1 && $12 != "" { w = tolower($12); gsub(/[^a-z]/, "", w)
        if (w == tolower(t)) { n++; tx[n] = $7 + $9 / 2; ty[n] = $8 + $10 / 2 }
        if (w == tolower(o)) { m++; oy[m] = $8 + $10 / 2 } }
      END { for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
              if (ty[i] - oy[j] < 10 * z && oy[j] - ty[i] < 10 * z) { printf "%d %d", tx[i] / z, ty[i] / z; exit } }')
    [ -n "$pos" ] && break
  done
  [ -n "$pos" ] || return 1
  xdotool mousemove $((x0 + ${pos% *})) $((y0 + ${pos#* })) click 1; sleep 1.2
}
# Leaves no question open: Escape to the plug-in's window, else a new Ardour.
q_clear() {
  local p=$1
  ed_front "$p" && { ed_take_focus "$p"; xdotool key Escape; sleep 0.8; grab "$WORK/clear.png"; }
  if [ -n "$(q_windows)" ] || ! ed_win "$p" >/dev/null || [ "$(q_shown "$WORK/clear.png")" -gt "$GONE_MAX" ]; then
    note "(a question was left open: Ardour started again)"; restart_ardour
  fi
}

# One row per answer: label | the answer | the preset file then (kept, deleted).
ANSWER_CASES=(
  "Escape cancels|key:Escape|kept"
  "Return confirms|key:Return|deleted"
  "a click on Cancel|button:Cancel|kept"
  "a click on Delete|button:Delete|deleted"
)

# Makes a fresh user preset current and asks to delete it; 1 when that failed (reported).
q_start() {
  local p=$1 label=$2 s=$3 name=$4
  ed_front "$p" || { result FAIL "$p" questions "$label" "the plug-in's window did not open"; return 1; }
  save_preset "$p" "$name" || { result FAIL "$p" questions "$label" "the preset '$name' was not saved"; return 1; }
  q_open "$p" "$s" && return 0
  result FAIL "$p" questions "$label" "no question opened over the editor on 'Delete' ($QPIX pixels changed; $s-1-open-screen.png)"
  q_clear "$p"; return 1
}

q_stays_over() {
  local p=$1 label="stays over the editor" s="$SHOTS/$1-stays" ok=1 seen v1 v2 v3
  q_start "$p" "$label" "$s" QStay || return
  sleep 0.6; grab "$s-2-again.png"; v1=$(q_shown "$s-2-again.png")
  click_toolbar; grab "$s-3-toolbar-clicked.png"; v2=$(q_shown "$s-3-toolbar-clicked.png")
  click_main; grab "$s-4-main-clicked.png"; v3=$(q_shown "$s-4-main-clicked.png")
  import -window root "$s-4-main-clicked-screen.png" 2>/dev/null
  seen="shown $v1% when open, $v2% after a click on the window's toolbar, $v3% after a click on Ardour's main window"
  for v in "$v1" "$v2" "$v3"; do [ "$v" -ge $SHOWN_MIN ] || ok=0; done
  result "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$p" questions "$label" "$seen"
  q_clear "$p"
}

q_window_closed() {
  local p=$1 label="closing the window while asked" s="$SHOTS/$1-close" ok=1 seen v1 v2 v3 left file
  q_start "$p" "$label" "$s" QClose || return
  file="${PRESET_DIR[$p]}/QClose.json"
  if ! ed_close "$p"; then ok=0; seen="the window did not close"
  else
    sleep 1.2; grab "$s-2-window-closed.png"; import -window root "$s-2-window-closed-screen.png" 2>/dev/null
    v1=$(q_shown "$s-2-window-closed.png"); left=$(q_windows)
    seen="after closing: $v1% of the question on screen"
    [ "$v1" -le $GONE_MAX ] || ok=0
    if [ -n "$left" ]; then ok=0; seen+=", a window '$QUESTION' still shown ($left)"; fi
    if [ -f "$file" ]; then seen+=", preset kept"; else ok=0; seen+=", preset DELETED"; fi
    if ardour_alive && [ -z "$left" ]; then
      # Ardour only hides a closed plug-in window and shows the same editor
      # again: a question still asked there is still asked in it, and answers.
      if ed_front "$p"; then
        sleep 0.5; grab "$s-3-reopened.png"; v2=$(q_shown "$s-3-reopened.png")
        seen+="; reopened (the same editor): $v2% of the question shown"
        if [ "$v2" -ge $SHOWN_MIN ]; then
          click 10 630; ed_take_focus "$p" || { ok=0; seen+=", the editor's window did not get the input focus"; }
          xdotool key Escape; sleep 1.2; grab "$s-4-escaped.png"; v3=$(q_shown "$s-4-escaped.png")
          seen+=", $v3% after Escape"
          [ "$v3" -le $GONE_MAX ] || ok=0
          [ -f "$file" ] || { ok=0; seen+=", preset DELETED"; }
        fi
      else ok=0; seen+="; the window did not open again"; fi
    fi
  fi
  ardour_alive || { ok=0; seen+="; Ardour died: $(x_error)"; restart_ardour; }
  result "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$p" questions "$label" "$seen"
  [ $ok = 1 ] || q_clear "$p"
}

q_answer() {
  local p=$1 label answer want s ok=1 seen v n file
  IFS='|' read -r label answer want <<<"$2"; n=$3
  s="$SHOTS/$p-answer$n"; file="${PRESET_DIR[$p]}/QAnswer$n.json"
  q_start "$p" "$label" "$s" "QAnswer$n" || return
  case $answer in
    key:*)
      if ed_take_focus "$p"; then
        [ $CLICKS = 0 ] || seen="the editor's window got the input focus after $CLICKS clicks on the question's layer; "
        xdotool key "${answer#key:}"; sleep 1.2
      else ok=0; seen="the editor's window did not get the input focus ($CLICKS clicks); "; fi ;;
    button:Cancel) q_button Cancel Delete "$s-2-buttons-screen.png" || { ok=0; seen="no 'Cancel' button found on screen; "; } ;;
    button:Delete) q_button Delete Cancel "$s-2-buttons-screen.png" || { ok=0; seen="no 'Delete' button found on screen; "; } ;;
  esac
  grab "$s-3-answered.png"; import -window root "$s-3-answered-screen.png" 2>/dev/null
  v=$(q_shown "$s-3-answered.png")
  seen+="after the answer $v% of the question shown"
  [ "$v" -le $GONE_MAX ] || ok=0
  [ -z "$(q_windows)" ] || { ok=0; seen+=", a window '$QUESTION' still shown"; }
  if [ -f "$file" ]; then seen+=", preset kept"; else seen+=", preset deleted"; fi
  if [ "$want" = kept ] && [ ! -f "$file" ]; then ok=0; fi
  if [ "$want" = deleted ] && [ -f "$file" ]; then ok=0; fi
  ardour_alive || { ok=0; seen+="; Ardour died: $(x_error)"; restart_ardour; }
  result "$([ $ok = 1 ] && echo PASS || echo FAIL)" "$p" questions "$label" "$seen (wanted: $want)"
  [ $ok = 1 ] || q_clear "$p"
}

check_questions() {
  local p i
  for p in inst fx; do
    q_stays_over "$p"
    q_window_closed "$p"
    for i in "${!ANSWER_CASES[@]}"; do q_answer "$p" "${ANSWER_CASES[$i]}" "$i"; done
    ed_close "$p"
  done
}

# =========================================================================================
# 3. Closing the editor never takes the host down: the window opened and
# closed CYCLES times per plug-in. The cycles take turns through these rows:
# where the user clicks into the editor first (nothing, or a spot) | how the
# window is closed (its close button, or a WM close request as the window
# manager sends for Alt+F4 and the like). A click into the name field, which
# takes the keyboard focus, and then the close button is the likeliest to hit
# the host's death by an X error.
CYCLE_CASES=(
  "|button"
  "HEADER|request"
  "KNOB FIELD|button"
  "FIELD|request"
  "KNOB|button"
  "FIELD|button"
)

# The X error that ended Ardour, from its log.
x_error() {
  local e r
  e=$(grep -a -m1 "The error was" "$ARDOUR_LOG" 2>/dev/null | sed "s/.*The error was '\(.*\)'.*/\1/")
  r=$(grep -a -m1 "request_code" "$ARDOUR_LOG" 2>/dev/null | sed 's/.*request_code \([0-9]*\).*/\1/')
  case $r in 15) r="X_QueryTree" ;; 20) r="X_GetProperty" ;; "") ;; *) r="request $r" ;; esac
  if [ -n "$e" ]; then echo "$e${r:+ on $r}"; else echo "no X error in its log"; fi
}

# Closes the plug-in's window by a click on openbox's close button, at the
# top right of the window's title bar.
ed_close_button() {
  local i
  ed_win "$1" >/dev/null || return 0
  xdotool mousemove $((OX + 910)) $((OY - 44)) click 1
  for i in $(seq 25); do sleep 0.2; ed_win "$1" >/dev/null || return 0; done
  return 1
}

check_cycles() {
  local p i deaths failures seen at spots how spot
  for p in inst fx; do
    deaths=0; failures=0; at=""; SLOW_OPENS=0
    for ((i = 1; i <= CYCLES; i++)); do
      IFS='|' read -r spots how <<<"${CYCLE_CASES[$(((i - 1) % ${#CYCLE_CASES[@]}))]}"
      if ed_open_sure "$p"; then
        for spot in $spots; do click ${AT[$p.$spot]} 0.3; done
        if [ "$how" = button ]; then ed_close_button "$p"; else ed_close "$p"; fi || {
          failures=$((failures + 1)); import -window root "$SHOTS/$p-cycle$i-not-closed.png" 2>/dev/null
          note "${WHO[$p]} cycle $i: the window did not close ($SHOTS/$p-cycle$i-not-closed.png)"; ed_close "$p"; }
        sleep 0.5
      elif ardour_alive; then
        failures=$((failures + 1)); import -window root "$SHOTS/$p-cycle$i-not-opened.png" 2>/dev/null
        note "${WHO[$p]} cycle $i: the window did not open ($SHOTS/$p-cycle$i-not-opened.png)"; ed_close "$p"
      fi
      if ! ardour_alive; then
        deaths=$((deaths + 1)); at+="${at:+, }$i"
        note "${WHO[$p]} cycle $i (clicks: ${spots:-none}, closed by $how): Ardour died: $(x_error) - $(ardour_crashed) [log $ARDOUR_LOG]"
        ardour_stop; start_ardour || { result FAIL "$p" cycles "open and close the window" "Ardour did not start again"; exit 1; }
      elif [ $failures -ge 10 ]; then
        note "the window failed to open or close 10 times: stopping"; break
      fi
    done
    seen="$((i > CYCLES ? CYCLES : i)) cycles, Ardour died $deaths times${at:+ (cycles $at)}"
    [ $failures -eq 0 ] || seen+=", the window failed to open or close $failures times"
    [ $SLOW_OPENS -eq 0 ] || seen+=" ($SLOW_OPENS double-clicks done again for a window that did not come)"
    result "$([ $deaths = 0 ] && [ $failures = 0 ] && echo PASS || echo FAIL)" "$p" cycles "open and close the window" "$seen"
  done
}

# =========================================================================================
host_pkgs || { echo "could not install the host's packages" >&2; exit 2; }
# bash's own notice of Ardour's end by a signal, shortened (the death is reported with its X error).
exec 2> >(sed -u 's/^.*line [0-9]*: *\([0-9]*\) \(Segmentation fault\|Aborted\|Killed\).*ardour.*$/      (Ardour, pid \1, ended: \2)/' >&2)
trap host_down EXIT
trap 'exit 130' INT TERM
echo "bundles: $INST_BUNDLE $FX_BUNDLE; output: $OUT"
# The session is made once; ardour7-lua now and then hangs on a JACK server
# that is already in trouble, so a second try gets a new X server and JACK.
for try in 1 2; do
  host_up "$WORK" "$HOSTHOME" || { echo "the X server or JACK did not start (see $WORK)"; exit 2; }
  make_session "$WORK/template" && break
  echo "no session with both plug-ins (see $WORK/session.log)"; host_down
  [ $try = 2 ] && exit 2
  rm -rf "$WORK/template"; mv "$WORK/session.log" "$WORK/session-try1.log"; mv "$WORK/jack.log" "$WORK/jack-try1.log"
done
start_ardour || { echo "Ardour did not start (log $ARDOUR_LOG)"; exit 2; }

[ -z "$ONLY" ] || [ "$ONLY" = keys ] && { echo "== keys reach the host"; check_keys; }
[ -z "$ONLY" ] || [ "$ONLY" = questions ] && { echo "== questions stay over the editor"; check_questions; }
[ -z "$ONLY" ] || [ "$ONLY" = cycles ] && { echo "== closing the editor never takes Ardour down ($CYCLES cycles each)"; check_cycles; }

echo "== summary (screenshots in $SHOTS; Ardour started $STARTS times)"
for l in "${FAIL_LINES[@]}"; do echo "$l"; done
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ]
