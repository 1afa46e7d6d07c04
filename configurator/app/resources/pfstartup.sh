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

if [ ! -f "$root$pf_conf" ]; then
    say "no Tarvo ruleset at $pf_conf; PF left as it is"
    exit 1
fi

# The pipes first: the ruleset's dummynet rules refer to them.
if [ -s "$root$dummynet" ] && ! "$dnctl" -q "$dummynet"; then
    say "the dummynet pipes of $dummynet could not be loaded"
fi

# Tables are flushed so that the ruleset's own definitions fill them afresh.
if ! "$pfctl" -F Tables -f "$pf_conf"; then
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
