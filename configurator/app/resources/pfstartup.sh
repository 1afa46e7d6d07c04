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
tables="/etc/tarvo/tarvo.tables"
dummynet="/etc/tarvo/tarvo.dummynet"

# Told on the output, in the system log and, where the suite's daemons log
# to a file of their own, there too.
say() {
    printf 'pfstartup: %s\n' "$1"
    logger -t pfstartup -- "$1" >/dev/null 2>&1 || true
    if [ -n "${TARVO_LOG_FILE:-}" ]; then
        printf 'pfstartup[%s]: %s\n' "$$" "$1" >> "$TARVO_LOG_FILE" 2>/dev/null || true
    fi
}

# Moves what stands at a path out of the way as itself (a link is never
# followed), beside it as "<name>.damaged-<UTC date and time>", a number
# added when that is taken; an empty tables file takes its place, so that
# the ruleset loads with those tables empty rather than not at all.
# Answers where it went.
set_tables_aside() {
    stem="$root$tables.damaged-$(date -u +%Y%m%d-%H%M%S)"
    aside="$stem"
    n=1
    while [ -e "$aside" ] || [ -L "$aside" ]; do
        n=$((n + 1))
        aside="$stem-$n"
    done
    mv -- "$root$tables" "$aside" || return 1
    : > "$root$tables" || return 1
    chmod 644 "$root$tables"
    printf '%s\n' "${aside#"$root"}"
}

folder="$root/etc/tarvo"
marker="$folder/.tarvo-generation-complete"
record="$folder/.tarvo-generation-unloaded"
restoring="$folder/.tarvo-generation-restoring"

# The files in place are of an apply whose load was never known (the record
# names the files it added; the ones it replaced are kept beside them as
# ".<name>.tarvo-previous"), and they did not load: the files before them,
# the last rules PF held, are put back and the added ones removed. Marked
# first, so that a restore cut short is finished at the next boot, as the
# helper finishes it.
restore_previous() {
    : > "$restoring" || return 1
    for kept in "$folder"/.*.tarvo-previous; do
        [ -e "$kept" ] || [ -L "$kept" ] || continue
        name="${kept##*/}"
        name="${name#.}"
        name="${name%.tarvo-previous}"
        mv -f -- "$kept" "$folder/$name" || say "cannot put $kept back"
    done
    if [ -f "$record" ] && [ ! -L "$record" ]; then
        while IFS= read -r added; do
            case "$added" in
                "" | */* | . | ..) ;;
                *) rm -f -- "$folder/$added" ;;
            esac
        done < "$record"
    fi
    rm -f -- "$record" "$restoring"
}

if [ -e "$restoring" ]; then
    restore_previous
fi

# An apply of the configurator cut short: with the marker, its staged files
# are complete and are moved into place; without it they are removed, with
# the copies of the files they were to replace. Either way the files loaded
# below are of one apply. (A complete apply whose load is not known keeps
# the copies until it is: below, or at the helper's next start.)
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
    set -- "$folder"/.*.tarvo-staged
    if [ -e "$1" ]; then
        rm -f "$folder"/.*.tarvo-staged "$folder"/.*.tarvo-previous "$folder/.tarvo-generation-unloaded"
    fi
fi

if [ ! -f "$root$pf_conf" ]; then
    say "no Tarvo ruleset at $pf_conf; PF left as it is"
    exit 1
fi

# A link or anything else that is not a file at the tables file's name is
# never read: pfctl would follow it as root.
if [ -L "$root$tables" ] || { [ -e "$root$tables" ] && [ ! -f "$root$tables" ]; }; then
    if aside="$(set_tables_aside)"; then
        say "$tables was not a file; it was moved aside as $aside and the ruleset is loaded with its tables empty"
    else
        say "$tables is not a file and could not be moved aside"
    fi
fi

# The pipes first: the ruleset's dummynet rules refer to them.
if [ -s "$root$dummynet" ] && ! "$dnctl" -q "$dummynet"; then
    say "the dummynet pipes of $dummynet could not be loaded"
fi

# No separate table flush: pfctl would empty the tables before it parsed the
# ruleset. The load replaces the tables the ruleset defines in one step, and
# a ruleset it refuses keeps what is loaded.
loaded=""
if [ -e "$record" ] && "$pfctl" -f "$pf_conf"; then
    loaded=yes
elif [ -e "$record" ]; then
    # A machine started with no rules at all is never the outcome of an
    # apply that did not load: the rules before it are loaded instead.
    if restore_previous; then
        say "the ruleset $pf_conf of an apply that was never confirmed could not be loaded; the files before it were put back"
    else
        say "the ruleset $pf_conf of an apply that was never confirmed could not be loaded, nor the files before it put back"
    fi
    if [ ! -f "$root$pf_conf" ]; then
        say "no Tarvo ruleset at $pf_conf before that apply; PF left as it is"
        exit 1
    fi
    if [ -s "$root$dummynet" ] && ! "$dnctl" -q "$dummynet"; then
        say "the dummynet pipes of $dummynet could not be loaded"
    fi
fi
if [ -z "$loaded" ] && ! "$pfctl" -f "$pf_conf"; then
    # A damaged tables file (cut short, overwritten, zeroed) must not leave
    # the machine without its rules: they are loaded with those tables empty,
    # and the damaged file is kept for the administrator.
    if [ -f "$root$tables" ] && ! "$pfctl" -n -f "$tables" >/dev/null 2>&1 && aside="$(set_tables_aside)"; then
        say "$tables is damaged; it was moved aside as $aside and the ruleset is loaded with its tables empty"
        if ! "$pfctl" -f "$pf_conf"; then
            say "the ruleset $pf_conf could not be loaded; PF left as it is"
            exit 1
        fi
    else
        say "the ruleset $pf_conf could not be loaded; PF left as it is"
        exit 1
    fi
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
