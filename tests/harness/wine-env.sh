# Sourced by the harness scripts, with $harness_dir set: the environment every Windows test runs in.
: "${harness_dir:?harness_dir must be set before sourcing}"
export WINEPREFIX="$harness_dir/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Only LC_ALL switches Wine's ANSI code page to 932.
export LC_ALL=ja_JP.UTF-8
# ZQ_DISPLAY picks a display of your own (e.g. your desktop's) instead of the harness's Xvfb; "none" none.
if [ "${ZQ_DISPLAY:-}" = none ]; then
  unset DISPLAY
elif [ -n "${ZQ_DISPLAY:-}" ]; then
  export DISPLAY="$ZQ_DISPLAY"
elif [ -s "$harness_dir/display" ]; then
  DISPLAY=":$(cat "$harness_dir/display")"
  export DISPLAY
fi
