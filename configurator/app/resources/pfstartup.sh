#!/bin/sh
# Tarvo boot script. The launchd job tarvoapp.pfstartup runs it as root when
# the machine starts: it loads the dummynet pipes and the PF ruleset that the
# configurator last applied (/etc/tarvo/pf.conf, which loads the anchor files
# and includes tarvo.tables) and enables PF.
#
# System paths are taken inside TARVO_ROOT when it names a private system
# root, as everywhere in the suite; pfctl and dnctl map the paths they are
# given into that root themselves.

root="${TARVO_ROOT:-}"
root="${root%/}"
pfctl="$root/sbin/pfctl"
dnctl="$root/usr/sbin/dnctl"
pf_conf="/etc/tarvo/pf.conf"
dummynet="/etc/tarvo/tarvo.dummynet"

say() {
    printf 'pfstartup: %s\n' "$1"
    logger -t pfstartup -- "$1" >/dev/null 2>&1 || true
}

# An apply of the configurator cut short: with the marker, its staged files
# are complete and are moved into place; without it they are removed. Either
# way the files loaded below are of one apply.
folder="$root/etc/tarvo"
marker="$folder/.tarvo-generation-complete"
if [ -e "$marker" ]; then
    for staged in "$folder"/.*.tarvo-staged; do
        [ -f "$staged" ] || continue
        name="${staged##*/}"
        name="${name#.}"
        name="${name%.tarvo-staged}"
        mv -f "$staged" "$folder/$name" || say "cannot move $staged into place"
    done
    rm -f "$marker"
else
    rm -f "$folder"/.*.tarvo-staged
fi

if [ ! -f "$root$pf_conf" ]; then
    say "no Tarvo ruleset at $pf_conf; PF left as it is"
    exit 1
fi

# The pipes first: the ruleset's dummynet rules refer to them.
if [ -s "$root$dummynet" ] && ! "$dnctl" -q "$dummynet"; then
    say "the dummynet pipes of $dummynet could not be loaded"
fi

# No separate table flush: pfctl would empty the tables before it parsed the
# ruleset. The load replaces the tables the ruleset defines in one step, and
# a ruleset it refuses keeps what is loaded.
if ! "$pfctl" -f "$pf_conf"; then
    say "the ruleset $pf_conf could not be loaded; PF left as it is"
    exit 1
fi

if ! output="$("$pfctl" -e 2>&1)"; then
    case "$output" in
        *"pf already enabled"*) ;;
        *)
            say "PF could not be enabled: $output"
            exit 1
            ;;
    esac
fi
say "PF enabled with the Tarvo ruleset $pf_conf"
exit 0
