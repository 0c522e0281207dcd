#!/bin/sh
# The Linux half of standin_browser.exe: Debian's Chromium with the arguments an app window
# gets, its own profile in the launch folder (each launch one: two Chromiums on one profile
# would merge into one process) and remote debugging on a free port, whose number Chromium
# writes to <profile>/DevToolsActivePort. Marks the launch started at once and done when
# Chromium ends. TALLYBARN_CHROMIUM_FLAGS adds switches of the test's own.
# usage: standin_chromium.sh LAUNCH_DIR CHROMIUM_ARGS...
launch=$1
shift
mkdir -p "$launch/profile/Default"
# No offers over the page: to keep the set-up's password, to translate the Chinese.
printf '{"credentials_enable_service":false,"profile":{"password_manager_enabled":false},"translate":{"enabled":false}}' \
  >"$launch/profile/Default/Preferences"
: >"$launch/started"
printf '%s\n' "$@" >"$launch/args"
for a in "$@"; do
  case $a in
    --user-data-dir=*) printf '%s\n' "$a" >"$launch/asked-profile" ;;
    --app=*) printf '%s\n' "${a#--app=}" >"$launch/url"; set -- "$@" "$a" ;;
    *) set -- "$@" "$a" ;;
  esac
  shift
done
# Root needs --no-sandbox; --test-type hides the bar that warns of it.
"${TALLYBARN_CHROMIUM:-chromium}" --user-data-dir="$launch/profile" --remote-debugging-port=0 \
  --no-sandbox --test-type --disable-gpu --password-store=basic --disable-dev-shm-usage \
  --lang=zh-CN --disable-features=Translate $TALLYBARN_CHROMIUM_FLAGS "$@" >"$launch/chromium.log" 2>&1 &
echo $! >"$launch/pid"
wait $!
: >"$launch/done"
