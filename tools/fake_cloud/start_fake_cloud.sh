# Sourced by the scripts that play the player window against fake_cloud.
#
#   start_fake_cloud OUT_FILE FAKE_CLOUD_BINARY [ARGS...]
#
# Starts fake_cloud in the background with its output in OUT_FILE and waits
# up to 10 s for the "port <n>" line it prints once it listens. Sets cloud_pid
# (as soon as the process exists, so the caller's cleanup can stop it) and
# port. On failure it prints why to stderr and returns 1.
start_fake_cloud() {
  local out=$1
  shift
  # The file exists before the child starts: the shell opens the child's
  # redirection only once the child runs, and a loaded machine can run the
  # first read below before that.
  : >"$out"
  "$@" >"$out" 2>&1 &
  cloud_pid=$!
  port=""
  local _
  for _ in $(seq 100); do
    port=$(sed -n 's/^port \([0-9]\+\)$/\1/p' "$out")
    [[ -n $port ]] && return 0
    if ! kill -0 "$cloud_pid" 2>/dev/null; then
      echo "fake_cloud ended: $(cat "$out")" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "fake_cloud printed no port within 10 s" >&2
  return 1
}

#   write_hosts_file FILE BASE_URL
#
# Writes the hosts file (PEXA_APP_HOSTS_FILE) that points the daily
# environment's API, note and web hosts at BASE_URL.
write_hosts_file() {
  printf '{"daily": {"apiHost": "%s", "noteApiHost": "%s", "vornaUrl": "%s", "noteWebUrl": "%s/blm/aivideo-note-830/pc"}}\n' \
    "$2" "$2" "$2" "$2" >"$1"
}
