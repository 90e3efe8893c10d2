#!/usr/bin/env bash
# Start-up against the floor: the desktop app with N shortcuts beside a do-nothing WebKitGTK
# window that paints 1,000 plain cards (bench/floor_window.c), run alternately in one sitting on
# one private Xvfb. Both are timed the same way, from the spawn of the process to the first
# screen poll that shows the cards, by bench/screen_probe.c (pixels, not page marks). Prints each
# run, then one line of medians with the ratio app/floor and the load average.
#   bench/startup_floor.sh [--runs R] [--shortcuts N] [--limit MS] [--build DIR] [BINARY ...]
# DIR is the build folder holding bench/bench_floor_window and bench/bench_screen_probe (default
# build/); BINARY defaults to DIR/tavrin. With several (a build before and after a change, each
# beside its own tavrin-*.so), every run takes the floor and then each of them in turn, and each
# gets its line of medians. MS (default 5000) is how long a run waits for the cards: more on a
# machine so busy that a start takes seconds. Needs Xvfb (scripts/setup --tests installs it). A bench, not a test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7 n=1000 limit=5000 build=$root/build apps=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --shortcuts) n=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --build) build=$(realpath "$2"); shift 2 ;;
    *) apps+=("$1"); shift ;;
  esac
done
((${#apps[@]})) || apps=("$build/tavrin")
for i in "${!apps[@]}"; do
  apps[i]=$(realpath "${apps[i]}")
  [[ -x ${apps[i]} ]] || { echo "no executable at ${apps[i]}" >&2; exit 2; }
done
floor=$build/bench/bench_floor_window probe=$build/bench/bench_screen_probe
for f in "$floor" "$probe"; do
  [[ -x $f ]] || { echo "no $f: build the project first (cmake --build $build)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "no Xvfb: run scripts/setup --tests" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-floor.XXXXXX")
xpid=
cleanup() { [[ -z $xpid ]] || kill "$xpid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# The vault bench/ui_first_render.mjs writes: N shortcuts over 20 folders, three steps each.
colors=(blue green orange yellow red purple indigo pink violet)
icons=(play folder code terminal star clock mic image)
vault=$work/cfg/tavrin
for ((i = 0; i < n; i++)); do
  printf -v folder '%s/Folder %02d' "$vault" $((i % 20))
  ((i >= 20)) || mkdir -p "$folder"
  printf '%s\n' "id: sc-$i" "name: Shortcut number $i" "icon: ${icons[i % ${#icons[@]}]}" \
    "color: ${colors[i % ${#colors[@]}]}" "description: Generated shortcut $i for the benchmark" 'steps:' \
    '- type: text' '  title: Text' "  value: hello $i" \
    '- type: change-case' '  title: Case' '  value: ""' '  parameter: upper' \
    '- type: show-result' '  title: Show' '  value: "{input}"' >"$folder/shortcut-$i.tv"
done

# As a user's vault is, written before the start: the reading made while the window comes up
# takes only files that have not changed for 2 s.
sleep 2.1

# A display of its own: Xvfb picks a free one and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1200x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
display=:$(tr -d '\n' <"$work/display")

# One run: ms from spawn to the cards on screen (the probe waits until the screen has been still
# for 3 s, or the limit has passed); the process group is ended after.
cards_ms() {
  rm -rf "${work:?}/rt" "${work:?}/home"; mkdir -m 700 "$work/rt"; mkdir -p "$work/home"
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/cfg" XDG_RUNTIME_DIR="$work/rt" \
    DISPLAY="$display" WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 "$probe" "$limit" -- "$@" >"$work/out.txt"
  local pid
  pid=$(awk '/^pid/{print $2}' "$work/out.txt")
  kill -- -"$pid" 2>/dev/null || true
  while kill -0 -- -"$pid" 2>/dev/null; do sleep 0.05; done
  awk '/cards drawn at/{print $4; found=1} END {if (!found) print "none"}' "$work/out.txt"
}

# F holds the floor's figures; A[i] those of the i-th executable, as one list of words.
F=() A=()
for r in $(seq "$runs"); do
  f=$(cards_ms "$floor")
  line="run $r: floor ${f} ms"
  [[ $f == none ]] || F+=("$f")
  for i in "${!apps[@]}"; do
    a=$(cards_ms "${apps[i]}")
    line+=", app${i} ${a} ms"
    [[ $a == none ]] || A[i]+=" $a"
  done
  echo "$line (load $(cut -d' ' -f1 /proc/loadavg))"
done
med() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
((${#F[@]})) || { echo "no run drew the floor's cards" >&2; exit 1; }
fm=$(med "${F[@]}")
for i in "${!apps[@]}"; do
  [[ -n ${A[i]:-} ]] || { echo "app$i (${apps[i]}): no run drew its cards" >&2; continue; }
  # shellcheck disable=SC2086  # the figures are words
  am=$(med ${A[i]})
  echo "MEDIANS app$i=${apps[i]} shortcuts=$n runs=$runs floor_cards_ms=$fm app_cards_ms=$am ratio=$(awk -v a="$am" -v f="$fm" 'BEGIN{printf "%.2f", a/f}') load=$(cut -d' ' -f1-3 /proc/loadavg)"
done
