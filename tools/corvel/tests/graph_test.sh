#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# corvel graph on analysed examples: cluster loads and over-budget marking, catalogue names,
# link channels, the echo-reference link, port positions, the legend, unanalysed topologies,
# the output formats, and that the caller's dsplog.txt is left alone.
#   graph_test.sh CORVEL EXAMPLES
set -u
corvel=$(realpath "$1")
examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
cd "$work" || exit 1
cat="$examples/catalogue.json"

# Analysed files: NAME PRODUCT SUBTYPE EXAMPLE
while read -r name product subtype example; do
    mkdir -p "$name"
    "$corvel" compile -q -p "$product" -s "$subtype" -r "$cat" -C "$name" \
        -o "$name/analysed.json" "$examples/$example" >/dev/null 2>&1
    [ -s "$name/analysed.json" ] || fail "$name: compile wrote no analysed file"
    "$corvel" graph "$name/analysed.json" -p "$product" -s "$subtype" -r "$cat" \
        -o "$name.dot" 2>"$name.err" || fail "$name: graph failed: $(head -c 300 "$name.err")"
    if command -v dot >/dev/null; then
        dot -Tsvg "$name.dot" -o /dev/null 2>"$name.dot.err" ||
            fail "$name: Graphviz rejects the DOT: $(head -c 300 "$name.dot.err")"
    fi
done <<'CASES'
two_dsp 14 0 two_dsp.json
over 50 0 two_dsp.json
hall 23 0 three_dsp.json
hall_lp 24 1 three_dsp.json
bridge 20 0 echo_canceller.json
pod 27 0 echo_reference.json
CASES

# has FILE REGEX / lacks FILE REGEX
has() { grep -qE -- "$2" "$1" || fail "$1 lacks /$2/"; }
lacks() { ! grep -qE -- "$2" "$1" || fail "$1 holds /$2/"; }

while IFS='|' read -r check file re; do
    "$check" "$file" "$re"
done <<'CASES'
has|two_dsp.dot|label="DSP 0\\nCPU 99\.5 % of budget  17 modules  69 buffers"
has|two_dsp.dot|label="DSP 1\\nCPU 34\.5 % of budget  13 modules  25 buffers"
lacks|two_dsp.dot|OVER BUDGET
has|over.dot|label="DSP 0  OVER BUDGET\\nCPU 133\.5 % of budget
has|over.dot|color=red; fontcolor=red; fillcolor=mistyrose
has|two_dsp.dot|mic_peq\\nparametric_eq \(41\)\\nnid 5  levels 16
has|two_dsp.dot|label="TDM 1-6 → TDM 1-6", taillabel="0-5", headlabel="0-5"
has|two_dsp.dot|taillabel="0-7", headlabel="0-7"
has|two_dsp.dot|^  legend \[shape=plaintext
has|hall.dot|label="echo reference processor 3\\nCPU [0-9.]+ %  4 modules  12 buffers"
has|hall.dot|aecDummyInput0\\nanalog_input \(1\)\\nnid 5  levels 1", shape=cds, .*fillcolor=plum
has|hall.dot|label="echo reference\\nTDM 3-4 → TDM 19-20", taillabel="0-1", headlabel="0-1", .*color=purple
has|hall_lp.dot|LP0 1-16 → LP1 1-16
has|bridge.dot|TDM 41-44 → TDM 1-4
lacks|bridge.dot|echo reference\\n
has|pod.dot|label="DSP 1\\nCPU [0-9.]+ % of budget
CASES

# The echo-reference edge joins the two ends of the same tag.
out=$(grep -E '^    n[0-9]+ \[label="aecDummyOutput0' hall.dot | sed -E 's/^    (n[0-9]+) .*/\1/')
in=$(grep -E '^    n[0-9]+ \[label="aecDummyInput0' hall.dot | sed -E 's/^    (n[0-9]+) .*/\1/')
grep -qE "^  $out -> $in \[label=\"echo reference" hall.dot ||
    fail "hall: no echo-reference edge from aecDummyOutput0 ($out) to aecDummyInput0 ($in)"

# Without a catalogue: type codes, no loads; a type the catalogue lacks says so.
"$corvel" graph two_dsp/analysed.json -p 14 -o plain.dot
has plain.dot 'mic_peq\\ntype 41\\nnid 5'
lacks plain.dot 'CPU '
grep -v '"module_type": 41,' "$cat" >partial.json
"$corvel" graph two_dsp/analysed.json -p 14 -r partial.json -o partial.dot
has partial.dot 'mic_peq\\ntype 41, not in the catalogue'
"$corvel" graph two_dsp/analysed.json -p 14 --no-legend -o bare.dot
lacks bare.dot 'legend'

# A topology that was never analysed: no clusters, a title that says so.
"$corvel" graph "$examples/two_dsp.json" -r "$cat" -o drawn.dot
lacks drawn.dot 'subgraph'
lacks drawn.dot 'DSP 0'
has drawn.dot 'label="conference_room \(not analysed: no processor assignment yet\)"'

# The estimate behind the loads writes dsplog.txt elsewhere, never over the caller's.
echo "keep me" >dsplog.txt
"$corvel" graph two_dsp/analysed.json -p 14 -r "$cat" -o /dev/null
[ "$(cat dsplog.txt)" = "keep me" ] || fail "graph -r changed the caller's dsplog.txt"

# A catalogue that is not one is refused.
echo '[1,2]' >notcat.json
"$corvel" graph two_dsp/analysed.json -r notcat.json -o x.dot 2>notcat.err
[ $? = 65 ] || fail "graph with a bad catalogue: expected exit status 65"
has notcat.err 'notcat.json: not a DSP resource catalogue'

# Formats, from -f or from the output's extension.
if command -v dot >/dev/null; then
    while read -r args file magic; do
        args=${args//:/ }
        # shellcheck disable=SC2086
        "$corvel" graph two_dsp/analysed.json -p 14 -r "$cat" $args 2>fmt.err ||
            fail "graph $args: $(head -c 300 fmt.err)"
        head -c 8 "$file" | grep -qa -- "$magic" || fail "graph $args: $file is not $magic"
    done <<'CASES'
-o:p.png p.png PNG
-f:png:-o:p.out p.out PNG
-o:p.pdf p.pdf %PDF
-o:p.svg p.svg <?xml
-f:dot:-o:p.svg p.svg digraph
CASES
else
    echo "SKIP: Graphviz's dot is not installed: formats not checked"
fi

[ "$failures" = 0 ] || exit 1
echo "graph checks passed"
