#!/usr/bin/env bash
# Runs every shell block of the README as a user pastes it: whole, into bash,
# with the built till on PATH as tilvara, in a private home that the blocks
# share in their order, as one user following the README does.
#
# A fence is either ```sh (a shell block, run here) or ```text (what a
# program prints, a file's content, lines of a script); an indented code
# block, or any other fence, fails the test, so that no shell block hides
# from it. An HTML comment on the line before a fence says what the test does
# around the block, as steps separated by ';', done in their order:
#
#   covered-by TEST...  not run here (it needs sudo, another machine or a
#                       build); each TEST must be a CTest test of this tree
#   offscreen           the block's till has no operator and no display:
#                       it runs on Qt's offscreen platform
#   till OPTIONS        start 'tilvara OPTIONS' and wait until its port
#                       listens (or, with --control, until it answers), or
#                       until it has ended; at the end it must end by
#                       itself with 0 if it has --exit, and otherwise with
#                       0 on SIGTERM
#   send ACTION         'tilvara --send ACTION' to that till must answer ok
#   block               start the block; without this step it starts after
#                       all the others
#   listens tcp|udp P   wait until port P on loopback is bound
#   file PATH           wait until PATH exists
#   client PORT         connect to 127.0.0.1:PORT, retrying while nothing
#                       listens, and read to the end of the stream
#   expect TEXT         wait until what the block, the test's tills and
#                       its clients printed holds TEXT
#   stop                end the block with SIGTERM; a block not stopped
#                       must end by itself with status 0
#   keep                leave the block running, as in a terminal of its
#                       own, for the blocks after it; it is ended with the
#                       next block that is not kept
#   recipe NAME         nothing here: it names the block (sh or text) for
#                       a test that reads it from the README and runs it
#                       (tests/shared/ReadmeBlock.h), beside covered-by
#                       that test or before a text block
#
# Each block, and each till or client of the test, runs in a session of its
# own, and whatever is left of it is killed when the block is done.
set -uo pipefail

# The blocks say the ports a user types (8081, 8082, 9100, 5000...), which a
# program of this machine may hold: where the kernel lets us, they run in a
# network of their own, with loopback alone.
if [ -z "${TILVARA_README_NETNS:-}" ]; then
    export TILVARA_README_NETNS=1
    . "$(dirname "$0")/../../scripts/common.sh"
    run_in_own_network bash "$0" "$@"
    exit
fi

readme=$(realpath "$1")
till=$(realpath "$2")
headless=$(realpath "$3")
ctest=$4
build_dir=$(realpath "$5")
block_timeout=${TILVARA_README_BLOCK_TIMEOUT:-90}

work=$(mktemp -d)
sessions=()
end_sessions() {
    local sid
    for sid in "${sessions[@]}"; do kill -TERM -- "-$sid" 2>/dev/null; done
    for sid in "${sessions[@]}"; do
        for _ in $(seq 50); do kill -0 -- "-$sid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$sid" 2>/dev/null
    done
    sessions=()
}
trap 'end_sessions; rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/home" "$work/tmp" "$work/blocks"
chmod 700 "$work/tmp"
ln -s "$till" "$work/bin/tilvara"
ln -s "$headless" "$work/bin/tilvara-headless"
# A user of their own: the blocks write in this home and nowhere else of the
# tree, and the control socket is found by the rule for a user without a
# login session.
export HOME=$work/home TMPDIR=$work/tmp PATH=$work/bin:$PATH
# The headless command runs the till beside it once installed; here that is
# the built one.
export TILVARA_TILL=$till
unset XDG_RUNTIME_DIR
cd "$HOME" || exit 1

failures=0
declare -a tillexit tillargs
left_running=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The README's own links: every anchor names a heading, every file exists.
check_links() {
    local file=$1 dir slugs anchor target
    dir=$(dirname "$file")
    # GitHub's anchors: lower case, only letters, digits, spaces, '-' and
    # '_' kept, spaces made '-', a repeated heading numbered from -1.
    slugs=$(grep -E '^#{1,6} ' "$file" | sed -E 's/^#+ //' | tr '[:upper:]' '[:lower:]' \
        | sed -E 's/[^[:alnum:] _-]//g; s/ /-/g' \
        | awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }')
    while IFS= read -r anchor; do
        grep -qxF "$anchor" <<<"$slugs" || fail "$file: the link #$anchor names no heading"
    done < <(grep -oE '\]\(#[^)]+\)' "$file" | sed -E 's/^\]\(#//; s/\)$//')
    while IFS= read -r target; do
        [ -e "$dir/${target%%#*}" ] || fail "$file: the link $target names no file"
    done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$file" | sed -E 's/^\]\(//; s/\)$//')
}
check_links "$readme"
for doc in "$(dirname "$readme")"/docs/*.md; do [ -e "$doc" ] && check_links "$doc"; done

ctest_names=$("$ctest" --test-dir "$build_dir" -N | sed -nE 's/^ *Test +#[0-9]+: //p')

# The blocks, one file each, with their line, first line and steps.
count=0
lineno=0
fence=
pending=
pending_line=0
previous=
while IFS= read -r line; do
    lineno=$((lineno + 1))
    if [ -n "$fence" ]; then
        if [[ $line =~ ^\ *\`\`\`\ *$ ]]; then
            fence=
        else
            line=${line#"$indent"}
            [ "$lang" = sh ] && printf '%s\n' "$line" >>"$work/blocks/$count.sh"
            if [ "$lang" = text ] && [ -z "$first_seen" ]; then
                first_seen=1
                [[ $line =~ ^(\$\ |sudo\ |\./|tilvara\ |nc\ |socat\ |cat\ |jq\ |printf\ |mosquitto|ssh\ |scp\ |cmake\ ) ]] \
                    && fail "$readme:$lineno: a text block that starts like a command: '$line'"
            fi
        fi
    elif [[ $line =~ ^(\ *)\`\`\`(.*)$ ]]; then
        indent=${BASH_REMATCH[1]}
        lang=${BASH_REMATCH[2]}
        fence=1
        first_seen=
        case $lang in
        sh)
            count=$((count + 1))
            : >"$work/blocks/$count.sh"
            echo "$((lineno + 1))" >"$work/blocks/$count.line"
            if [ -n "$pending" ] && [ "$pending_line" -eq $((lineno - 1)) ]; then
                printf '%s\n' "$pending" >"$work/blocks/$count.steps"
            fi
            ;;
        text) ;;
        *) fail "$readme:$lineno: a fence of '$lang': a block is either sh (run by this test) or text" ;;
        esac
    elif [[ $line =~ \<!--\ readme-test:\ (.*)\ --\> ]]; then
        pending=${BASH_REMATCH[1]}
        pending_line=$lineno
    elif [[ $line =~ ^\ {4} ]] && [ -z "$previous" ]; then
        fail "$readme:$lineno: an indented code block; fence it as sh or text: '${line#    }'"
    fi
    previous=$line
done <"$readme"
[ -z "$fence" ] || fail "$readme: a fence is not closed"
[ "$count" -gt 0 ] || fail "$readme: no shell blocks found"

# Waits until the command succeeds or the block's time is up.
until_deadline() {
    while ! "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
# What the block and the test's clients printed, for expect and for a failure.
has_seen() { grep -qsF -- "$1" "$out" "$err" "$dir"/client-*.bytes "$dir"/till-*.err; }
report() {
    fail "$readme:$line_of ('$first'): $*"
    echo "--- its standard output:"; tail -n 20 "$out"
    echo "--- its standard error:"; tail -n 20 "$err"
    for client in "$dir"/client-*.bytes; do
        [ -e "$client" ] || continue
        echo "--- ${client##*/}:"; tail -n 20 "$client"
    done
    for tillerr in "$dir"/till-*.err; do
        [ -e "$tillerr" ] || continue
        echo "--- the test's till ${tillerr##*/}:"; tail -n 20 "$tillerr"
    done
}
# Starts a command in a session of its own; its pid is its session's id.
spawn() { # OUT ERR COMMAND...
    local o=$1 e=$2
    shift 2
    setsid "$@" </dev/null >"$o" 2>"$e" &
    spawned=$!
    sessions+=("$spawned")
}
listening() { # tcp|udp PORT
    local flag=-Htln
    [ "$1" = udp ] && flag=-Huln
    [ -n "$(ss "$flag" "sport = :$2")" ]
}
ended_or_listening() { ! kill -0 "$1" 2>/dev/null || listening tcp "$2"; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# Waits for a process of the block to end; with STATUS 0 it must end with 0.
await_end() { # PID WHAT STATUS
    local status
    if ! until_deadline gone "$1"; then
        report "$2 did not end within ${block_timeout}s"
        return 1
    fi
    wait "$1"
    status=$?
    if [ "$3" = 0 ] && [ "$status" -ne 0 ]; then
        report "$2 ended with status $status"
        return 1
    fi
}
start_block() {
    spawn "$out" "$err" env -u DISPLAY -u WAYLAND_DISPLAY "${offscreen[@]}" bash "$script"
    block_pid=$spawned
}

for n in $(seq "$count"); do
    script=$work/blocks/$n.sh
    line_of=$(cat "$work/blocks/$n.line")
    first=$(head -n 1 "$script")
    steps=
    [ -e "$work/blocks/$n.steps" ] && steps=$(cat "$work/blocks/$n.steps")
    dir=$work/blocks/$n.d
    mkdir "$dir"
    out=$dir/out
    err=$dir/err
    : >"$out"
    : >"$err"

    if [[ ${steps%%;*} =~ ^covered-by\ (.*)$ ]]; then
        read -ra named <<<"${BASH_REMATCH[1]}"
        for name in "${named[@]}"; do
            grep -qxF "$name" <<<"$ctest_names" \
                || fail "$readme:$line_of ('$first'): covered by '$name', which is no CTest test"
        done
        echo "covered by ${named[*]}: $readme:$line_of: $first"
        continue
    fi

    echo "running $readme:$line_of: $first"
    deadline=$((SECONDS + block_timeout))
    offscreen=()
    tills=()
    clients=()
    block_pid=
    stopped=
    kept=
    bad=
    IFS=';' read -ra step_list <<<"$steps"
    [[ " ${step_list[*]} " =~ [[:space:]]block[[:space:]] ]] || step_list+=(block)
    for step in "${step_list[@]}"; do
        read -ra words <<<"$step"
        # As the shell would: ~/ is the (private) home.
        words=("${words[@]/#\~\//$HOME/}")
        [ ${#words[@]} -gt 0 ] || continue
        verb=${words[0]}
        rest=${step#*"$verb"}
        rest=${rest# }
        case $verb in
        offscreen) offscreen=(QT_QPA_PLATFORM=offscreen) ;;
        till)
            i=${#tills[@]}
            spawn "$dir/till-$i.out" "$dir/till-$i.err" env -u DISPLAY -u WAYLAND_DISPLAY tilvara "${words[@]:1}"
            tills+=("$spawned")
            tillexit[$i]=
            tillargs[$i]=${words[*]:1}
            [[ " ${words[*]} " == *" --exit "* ]] && tillexit[$i]=1
            if [[ " ${words[*]} " == *" --control "* ]]; then
                tilvara --wait-ready --timeout "$block_timeout" >/dev/null 2>"$dir/wait-ready.err" \
                    || { report "the test's till 'tilvara ${words[*]:1}' never answered on its control channel: $(cat "$dir/wait-ready.err")"; bad=1; break; }
            else
                port=8081
                [[ " ${words[*]} " =~ \ --port\ ([0-9]+) ]] && port=${BASH_REMATCH[1]}
                until_deadline ended_or_listening "$spawned" "$port" \
                    || { report "the test's till 'tilvara ${words[*]:1}' never listened on port $port"; bad=1; break; }
            fi
            ;;
        block) start_block ;;
        listens)
            until_deadline listening "${words[1]}" "${words[2]}" \
                || { report "nothing bound ${words[1]} port ${words[2]} within ${block_timeout}s"; bad=1; break; }
            ;;
        file)
            until_deadline test -e "${words[1]}" \
                || { report "${words[1]} did not appear within ${block_timeout}s"; bad=1; break; }
            ;;
        client)
            spawn "$dir/client-${words[1]}.bytes" "$dir/client-${words[1]}.err" \
                socat -u "TCP:127.0.0.1:${words[1]},retry=$((block_timeout * 10)),interval=0.1" -
            clients+=("$spawned")
            ;;
        expect)
            until_deadline has_seen "$rest" \
                || { report "it never printed '$rest'"; bad=1; break; }
            ;;
        send)
            tilvara --send "$rest" >"$dir/send.out" 2>&1 \
                || { report "tilvara --send '$rest' answered: $(cat "$dir/send.out")"; bad=1; break; }
            ;;
        stop)
            kill -TERM -- "-$block_pid" 2>/dev/null
            stopped=1
            ;;
        keep) kept=1 ;;
        recipe) ;;
        *) report "unknown step '$verb' in its readme-test comment"; bad=1; break ;;
        esac
    done

    if [ -n "$kept" ] && [ -z "$bad" ]; then
        # Its session is ended with the next block's; the tills and
        # clients of the test are checked as for any block.
        others=()
        for sid in "${sessions[@]}"; do [ "$sid" = "$block_pid" ] || others+=("$sid"); done
        sessions=("${others[@]}")
        left_running+=("$block_pid")
    elif [ -z "$bad" ]; then
        # A block that was stopped ends by the signal; any other with 0.
        await_end "$block_pid" it "${stopped:-0}" || bad=1
    fi
    if [ -z "$bad" ]; then
        for i in "${!tills[@]}"; do
            [ -n "${tillexit[$i]}" ] || kill -TERM "${tills[$i]}" 2>/dev/null
            await_end "${tills[$i]}" "the test's till 'tilvara ${tillargs[$i]}'" 0 || bad=1
        done
        for pid in "${clients[@]}"; do
            await_end "$pid" "the test's client (the stream it read)" 0 || bad=1
        done
    fi
    if [ -z "$kept" ] || [ -n "$bad" ]; then
        sessions+=("${left_running[@]}")
        left_running=()
    fi
    end_sessions
done
sessions+=("${left_running[@]}")

if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures of the README's checks failed"
    exit 1
fi
echo "PASS: $count shell blocks"
