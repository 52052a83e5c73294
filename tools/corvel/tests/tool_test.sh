#!/usr/bin/env bash
# The corvel tool on the bundled examples: exit statuses, the compile report, inspect of the
# image a compile wrote and of damaged copies, graph output that Graphviz accepts, estimate
# from a file and from standard input, usage errors.
#   tool_test.sh CORVEL EXAMPLES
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

# run NAME STATUS [ARGS...]: runs the tool in $work (stdin from $STDIN, default /dev/null),
# keeps its output in NAME.out and NAME.err and checks the exit status.
run() {
    local name=$1 want=$2
    shift 2
    (cd "$work" && "$corvel" "$@" >"$name.out" 2>"$name.err" <"${STDIN:-/dev/null}")
    local got=$?
    [ "$got" = "$want" ] || fail "$name: exit status $got, expected $want: $(head -c 400 "$work/$name.err")"
}
# has NAME out|err REGEX / lacks NAME out|err REGEX
has() { grep -qE -- "$3" "$work/$1.$2" || fail "$1: std$2 lacks /$3/"; }
lacks() { ! grep -qE -- "$3" "$work/$1.$2" || fail "$1: std$2 holds /$3/"; }
exists() { [ -s "$work/$1" ] || fail "missing or empty file $1"; }

# Flowchart images built by hand, for decoder checks that do not depend on the analysis.
# image FILE HEXBYTES_AFTER_CRC [keep]: writes the bytes behind a CRC field; with "keep" the
# CRC stays 0 instead of being computed.
image() {
    perl -e '
        my ($file, $hex, $keep) = @ARGV;
        my $body = pack("H*", "00000000" . $hex);
        my @t; for my $i (0..255) { my $c = $i; for (1..8) { $c = ($c & 1) ? (0xEDB88320 ^ ($c >> 1)) : ($c >> 1) } $t[$i] = $c }
        my $crc = 0xFFFFFFFF; $crc = $t[($crc ^ ord($_)) & 0xFF] ^ ($crc >> 8) for split //, $body;
        $crc ^= 0xFFFFFFFF;
        substr($body, 0, 4) = pack("V", $keep ? 0 : $crc);
        open(my $f, ">:raw", $file) or die; print $f $body; close $f;' "$work/$1" "$2" "${3:-}"
}
header() { # module count, version, first buffer count; other counts 0
    printf '%04x00%02x%04x%s' "$(( ($1 & 0xff) << 8 | $1 >> 8 ))" "$2" \
        "$(( ($3 & 0xff) << 8 | $3 >> 8 ))" "$(printf '0%.0s' $(seq 44))"
}

mkdir -p "$work/in" && cp "$examples"/*.json "$work/in/"
cat="in/catalogue.json"

# --- compile every example on its device ------------------------------------------------
# name product subtype topology  regex the report must hold
while read -r name product subtype topo must; do
    mkdir -p "$work/$name"
    run "$name" 0 compile -p "$product" -s "$subtype" -r "$cat" -C "$name" "in/$topo"
    for re in '^product '"$product"' subtype '"$subtype" '^  DSP 0 +[0-9]+ modules +\[' \
        '^  routes: +[0-9]+' "^  output: +$work/$name/${topo%.json}.analysed.json\$" \
        "^  image: +$work/$name/flowchart.db\$" "^  log: +$work/$name/dsplog.txt\$" \
        '^  0 errors' "$must"; do
        has "$name" out "$re"
    done
    has "$name" out '^resort module'
    lacks "$name" out $'\x1b\\['
    exists "$name/${topo%.json}.analysed.json"
    exists "$name/flowchart.db"
    exists "$name/dsplog.txt"
done <<'CASES'
two_dsp 14 0 two_dsp.json ^  DSP 1 +[1-9][0-9]* modules .*[0-9.]+% .*links: .*dummy_input1
three_dsp 23 0 three_dsp.json ^  DSP 2 +[1-9][0-9]* modules .*[0-9.]+%
larch_ext 23 1 three_dsp.json ^  DSP 2 +[1-9][0-9]* modules
echo_bridge 20 0 echo_canceller.json ^  DSP 1 +[1-9][0-9]* modules .*links: .*aecPreDummyInput
echo_reference 27 0 echo_reference.json ^  DSP 1 +[1-9][0-9]* modules
CASES
# The spill is on the load bar: DSP 0 holds most of the budget, the rest goes to DSP 1.
has two_dsp out '^  DSP 0 .*\[#{10,}'
# The echo reference chain sits behind the three DSPs.
has three_dsp out '^  echo ref 3 +[1-9]'
# Findings are warnings with their code on stderr.
has two_dsp err '^corvel: warning\[0\]: Detected a loop'

# The report counts what the image holds: its DSP rows add up to the image's module count.
listed=$(awk '/^  (DSP|echo ref) / { for (i = 1; i < NF; i++) if ($(i + 1) == "modules") n += $i } END { print n }' \
    "$work/two_dsp.out")
inimage=$(cd "$work" && "$corvel" inspect two_dsp/flowchart.db | sed -n 's/^modules *//p')
[ -n "$listed" ] && [ "$listed" = "$inimage" ] ||
    fail "report lists $listed modules, the image holds $inimage"

# A topology without modules writes no image; an older one in the directory is not claimed.
mkdir -p "$work/nomods"
cp "$work/two_dsp/flowchart.db" "$work/nomods/"
echo '{"contents": {"version": 2, "list_topo": [{"id": "blank", "list_module": null}]}}' \
    >"$work/blank.json"
# The library says so and does not replay the old image as this run's.
run nomods 1 compile -p 14 -r "$cat" -C nomods blank.json
has nomods err 'no flowchart written by this call, DSP replay skipped'
has nomods out '^  image: .*flowchart.db \(not written by this run\)$'
has nomods out '^  DSP 1 +0 modules'
cmp -s "$work/two_dsp/flowchart.db" "$work/nomods/flowchart.db" || fail "nomods: old image changed"

# --quiet hides progress only.
run quiet 0 compile --quiet -p 14 -r "$cat" -C two_dsp in/two_dsp.json
lacks quiet out 'resort module|dispatched to DSP'
has quiet out '^  DSP 1 '

# Relative paths are taken from the caller's directory, not from -C.
mkdir -p "$work/run" "$work/out"
run relative 0 compile -p 14 -r in/catalogue.json -o out/result.json -C run in/two_dsp.json
exists out/result.json
exists run/flowchart.db
has relative out "^  output: +$work/out/result.json\$"

# --- exit statuses of failures -----------------------------------------------------------
: >"$work/empty.json"
mkdir -p "$work/fresh" "$work/dir.json"
# name|status|stderr regex|arguments
while IFS='|' read -r name status re args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
    has "$name" err "$re"
done <<'CASES'
unknown_product|2|^corvel: error\[1\]: device type error|compile -p 15 -r in/catalogue.json -C fresh in/two_dsp.json
missing_topology|2|^corvel: error: in/nope.json: No such file or directory$|compile -p 14 -r in/catalogue.json -C fresh in/nope.json
missing_resource|2|^corvel: error: in/nope.json: No such file or directory$|compile -p 14 -r in/nope.json -C fresh in/two_dsp.json
directory_topology|2|^corvel: error: dir.json: is a directory$|compile -p 14 -r in/catalogue.json -C fresh dir.json
missing_workdir|2|^corvel: error: nowhere: no such directory$|compile -p 14 -r in/catalogue.json -C nowhere in/two_dsp.json
empty_resource|2|^corvel: error\[10\]: dsp resource file unfound|compile -p 14 -r empty.json -C fresh in/two_dsp.json
empty_topology|1|^corvel: error\[6\]: read file .*empty.json empty|compile -p 14 -r in/catalogue.json -C fresh empty.json
unwritable_output|1|^corvel: error\[5\]: open file .*nodir/x.json fail|compile -p 14 -r in/catalogue.json -o nodir/x.json -C fresh in/two_dsp.json
self_overwrite|64|overwrite the topology|compile -p 14 -r in/catalogue.json -o in/two_dsp.json -C fresh in/two_dsp.json
CASES
# A file the tool rejects never reaches the library, which would have written the log.
mkdir "$work/fresh2"
run untouched 2 compile -p 14 -r in/catalogue.json -C fresh2 in/nope.json
[ ! -e "$work/fresh2/dsplog.txt" ] || fail "the library ran although the topology is missing"

# --- usage errors and help ---------------------------------------------------------------
while read -r name status args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
done <<'CASES'
no_command 64
unknown_command 64 frobnicate
compile_no_product 64 compile -r in/catalogue.json in/two_dsp.json
compile_no_topology 64 compile -p 14 -r in/catalogue.json
compile_bad_product 64 compile -p fourteen -r in/catalogue.json in/two_dsp.json
compile_unknown_flag 64 compile -p 14 -r in/catalogue.json --frob in/two_dsp.json
estimate_no_resource 64 estimate in/modules.json
graph_bad_format 64 graph two_dsp/two_dsp.analysed.json -f gif
graph_no_input 64 graph
graph_unknown_product 64 graph two_dsp/two_dsp.analysed.json -p 15
help 0 --help
help_compile 0 compile --help
help_estimate 0 estimate --help
help_inspect 0 inspect --help
help_graph 0 graph --help
help_devices 0 devices --help
version 0 --version
CASES
has no_command err '^corvel: error: '
has help_compile out '\-C'
has version out '^corvel [0-9]+\.[0-9]+\.[0-9]+$'

# --- devices -----------------------------------------------------------------------------
run devices 0 devices
has devices out '^23 +0 +ITopo_Larch +3 '
has devices out '^19 +not 1 +ITopo_Spruce +0 '
has devices out '^27 +any +ITopo_Cobalt +2 +yes +0 +4/4$'

# The tool's copy of the device table agrees with the library's: every row is a product the
# library accepts, and its resource pass reports one load line per DSP of the row (the bridge
# device, 20, has no resource pass).
mkdir -p "$work/table"
# Each row as "product subtype engine DSPs", with a subtype the row serves.
while read -r product sub engine dsps; do
    run "table_${product}_$sub" 0 compile -p "$product" -s "$sub" -r "$cat" -C table in/echo_reference.json
    [ "$product" = 20 ] && continue
    lines=$(grep -c '^DSP [0-9]* resource ' "$work/table_${product}_$sub.out")
    [ "$lines" = "$dsps" ] ||
        fail "product $product subtype $sub ($engine): $lines load lines, the table says $dsps DSPs"
done < <(awk 'NR > 1 { if ($2 == "any") print $1, 0, $3, $4; else if ($2 == "not") print $1, $3 + 1, $4, $5; else print $1, $2, $3, $4 }' "$work/devices.out")
for product in 13 15 25 49 55; do
    run "refused_$product" 2 compile -p "$product" -r "$cat" -C table in/two_dsp.json
    has "refused_$product" err 'device type error'
done

# --- inspect -----------------------------------------------------------------------------
run inspect 0 inspect two_dsp/flowchart.db
has inspect out '^CRC +stored (0x[0-9a-f]{8}), computed \1 \(ok\)$'
has inspect out '^version +1$'
has inspect out '^ +1 +1 +0 +0 input '
[ ! -s "$work/inspect.err" ] || fail "inspect of a fresh image warned: $(cat "$work/inspect.err")"
count=$(sed -n 's/^modules *//p' "$work/inspect.out")
rows=$(grep -cE '^ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +(input|output|module) ' "$work/inspect.out")
[ "$count" = "$rows" ] || fail "inspect: header counts $count modules, $rows rows shown"
(cd "$work/two_dsp" && "$corvel" inspect >"$work/inspect_default.out" 2>&1) ||
    fail "inspect without a file name does not read flowchart.db"
run inspect_json 0 inspect --json two_dsp/flowchart.db
has inspect_json out '"ok":[[:space:]]*true'
has inspect_json out '"interface":[[:space:]]*"TDM"'

# Damaged copies of the real image.
size=$(stat -c %s "$work/two_dsp/flowchart.db")
cp "$work/two_dsp/flowchart.db" "$work/flipped.db"
printf '\xff' | dd of="$work/flipped.db" bs=1 seek=40 conv=notrunc status=none
head -c $((size - 5)) "$work/two_dsp/flowchart.db" >"$work/cut.db"
head -c 10 "$work/two_dsp/flowchart.db" >"$work/short.db"
# Hand-made images with a valid CRC: one physical-input module, R=0 T=2 K=1, buffers 5 and
# 6, channels TDM 1 and LP0 2; the same cut inside its record; a channel of kind 3.
rec='01000000 0100 0000 00 02 00 01 0500 0600 0100 0000 0200 0100'
image good.db "$(header 1 1 6)${rec// /}"
image cutcrc.db "$(header 1 1 6)$(echo "${rec// /}" | cut -c1-40)"
image kind3.db "$(header 1 1 6)010000000100000000020001050006000100030002000100"
image version2.db "$(header 1 2 6)${rec// /}"
image nocrc.db "$(header 1 1 6)${rec// /}" keep
# name|status|stream|regex|image
while IFS='|' read -r name status stream re file; do
    run "$name" "$status" inspect "$file"
    has "$name" "$stream" "$re"
done <<'CASES'
flipped|1|err|^corvel: error: flipped.db: CRC mismatch: stored 0x[0-9a-f]{8}, computed 0x[0-9a-f]{8}$|flipped.db
cut|1|err|truncated|cut.db
short|1|err|^corvel: error: short.db: image of 10 bytes is shorter than its 32-byte header$|short.db
missing_image|2|err|^corvel: error: none.db: No such file or directory$|none.db
good|0|out|^ +1 +1 +0 +0 input +- +5,6 +TDM 1, LP0 2$|good.db
good_header|0|out|^buffers +6 0 0 0 0 0 0 0 0 0 0 0$|good.db
cut_record|1|err|record 1 at offset 32 \(node id 1\) is truncated: it needs 24 bytes, 20 are left|cutcrc.db
kind3|1|err|node id 1 port 0: physical interface kind 3 is not TDM, LP0 or LP1|kind3.db
kind3_row|1|out|kind 3 1, LP0 2$|kind3.db
version2|0|err|^corvel: warning: version2.db: format version 2|version2.db
crc_zero|1|err|CRC mismatch: stored 0x00000000|nocrc.db
CASES
# Flipping a byte past the CRC field must never pass, wherever it lands.
for offset in 4 7 8 31 32 $((size - 1)); do
    cp "$work/two_dsp/flowchart.db" "$work/flip$offset.db"
    byte=$(od -An -tx1 -j "$offset" -N1 "$work/flip$offset.db" | tr -d ' ')
    printf "\\x$(printf '%02x' $((0x$byte ^ 0x01)))" |
        dd of="$work/flip$offset.db" bs=1 seek="$offset" conv=notrunc status=none
    run "flip$offset" 1 inspect "flip$offset.db"
    has "flip$offset" err 'CRC mismatch'
done

# --- graph -------------------------------------------------------------------------------
# Without Graphviz only the DOT checks run; the SVG checks need it.
if command -v dot >/dev/null; then graphviz=1; else graphviz=0; fi
accept() { [ "$graphviz" = 0 ] || dot -Tsvg "$@"; }
while read -r name product file; do
    run "graph_$name" 0 graph "$name/$file" -p "$product" -o "$name.dot"
    exists "$name.dot"
    accept "$work/$name.dot" -o "$work/$name.svg" 2>"$work/graph_$name.dot.err" ||
        fail "graph_$name: Graphviz rejects the DOT: $(head -c 300 "$work/graph_$name.dot.err")"
done <<'CASES'
two_dsp 14 two_dsp.analysed.json
three_dsp 23 three_dsp.analysed.json
echo_bridge 20 echo_canceller.analysed.json
echo_reference 27 echo_reference.analysed.json
CASES
while read -r name re; do
    grep -qE -- "$re" "$work/${name#graph_}.dot" || fail "$name: DOT lacks /$re/"
done <<'CASES'
graph_two_dsp label="DSP 1"
graph_two_dsp style=dashed
graph_two_dsp shape=cds
graph_two_dsp label="b[0-9]
graph_three_dsp label="echo reference processor 3"
graph_echo_bridge aecPreDummyInput
CASES
# Without a product the echo reference cluster is recognised by its reference source.
run graph_guess 0 graph three_dsp/three_dsp.analysed.json
has graph_guess out 'label="echo reference processor 3"'
has graph_guess out 'label="DSP 2"'
if [ "$graphviz" = 1 ]; then
    run graph_svg 0 graph two_dsp/two_dsp.analysed.json -f svg -o two.svg
    grep -q '<svg' "$work/two.svg" || fail "graph_svg: no SVG written"
    run graph_svg_stdout 0 graph in/two_dsp.json -f svg
    has graph_svg_stdout out '<svg'
fi
# A drawn (not analysed) topology with a connection to a module it lacks still draws.
sed 's/"m_id": "mic_peq"/"m_id": "ghost \\"quoted\\""/' "$work/in/two_dsp.json" >"$work/ghost.json"
run graph_ghost 0 graph ghost.json -o ghost.dot
accept "$work/ghost.dot" >/dev/null 2>&1 || fail "graph_ghost: Graphviz rejects the DOT"
grep -q 'missing' "$work/ghost.dot" || fail "graph_ghost: the missing module is not drawn"
echo 'not json' >"$work/junk.json"
(cd "$work" && PATH=/nonexistent "$corvel" graph two_dsp/two_dsp.analysed.json -f svg \
    >/dev/null 2>"$work/nodot.err")
[ $? = 69 ] || fail "graph without Graphviz: expected exit status 69"
grep -q "needs Graphviz's 'dot'" "$work/nodot.err" || fail "graph without Graphviz: no clear message"
while IFS='|' read -r name re file; do
    run "$name" 2 graph "$file"
    has "$name" err "$re"
done <<'CASES'
graph_missing|^corvel: error: none.json: No such file or directory$|none.json
graph_junk|^corvel: error: junk.json: not valid JSON$|junk.json
graph_catalogue|not a topology document|in/catalogue.json
CASES

# --- estimate ----------------------------------------------------------------------------
run estimate_file 0 estimate -r "$cat" in/modules.json
has estimate_file out '^[0-9]+\.[0-9]{2}$'
STDIN="$work/in/modules.json" run estimate_stdin 0 estimate -r "$cat"
STDIN="$work/in/modules.json" run estimate_dash 0 estimate -r "$cat" -
cmp -s "$work/estimate_file.out" "$work/estimate_stdin.out" || fail "estimate: stdin differs from file"
cmp -s "$work/estimate_file.out" "$work/estimate_dash.out" || fail "estimate: - differs from file"
awk '{ exit !($1 > 0) }' "$work/estimate_file.out" || fail "estimate: load of the example is 0"
mkdir -p "$work/est"
run estimate_dir 0 estimate -r "$cat" -C est in/modules.json
[ -e "$work/est/dsplog.txt" ] || fail "estimate -C: the log is not in the directory"
echo '{"DeviceType": 14, "ModuleList": null}' >"$work/nolist.json"
run estimate_empty 0 estimate -r "$cat" nolist.json
has estimate_empty out '^0\.00$'
while IFS='|' read -r name re args; do
    # shellcheck disable=SC2086
    run "$name" 2 estimate $args
    has "$name" err "$re"
done <<'CASES'
estimate_junk|^corvel: error: junk.json: not a device module list|-r in/catalogue.json junk.json
estimate_missing|^corvel: error: none.json: No such file or directory$|-r in/catalogue.json none.json
estimate_no_catalogue|^corvel: error: none.json: No such file or directory$|-r none.json in/modules.json
estimate_empty_catalogue|^corvel: error: empty.json: file is empty$|-r empty.json in/modules.json
CASES

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all tool checks passed"
