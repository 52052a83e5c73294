#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The corvel tool through the built binary, on the bundled examples and on small fixtures
# made here: the compile verdict and report, the checks made before the library runs, the
# library's findings as the tool shows them, exit statuses, usage errors and help, colour,
# standard input, the --json documents (read with python3), inspect, graph and estimate.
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

# --- compile every example on its device -------------------------------------------------
# name product subtype topology  regex the report must hold
while read -r name product subtype topo must; do
    mkdir -p "$work/$name"
    run "$name" 0 compile -p "$product" -s "$subtype" -r "$cat" -C "$name" "in/$topo"
    for re in '^product '"$product"' subtype '"$subtype"' \(ITopo[A-Za-z_]*, [0-9] DSPs?\): the design fits$' \
        '^  DSP 0 +[0-9]+ modules +\[[#.]{20}\] +[0-9.]+% \([0-9.]+ of 82\.0\)' \
        '^  routes: +[0-9]+' "^  output: +$work/$name/${topo%.json}.analysed.json\$" \
        "^  image: +$work/$name/flowchart.db\$" "^  log: +$work/$name/dsplog.txt\$" \
        '^  0 errors' "$must"; do
        has "$name" out "$re"
    done
    # Quiet by default: no progress lines, no escape sequences off a terminal, no bare codes.
    lacks "$name" out '^resort module'
    lacks "$name" out $'\x1b\\['
    lacks "$name" err $'\x1b\\['
    lacks "$name" err '\[[0-9]+\]'
    exists "$name/${topo%.json}.analysed.json"
    exists "$name/flowchart.db"
    exists "$name/dsplog.txt"
done <<'CASES'
two_dsp 14 0 two_dsp.json ^  DSP 1 +[1-9][0-9]* modules .*[0-9.]+% .*links: .*dummy_input1
three_dsp 23 0 three_dsp.json ^  DSP 2 +[1-9][0-9]* modules .*[0-9.]+%
larch_ext 23 1 three_dsp.json ^  DSP 2 +[1-9][0-9]* modules
echo_bridge 20 0 echo_canceller.json ^  DSP 1 +[1-9][0-9]* modules .*[1-9][0-9.]*% .*links: .*aecPreDummyInput
echo_reference 27 0 echo_reference.json ^  DSP 1 +[1-9][0-9]* modules
CASES
# The spill is on the load bar: DSP 0 holds most of the budget, the rest goes to DSP 1.
has two_dsp out '^  DSP 0 .*\[#{18,}'
# The echo reference chain sits behind the three DSPs, with its load and no budget.
has three_dsp out '^  echo ref 3 +[1-9].*load [0-9.]+, no budget'
# The library's findings: placed on the module they name, tagged, each loop once with the
# count of its reports; a module nothing reaches is a note.
has two_dsp err '^in/two_dsp\.json:[0-9]+:[0-9]+: warning: Detected a loop in module input bgm_mixer#3\. \(2 times\) \[loop\]$'
[ "$(grep -c 'bgm_mixer#3' "$work/two_dsp.err")" = 1 ] || fail "two_dsp: a loop is shown more than once"
has two_dsp err '^in/two_dsp\.json:[0-9]+:[0-9]+: note: module spare_gain was dropped: the analysis did not reach it \[unreached\]$'
has two_dsp out '^  0 errors, 2 warnings$'
# The echo reference module is folded into its canceller on purpose: not a dropped module.
lacks echo_reference err 'aec_ref'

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
run nomods 65 compile -p 14 -r "$cat" -C nomods blank.json
has nomods err 'no flowchart written by this call, DSP replay skipped'
lacks nomods out '^  image:'
has nomods out '^  DSP 1 +0 modules'
has nomods err 'warning: the design has no modules, so no flowchart image is written \[empty-design\]'
cmp -s "$work/two_dsp/flowchart.db" "$work/nomods/flowchart.db" || fail "nomods: old image changed"

# -q shows errors only; -v adds the library's progress lines.
run quiet 0 compile -q -p 14 -r "$cat" -C two_dsp in/two_dsp.json
[ ! -s "$work/quiet.out" ] && [ ! -s "$work/quiet.err" ] || fail "quiet: -q printed more than errors"
run verbose 0 compile -v -p 14 -r "$cat" -C two_dsp in/two_dsp.json
has verbose out '^resort module\.\.\.$'
has verbose out '^DSP 0 resource [0-9.]+\.$'
has verbose out '^  DSP 1 '
run verbose_quiet 64 compile -v -q -p 14 -r "$cat" -C two_dsp in/two_dsp.json

# Relative paths are taken from the caller's directory, not from -C.
mkdir -p "$work/run" "$work/out"
run relative 0 compile -p 14 -r in/catalogue.json -o out/result.json -C run in/two_dsp.json
exists out/result.json
exists run/flowchart.db
has relative out "^  output: +$work/out/result.json\$"

# --- the verdict -------------------------------------------------------------------------
# Every cost eight times the catalogue's: DSP 1 takes far more than its budget.
python3 - "$work/in/catalogue.json" "$work/heavy.json" <<'PY'
import json, sys
c = json.load(open(sys.argv[1]))
for m in c["modules"]:
    m["cpu_ulitity"] = m["cpu_ulitity"] * 8
json.dump(c, open(sys.argv[2], "w"), indent=1)
PY
# A chain of 70 NHS modules on a one-DSP device: light, but more than 64 of them.
python3 - "$work/nhs.json" "$work/nhs_cat.json" <<'PY'
import json, sys
n = 70
mods = [{"id": "in", "type": 1, "tx_num": 1, "list_port_tx": [{"id": 0, "list_next_port": [{"id": 0, "m_id": "nhs0"}]}]}]
for i in range(n):
    nxt = "nhs%d" % (i + 1) if i + 1 < n else "out"
    mods.append({"id": "nhs%d" % i, "type": 99, "tag_id": 1, "rx_num": 1, "tx_num": 1,
                 "list_port_rx": [{"id": 0}],
                 "list_port_tx": [{"id": 0, "list_next_port": [{"id": 0, "m_id": nxt}]}]})
mods.append({"id": "out", "type": 16, "rx_num": 1, "list_port_rx": [{"id": 0}]})
json.dump({"contents": {"version": 2, "list_topo": [{"id": "nhs", "list_module": mods}]}},
          open(sys.argv[1], "w"), indent=1)
json.dump({"modules": [{"module_name": "nhs", "module_type": 99, "cpu_ulitity": 0.1},
                       {"module_name": "in", "module_type": 1, "cpu_ulitity": 0.1},
                       {"module_name": "out", "module_type": 16, "cpu_ulitity": 0.1}]},
          open(sys.argv[2], "w"))
PY
mkdir -p "$work/verdict"
run heavy 1 compile -p 14 -r heavy.json -C verdict in/two_dsp.json
has heavy out '^product 14 subtype 0 \(ITopo, 2 DSPs\): the design does not fit$'
has heavy err '^in/two_dsp\.json: error: design does not fit product 14: DSP 1 needs [0-9]+\.[0-9] of 82\.0 \([0-9]+%\) \[over-budget\]$'
has heavy err '^in/two_dsp\.json:[0-9]+:[0-9]+: note: DSP 1 holds mic_geq \(type 50, graphic_eq\), cost [0-9.]+ \[over-budget\]$'
[ "$(grep -c 'note: DSP 1 holds' "$work/heavy.err")" = 5 ] || fail "heavy: not the five heaviest modules"
# An over-budget bar cannot be taken for a full one.
has heavy out '^  DSP 1 .*\[!{20}\] +[0-9.]+% \([0-9.]+ of 82\.0\) over budget'
lacks heavy out '^  DSP 0 .*!'
run heavy_quiet 1 compile -q -p 14 -r heavy.json -C verdict in/two_dsp.json
has heavy_quiet err 'error: design does not fit product 14'
lacks heavy_quiet err 'warning|note'
run nhs 1 compile -p 50 -r nhs_cat.json -C verdict nhs.json
has nhs err '^nhs\.json: error: design does not fit product 50: DSP 0 holds 70 NHS modules, at most 64 fit \[nhs-limit\]$'
has nhs out '^  DSP 0 +72 modules'
# A device without DSPs: its modules are on no processor and have no budget.
run no_dsp 0 compile -p 19 -s 0 -r "$cat" -C verdict in/two_dsp.json
has no_dsp out '^product 19 subtype 0 \(ITopo_Spruce, 0 DSPs\): the design fits$'
has no_dsp out '^  no DSP +26 modules .*no budget'
# Another product: on one DSP the two-DSP example is over budget.
run one_dsp 1 compile -p 50 -r "$cat" -C verdict in/two_dsp.json
has one_dsp err 'DSP 0 needs 109\.[0-9] of 82\.0'

# --- checks before the library runs ------------------------------------------------------
python3 - "$work" <<'PY'
import sys
w = sys.argv[1]
s = open(w + "/in/two_dsp.json").read()
edit = lambda old, new: s.replace(old, new, 1)
open(w + "/ghost.json", "w").write(edit('"m_id": "mic_peq"', '"m_id": "ghost"'))
open(w + "/pos.json", "w").write(edit('{"id": 1, "m_id": "mic_peq"}', '{"id": 99, "m_id": "mic_peq"}'))
# A second module with the id of the first; keys as the library reads them: any case.
open(w + "/dup.json", "w").write(edit('"list_module": [', '"list_module": [{"ID": "mic_in", "type": 16, "list_port_rx": [{"id": 0}]},'))
# Keys as the library reads them: any case, and the first of equal keys.
open(w + "/twice.json", "w").write(edit('{"id": 0, "m_id": "mic_peq"}', '{"ID": 0, "M_ID": "mic_peq", "m_id": "ghost"}'))
open(w + "/bad.json", "w").write('{"contents": {"list_topo": [\n  {"list_module": [ {"id": "a",, }]}]}}')
PY
: >"$work/empty.json"
echo '{}' >"$work/object.json"
mkdir -p "$work/checks"
# name|status|stderr regex|arguments
while IFS='|' read -r name status re args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
    has "$name" err "$re"
done <<'CASES'
ghost|65|^ghost\.json:13:44: error: mic_in\.out0 -> ghost\.in0: the design has no module ghost \[missing-module\]$|compile -p 14 -r in/catalogue.json -C checks ghost.json
position|65|^pos\.json:14:44: error: mic_in\.out1 -> mic_peq\.in99: mic_peq has 8 inputs \[overflow\]$|compile -p 14 -r in/catalogue.json -C checks pos.json
duplicate|65|^dup\.json:10:11: error: module id 'mic_in' is used twice \[duplicate-id\]$|compile -p 14 -r in/catalogue.json -C checks dup.json
duplicate_first|65|^dup\.json:9:25: note: 'mic_in' is first used here \[duplicate-id\]$|compile -p 14 -r in/catalogue.json -C checks dup.json
broken_json|65|^bad\.json:2:32: error: not valid JSON: expected a key in double quotes, found ',' \[json\]$|compile -p 14 -r in/catalogue.json -C checks bad.json
empty_topology|65|^empty\.json: error: the file is empty \[empty\]$|compile -p 14 -r in/catalogue.json -C checks empty.json
catalogue_topology|65|^in/two_dsp\.json:1:1: error: not a DSP resource catalogue: no "modules" list \(this is a topology\) \[shape\]$|compile -p 14 -r in/two_dsp.json -C checks in/two_dsp.json
catalogue_object|65|^object\.json:1:1: error: not a DSP resource catalogue: no "modules" list \(the document is an empty object\) \[shape\]$|compile -p 14 -r object.json -C checks in/two_dsp.json
topology_catalogue|65|^in/catalogue\.json:1:1: error: not a topology: no "contents" object \(this is a DSP resource catalogue\) \[shape\]$|compile -p 14 -r in/catalogue.json -C checks in/catalogue.json
empty_catalogue|65|^empty\.json: error: the file is empty \[empty\]$|compile -p 14 -r empty.json -C checks in/two_dsp.json
CASES
grep -q "M_ID" "$work/twice.json" || fail "twice.json: the fixture was not made"
run keys_as_read 0 compile -p 14 -r in/catalogue.json -C checks twice.json
lacks keys_as_read err 'error'
# What the checks named is not repeated in the library's words; what follows from a broken
# input is a note, and the flood of unknown types is one note.
lacks position err 'module:mic_peq id:99 overflow'
lacks position err '^corvel: error'
has broken_json err '^bad\.json: note: then the library reported: no topology in .*bad\.analysed\.json\. \[file\]$'
lacks broken_json err 'error:.*analysed\.json'
[ "$(grep -c 'not int the' "$work/catalogue_topology.err")" = 1 ] ||
    fail "catalogue_topology: the unknown types are not one note"
has catalogue_topology err 'note: so the library found the type of none of the [0-9]+ modules'
has empty_topology err '^empty\.json: note: then the library reported: read file .*empty\.json empty\. \[file\]$'
# The library still ran for each of them, as it would for the host.
for name in ghost position duplicate broken_json catalogue_topology; do
    has "$name" out '^product 14 subtype 0 .*: the design could not be compiled$'
done
exists checks/dsplog.txt

# --- inputs that cannot be read, outputs that cannot be written --------------------------
mkdir -p "$work/fresh" "$work/dir.json"
while IFS='|' read -r name status re args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
    has "$name" err "$re"
done <<'CASES'
missing_topology|66|^corvel: error: in/nope.json: No such file or directory$|compile -p 14 -r in/catalogue.json -C fresh in/nope.json
missing_resource|66|^corvel: error: in/nope.json: No such file or directory$|compile -p 14 -r in/nope.json -C fresh in/two_dsp.json
directory_topology|66|^corvel: error: dir.json: Is a directory$|compile -p 14 -r in/catalogue.json -C fresh dir.json
missing_workdir|73|^corvel: error: nowhere: No such file or directory$|compile -p 14 -r in/catalogue.json -C nowhere in/two_dsp.json
output_in_file|73|^corvel: error: .*/in/two_dsp.json/x.json: cannot be written: Not a directory$|compile -p 14 -r in/catalogue.json -o in/two_dsp.json/x.json -C fresh in/two_dsp.json
output_missing_dir|73|^corvel: error: .*/nodir/x.json: cannot be written: No such file or directory$|compile -p 14 -r in/catalogue.json -o nodir/x.json -C fresh in/two_dsp.json
self_overwrite|64|overwrite the topology|compile -p 14 -r in/catalogue.json -o in/two_dsp.json -C fresh in/two_dsp.json
unknown_product|64|^corvel: error: product 15 subtype 0 is not in the device table \(see 'corvel devices'\)$|compile -p 15 -r in/catalogue.json -C fresh in/two_dsp.json
both_stdin|64|standard input can be read only once|compile -p 14 -r - -C fresh -
CASES
# sysfs takes no new files, from root either (a container mounts it read-only).
run read_only_mount 73 compile -p 14 -r in/catalogue.json -o out/x.json -C /sys in/two_dsp.json
has read_only_mount err '^corvel: error: /sys/dsplog\.txt: cannot be written: (Permission denied|Read-only file system)$'
# Permission bits stop everyone but root.
if [ "$(id -u)" != 0 ]; then
    mkdir -p "$work/locked" && chmod 555 "$work/locked"
    run locked 73 compile -p 14 -r in/catalogue.json -C locked in/two_dsp.json
    has locked err 'locked/dsplog.txt: cannot be written: Permission denied$'
    chmod 755 "$work/locked"
fi
# What stops the tool stops it before the library runs, which would write the log.
[ ! -e "$work/fresh/dsplog.txt" ] || fail "the library ran although an input or output was unusable"
[ ! -e "$work/in/two_dsp.json/x.json" ] && [ ! -e "$work/nodir" ] || fail "an output path was created"

# --- usage errors and help ---------------------------------------------------------------
while read -r name status args; do
    # shellcheck disable=SC2086
    run "$name" "$status" $args
done <<'CASES'
no_command 64
unknown_command 64 frobnicate
prefix_command 64 comp
typo_command 64 compiel
unknown_global 64 --bogus
help_unknown 64 help frobnicate
compile_no_product 64 compile -r in/catalogue.json in/two_dsp.json
compile_no_topology 64 compile -p 14 -r in/catalogue.json
compile_bad_product 64 compile -p fourteen -r in/catalogue.json in/two_dsp.json
compile_unknown_product 64 compile -p 99 -r in/catalogue.json in/two_dsp.json
compile_unknown_flag 64 compile -p 14 -r in/catalogue.json --frob in/two_dsp.json
compile_typo_flag 64 compile -p 14 -r in/catalogue.json --quite in/two_dsp.json
compile_bad_colour 64 compile --color=sometimes -p 14 -r in/catalogue.json in/two_dsp.json
estimate_no_resource 64 estimate in/modules.json
graph_bad_format 64 graph two_dsp/two_dsp.analysed.json -f gif
graph_no_input 64 graph
graph_unknown_product 64 graph two_dsp/two_dsp.analysed.json -p 99
help 0 --help
help_word 0 help
help_compile 0 compile --help
help_estimate 0 estimate --help
help_inspect 0 inspect --help
help_graph 0 graph --help
help_devices 0 devices --help
help_cmd_compile 0 help compile
help_cmd_graph 0 help graph
version 0 --version
CASES
while read -r name re; do
    has "$name" err "$re"
done <<'CASES'
no_command ^corvel: error: a command is required
unknown_command ^corvel: error: unknown command 'frobnicate'$
prefix_command ^Did you mean 'corvel compile'\?$
typo_command ^Did you mean 'corvel compile'\?$
unknown_global ^corvel: error: unknown option '--bogus'$
help_unknown ^corvel: error: unknown command 'frobnicate'$
compile_unknown_flag ^corvel: error: unknown option '--frob' for 'corvel compile'$
compile_typo_flag ^Did you mean '--quiet'\?$
compile_typo_flag ^Run 'corvel compile --help' for usage\.$
compile_unknown_product is not in the device table
graph_unknown_product is not in the device table
CASES
lacks unknown_command err 'subcommand is required'
cmp -s "$work/help_compile.out" "$work/help_cmd_compile.out" || fail "'help compile' differs from 'compile --help'"
cmp -s "$work/help_graph.out" "$work/help_cmd_graph.out" || fail "'help graph' differs from 'graph --help'"
cmp -s "$work/help.out" "$work/help_word.out" || fail "'help' differs from '--help'"
for name in help help_compile help_estimate help_inspect help_graph help_devices; do
    for re in '^Exit status:$' '^  0   success$' '^  1   the design does not fit' '^  64  usage error$' \
        '^  65  bad data' '^  66  an input cannot be read$' '^  69  a program the command needs is missing$' \
        '^  73  an output cannot be created$'; do
        has "$name" out "$re"
    done
done
has help_compile out '\-v,--verbose'
has help_compile out '\-\-json'
# The tool, the library it loaded (its version, build date and file) and cJSON.
has version out '^corvel [0-9]+\.[0-9]+\.[0-9]+$'
has version out '^library [0-9]+\.[0-9]+\.[0-9]+, built [A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \(/.*libcorvel\.so\.[0-9.]+\)$'
has version out '^cJSON [0-9]+\.[0-9]+\.[0-9]+ \(built with [0-9]+\.[0-9]+\.[0-9]+\)$'
[ ! -e "$work/dsplog.txt" ] || fail "--version wrote a log in the caller's directory"

# --- colour ------------------------------------------------------------------------------
# On a terminal (through script), never off one unless asked, never with NO_COLOR or never.
if command -v script >/dev/null; then
    tty() { (cd "$work" && env "$@" script -qec "$corvel compile -p 14 -r heavy.json -C verdict in/two_dsp.json" /dev/null) >"$work/tty.out" 2>&1; }
    tty TERM=xterm
    grep -q $'\x1b\\[1;31m!!!!' "$work/tty.out" || fail "colour: an over-budget bar on a terminal is not red"
    grep -q $'\x1b\\[1;35mwarning:' "$work/tty.out" || fail "colour: no coloured warning on a terminal"
    tty TERM=xterm NO_COLOR=1
    ! grep -q $'\x1b\\[' "$work/tty.out" || fail "colour: NO_COLOR is not honoured"
    (cd "$work" && TERM=xterm script -qec "$corvel --color=never compile -p 14 -r heavy.json -C verdict in/two_dsp.json" /dev/null) >"$work/tty.out" 2>&1
    ! grep -q $'\x1b\\[' "$work/tty.out" || fail "colour: --color=never is not honoured"
fi
run colour_always 1 compile -p 14 -r heavy.json -C verdict in/two_dsp.json --color always
has colour_always out $'\x1b\\[1;31m!{20}'
has colour_always err $'\x1b\\[1;31merror:'

# --- standard input ----------------------------------------------------------------------
mkdir -p "$work/from_stdin"
STDIN="$work/in/two_dsp.json" run stdin_topology 0 compile -p 14 -r "$cat" -C from_stdin -o from_stdin/t.json -
cmp -s "$work/from_stdin/t.json" "$work/two_dsp/two_dsp.analysed.json" ||
    fail "stdin: the analysed topology differs from the one made from the file"
has stdin_topology err '^<stdin>:[0-9]+:[0-9]+: warning: Detected a loop'
STDIN="$work/in/catalogue.json" run stdin_catalogue 0 compile -p 14 -r - -C from_stdin -o from_stdin/c.json in/two_dsp.json
cmp -s "$work/from_stdin/c.json" "$work/two_dsp/two_dsp.analysed.json" ||
    fail "stdin: the catalogue from standard input gives another result"
[ -z "$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'corvel-stdin-*' -newer "$work/in/catalogue.json" 2>/dev/null)" ] ||
    fail "stdin: the private copy of standard input was left behind"
STDIN="$work/two_dsp/flowchart.db" run stdin_inspect 0 inspect -
has stdin_inspect out '^<stdin>: [0-9]+ bytes$'

# --- JSON documents ----------------------------------------------------------------------
# One document on standard output, nothing on standard error, whatever the result.
json() { # NAME STATUS PYTHON-CHECK ARGS...: runs with --json and checks the document
    local name=$1 status=$2 check=$3
    shift 3
    run "$name" "$status" "$@"
    [ ! -s "$work/$name.err" ] || fail "$name: --json wrote to stderr: $(head -c 300 "$work/$name.err")"
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
ok = eval(sys.argv[2])
sys.exit(0 if ok else 1)' "$work/$name.out" "$check" || fail "$name: the document fails: $check"
}
json json_fits 0 'd["command"] == "compile" and d["verdict"] == "fits" and d["exit_status"] == 0 and d["device"] == {"engine": "ITopo", "dsps": 2} and d["budget"] == {"load": 82, "nhs_modules": 64} and [p["index"] for p in d["processors"]] == [0, 1] and abs(d["processors"][0]["load"] - 81.35) < 0.01 and d["processors"][0]["load_from"] == "library" and "dummy_input1" in d["processors"][1]["links"] and "mic_in" in d["processors"][0]["modules"] and d["routes"] > 0 and all(f["written"] for f in d["files"].values()) and any(x["tag"] == "loop" and x["count"] == 2 and x["line"] > 0 and x["source"] == "library" and x["code"] == 0 for x in d["diagnostics"]) and any(l["text"] == "resort module..." for l in d["library_lines"])' \
    compile --json -p 14 -r "$cat" -C two_dsp in/two_dsp.json
json json_bridge 0 'd["processors"][0]["load_from"] == "tool" and d["processors"][0]["load"] > 0' \
    compile --json -p 20 -r "$cat" -C echo_bridge in/echo_canceller.json
json json_echo_ref 0 '[p["kind"] for p in d["processors"]] == ["dsp", "dsp", "dsp", "echo-reference"] and d["processors"][3]["budget"] is None' \
    compile --json -p 23 -r "$cat" -C three_dsp in/three_dsp.json
json json_heavy 1 'd["verdict"] == "does-not-fit" and d["exit_status"] == 1 and d["processors"][1]["over_budget"] and any(x["tag"] == "over-budget" and x["severity"] == "error" for x in d["diagnostics"])' \
    compile --json -p 14 -r heavy.json -C verdict in/two_dsp.json
json json_broken 65 'd["verdict"] == "failed" and d["diagnostics"][0]["tag"] == "json" and (d["diagnostics"][0]["line"], d["diagnostics"][0]["column"]) == (2, 32) and d["diagnostics"][0]["file"] == "bad.json"' \
    compile --json -p 14 -r "$cat" -C checks bad.json
json json_unreadable 66 'd["verdict"] == "failed" and d["diagnostics"] == [{"severity": "error", "tag": "unreadable", "message": "No such file or directory", "file": "in/nope.json", "line": None, "column": None, "count": 1, "source": "tool"}]' \
    compile --json -p 14 -r "$cat" -C fresh in/nope.json
json json_unwritable 73 'd["exit_status"] == 73 and d["diagnostics"][0]["tag"] == "unwritable" and d["diagnostics"][0]["message"] == "cannot be written: Not a directory"' \
    compile --json -p 14 -r "$cat" -o in/two_dsp.json/x.json -C fresh in/two_dsp.json
json json_estimate 0 'd["command"] == "estimate" and d["load"] > 0 and d["exit_status"] == 0 and d["diagnostics"] == []' \
    estimate --json -r "$cat" in/modules.json
json json_estimate_bad 65 'd["exit_status"] == 65 and d["diagnostics"][0]["tag"] == "shape"' \
    estimate --json -r "$cat" in/two_dsp.json
json json_inspect 0 'd["command"] == "inspect" and d["crc"]["ok"] and d["modules"][0]["physical"][0]["interface"] == "TDM"' \
    inspect --json two_dsp/flowchart.db
json json_inspect_missing 66 'd["command"] == "inspect" and d["exit_status"] == 66 and d["diagnostics"][0]["tag"] == "unreadable"' \
    inspect --json none.db
json json_devices 0 'd["command"] == "devices" and len(d["devices"]) == 18 and {"product": 19, "subtype": "not 1", "example_subtype": 0, "engine": "ITopo_Spruce", "dsps": 0, "aec_on_last_dsp": False, "ext_channels": 0, "input_channels_per_tag": 8, "output_channels_per_tag": 8} in d["devices"]' \
    devices --json

# --- devices -----------------------------------------------------------------------------
run devices 0 devices
has devices out '^23 +0 +ITopo_Larch +3 '
has devices out '^19 +not 1 +ITopo_Spruce +0 '
has devices out '^27 +any +ITopo_Cobalt +2 +yes +0 +4/4$'
has devices out '^Each DSP takes a load of 82\.0 and 64 NHS modules\.$'

# Every row of the table compiles on the library, and its resource pass reports one load
# line per DSP of the row (the bridge device, 20, has no resource pass).
mkdir -p "$work/table"
while read -r product sub engine dsps; do
    run "table_${product}_$sub" 0 compile -v -p "$product" -s "$sub" -r "$cat" -C table in/echo_reference.json
    has "table_${product}_$sub" out "^product $product subtype $sub \\($engine, $dsps DSPs?\\)"
    [ "$product" = 20 ] && continue
    lines=$(grep -c '^DSP [0-9]* resource ' "$work/table_${product}_$sub.out")
    [ "$lines" = "$dsps" ] ||
        fail "product $product subtype $sub ($engine): $lines load lines, the table says $dsps DSPs"
done < <(python3 -c 'import json, sys
for r in json.load(open(sys.argv[1]))["devices"]:
    print(r["product"], r["example_subtype"], r["engine"], r["dsps"])' "$work/json_devices.out")
for product in 13 15 25 49 55; do
    run "refused_$product" 64 compile -p "$product" -r "$cat" -C table in/two_dsp.json
    has "refused_$product" err 'is not in the device table'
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
missing_image|66|err|^corvel: error: none.db: No such file or directory$|none.db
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
while IFS='|' read -r name status re file; do
    run "$name" "$status" graph "$file"
    has "$name" err "$re"
done <<'CASES'
graph_missing|66|^corvel: error: none.json: No such file or directory$|none.json
graph_junk|65|^corvel: error: junk.json: not valid JSON$|junk.json
graph_catalogue|65|not a topology document|in/catalogue.json
CASES

# The tool's reader takes as JSON exactly what the library's parser takes: the library gives
# a load for each text the tool reads, and 0 for each text the tool calls invalid.
python3 - "$work/parity" <<'PY'
import os, sys
d = sys.argv[1]
os.makedirs(d, exist_ok=True)
body = '"DeviceType": 14, "ModuleList": [{"ModuleType": 1}]'
cases = {
    "plain": "{%s}" % body,
    "bom": "\ufeff{%s}" % body,
    "trailing_text": "{%s} and then some" % body,
    "trailing_comma": "{%s,}" % body,
    "keys_any_case": '{"devicetype": 14, "MODULELIST": [{"moduletype": 1}]}',
    "first_of_equal_keys": '{"DeviceType": 14, "ModuleList": [{"ModuleType": 1}], "modulelist": []}',
    "bad_escape": '{"x": "\\q", %s}' % body,
    "lone_surrogate": '{"x": "\\udc00", %s}' % body,
    "pair": '{"x": "\\ud83d\\ude00", %s}' % body,
    "plus_number": '{"x": +1, %s}' % body,
    "exponent_cut": '{"x": 1.5e, %s}' % body,
    "raw_newline_in_string": '{"x": "a\nb", %s}' % body,
    "single_quotes": "{'x': 1, %s}" % body,
    "deep_ok": '{"x": %s1%s, %s}' % ("[" * 999, "]" * 999, body),
    "deep_too_far": '{"x": %s1%s, %s}' % ("[" * 1000, "]" * 1000, body),
}
for name, text in cases.items():
    open(os.path.join(d, name + ".json"), "w", encoding="utf-8").write(text)
PY
for file in "$work"/parity/*.json; do
    name=parity_$(basename "$file" .json)
    (cd "$work" && "$corvel" estimate --json -r "$cat" "$file" >"$name.out" 2>"$name.err")
    python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
invalid = any(x["tag"] == "json" for x in d["diagnostics"])
sys.exit(0 if (d["load"] > 0) != invalid else 1)' "$work/$name.out" ||
        fail "$name: the tool and the library disagree on whether this is JSON"
done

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
while IFS='|' read -r name status re args; do
    # shellcheck disable=SC2086
    run "$name" "$status" estimate $args
    has "$name" err "$re"
    [ ! -s "$work/$name.out" ] || fail "$name: printed a figure for input that is no module list"
done <<'CASES'
estimate_junk|65|^junk\.json:1:1: error: not valid JSON: expected a value, found 'n' \[json\]$|-r in/catalogue.json junk.json
estimate_topology|65|^in/two_dsp\.json:1:1: error: not a device module list: .*\(this is a topology\) \[shape\]$|-r in/catalogue.json in/two_dsp.json
estimate_missing|66|^corvel: error: none.json: No such file or directory$|-r in/catalogue.json none.json
estimate_no_catalogue|66|^corvel: error: none.json: No such file or directory$|-r none.json in/modules.json
estimate_empty_catalogue|65|^empty\.json: error: the file is empty \[empty\]$|-r empty.json in/modules.json
estimate_catalogue_object|65|^object\.json:1:1: error: not a DSP resource catalogue|-r object.json in/modules.json
CASES

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all tool checks passed"
