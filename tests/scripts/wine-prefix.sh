#!/bin/sh
# start|stop PREFIX WINEBOOT WINESERVER SETARCH: boots a private Wine prefix for the tests, or
# ends its wineserver. Wine's background services inherit standard output and error,
# so they go to a log: a pipe held open by them would hang whoever reads it.
# Wine starts with address randomisation off and a UTF-8 locale, as in the tests.
set -eu
action=$1 prefix=$2 wineboot=$3 wineserver=$4 setarch=$5
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
case $action in
  start)
    mkdir -p "$prefix"
    # One left over from an interrupted run would refuse a new persistent one.
    "$wineserver" -k </dev/null >"$prefix.log" 2>&1 || true
    # Kept running between tests, so that each test does not pay for a new one.
    "$wineserver" -p </dev/null >>"$prefix.log" 2>&1
    "$setarch" -R "$wineboot" -i </dev/null >>"$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
    ;;
  stop)
    "$wineserver" -k </dev/null >>"$prefix.log" 2>&1 || true
    ;;
esac
