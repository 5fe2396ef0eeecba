#!/bin/sh
# Runs a command in a network namespace of its own. Root makes it with its own rights: a user
# namespace (-r) would take the right to schedule the audio threads in real time with it, and a
# busy machine then starves them. Anyone else needs the user namespace to make one at all; the
# real-time limit granted to the user still holds inside it.
if [ "$(id -u)" = 0 ]; then
    exec unshare -n "$@"
fi
exec unshare -rn "$@"
