# Steps of a shell check script: `check NAME COMMAND...` runs one and counts it in the caller's
# `passes` and `failures`; `wait_for SECONDS COMMAND...` polls a command every 0.1 s until it holds.
check() { # name command...
    local name=$1
    shift
    if "$@"; then
        echo "PASS $name"
        passes=$((passes + 1))
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

wait_for() { # seconds command...: polls the command every 0.1 s
    local limit=$(($1 * 10)) tries=0
    shift
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -gt $limit ] && return 1
        sleep 0.1
    done
}
