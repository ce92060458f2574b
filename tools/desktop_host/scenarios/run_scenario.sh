#!/usr/bin/env bash
# Plays one scenario: starts fake_cloud on the demo fixtures (with the
# scenario's own routes laid over them when NAME.routes.json is beside it),
# opens the real player window through desktop_host with a configuration
# folder of its own, and runs the scenario's steps, whose checks end the run
# with a message naming the step when they fail.
#
#   run_scenario.sh BUILD_DIR SCENARIO_FILE
#
# NAME.preferences.json beside it, when there is one, is the stored
# preferences the run starts with (in its own configuration folder).
#
# Header lines of the scenario file:
#   # launch: key=value ...   launch arguments (besides env=daily, t0, uid);
#                             {{dir}} in a value is the scenario's folder
#   # routes: FILE            the routes laid over the fixtures: FILE beside
#                             the scenario (another scenario's), in place of
#                             NAME.routes.json
#   # screen: xvfb            run on a virtual X server (a grab of the screen
#                             is what X shows), else QT_QPA_PLATFORM=offscreen
# SCENARIO_DISPLAY=1 runs it on the current display instead, to watch it.
# SCENARIO_KEEP=1 keeps its folder (output, shots, service log).
set -euo pipefail
build=$(cd "$1" && pwd)
scenario=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
root=$(cd "$(dirname "$0")/../../.." && pwd)
fixtures="$root/tools/fake_cloud/fixtures/demo"
# shellcheck source=tools/fake_cloud/start_fake_cloud.sh
source "$root/tools/fake_cloud/start_fake_cloud.sh"
name=$(basename "$scenario" .scenario)

work=$(mktemp -d "${TMPDIR:-/tmp}/scenario_${name}.XXXXXX")
cloud_pid=""
cleanup() {
  local status=$?
  if [[ -n $cloud_pid ]]; then
    kill -TERM "$cloud_pid" 2>/dev/null || true
    wait "$cloud_pid" 2>/dev/null || true
  fi
  if [[ -n ${SCENARIO_KEEP:-} ]]; then
    echo "scenario folder: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT

routes=()
routes_file=$(sed -n 's/^# routes: *//p' "$scenario")
routes_file=${routes_file:+$(dirname "$scenario")/$routes_file}
routes_file=${routes_file:-${scenario%.scenario}.routes.json}
[[ -f $routes_file ]] && routes=(--routes "$routes_file")
start_fake_cloud "$work/fake_cloud.out" "$build/bin/fake_cloud" --fixtures "$fixtures" \
  "${routes[@]}" --log "$work/fake_cloud.log" || exit 1
base="http://127.0.0.1:$port"
write_hosts_file "$work/hosts.json" "$base"

mkdir -p "$work/project/tulo_assets" "$work/data"
ln -s "$build/lib/app.so" "$work/project/app.so"
sed -e "s|/tmp/pexa-demo/config|$work/config|" -e "s|/tmp/pexa-demo|$work/data|" \
  "$root/tools/desktop_host/profiles/demo.json" >"$work/profile.json"

if [[ -f ${scenario%.scenario}.preferences.json ]]; then
  mkdir -p "$work/config/pexa-cloud-drive"
  cp "${scenario%.scenario}.preferences.json" "$work/config/pexa-cloud-drive/preferences.json"
fi

launch=(--arg env=daily --arg "t0=$(date +%s%3N)" --arg uid=demo)
for pair in $(sed -n 's/^# launch: *//p' "$scenario"); do
  launch+=(--arg "${pair//\{\{dir\}\}/$(dirname "$scenario")}")
done
host=("$build/bin/desktop_host" --project "$work/project" "${launch[@]}"
  --profile "$work/profile.json" --script "$scenario" --cloud "$base")

export PEXA_APP_HOSTS_FILE="$work/hosts.json" VEXO_VIDEO_PLAYER_AUDIO=null
# Shots and other files the scenario names land in its folder.
cd "$work"
set +e
if [[ -n ${SCENARIO_DISPLAY:-} ]]; then
  timeout -k 5 "${SCENARIO_TIMEOUT:-120}" "${host[@]}" </dev/null >"$work/output.txt" 2>&1
elif grep -q '^# screen: xvfb' "$scenario"; then
  QT_QPA_PLATFORM=xcb timeout -k 5 "${SCENARIO_TIMEOUT:-28}" \
    xvfb-run -a -s "-screen 0 1280x800x24" "${host[@]}" </dev/null >"$work/output.txt" 2>&1
else
  QT_QPA_PLATFORM=offscreen timeout -k 5 "${SCENARIO_TIMEOUT:-28}" "${host[@]}" </dev/null \
    >"$work/output.txt" 2>&1
fi
status=$?
set -e
if ((status != 0)); then
  # The bridge lines and the failed step.
  tail -n 60 "$work/output.txt"
  grep '^!! FAILED' "$work/output.txt" || true
  ((status == 124)) && echo "scenario $name: did not end within ${SCENARIO_TIMEOUT:-28} s"
  echo "scenario $name: desktop_host exited $status"
  exit 1
fi
echo "scenario $name: passed"
