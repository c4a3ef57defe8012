#!/usr/bin/env bash
# The product's main job on one machine: sets everything up, builds, installs a demo site, and
# runs the gateway with its console window (on a virtual display when there is none) between the
# concentrator simulator (20 gauges on a pty, with alarms, missing readings and a gauge falling
# silent) and the cloud simulator (CoAP and HTTPS on 127.0.0.1, configuration for some gauges, a
# 20 s outage at 60 s). It shows the simulators' summaries and a one-line view of the gateway's
# database every 5 s until Ctrl-C.
# The site folder is made afresh at every run; a folder that holds anything else than an earlier
# demo site (marked by the file .tankgate-demo-site) is refused and left as it is.
#   scripts/demo.sh [site-folder]     (default: demo/; DEMO_SECONDS=N ends the run after N s;
#                                      DEMO_BUILD=DIR uses that built folder and skips the setup;
#                                      DEMO_HEADLESS=1 runs tankgate --headless, without the console;
#                                      DEMO_SHOTS=DIR saves a screenshot of the console's display
#                                      into DIR every 5 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DEMO_BUILD:-$root/build}
site=${1:-$root/demo}
seconds=${DEMO_SECONDS:-0}
marker=.tankgate-demo-site

if [ -e "$site" ] || [ -L "$site" ]; then
  if [ -L "$site" ] || [ ! -d "$site" ]; then
    echo "demo.sh: $site is not a folder; give an empty or new folder" >&2
    exit 1
  fi
  if [ -n "$(ls -A "$site")" ] && [ ! -f "$site/$marker" ]; then
    echo "demo.sh: $site is not empty and not a demo site made by this script; give an empty or new folder" >&2
    exit 1
  fi
fi

if [ -z "${DEMO_BUILD:-}" ]; then
  "$root/scripts/setup.sh" "$build"
fi

rm -rf "$site"
mkdir -p "$site"
site=$(cd "$site" && pwd)
: >"$site/$marker"
cmake --install "$build" --prefix "$site/base" >/dev/null
tools=$build/tools

# The panel computer's port hardware is simulated: rs485on never touches real ports here.
printf 'open_fails = 0\nport.0x304 = 0x0C\nsuperio.1.0xF0 = 0x00\nsuperio.2.0xF0 = 0x00\n' >"$site/panel.state"
export QVGENERALIO_SIM=$site/panel.state

cat >"$site/cloud.json" <<'JSON'
{
  "configs": {
    "201000000003": [{"cloud_id": 11, "uri": "k0", "param": "alarm_interval", "val": "60"}],
    "201000000004": [{"cloud_id": 12, "uri": "p4", "param": "pressure_alarm", "val": "0.05,0.7"},
                     {"cloud_id": 13, "uri": "s0", "param": "dataup_interval", "val": "20"}]
  },
  "basic_data": {"default": {"device_name": "TK{num}", "vessel_no": "V{n7}", "vessel_type": 1,
                             "vessel_diameter": 2400, "nominal_volume": 20000, "media": 0}},
  "last_fill_time": {"default": -86400}
}
JSON

pids=()
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "stopping..."
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  echo "site kept in $site (logs in base/log, simulator output in *.out)"
}
trap cleanup INT TERM EXIT

wait_line() {  # file pattern -> the first matching line's first group
  local file=$1 pattern=$2 line
  for _ in $(seq 1 200); do
    while IFS= read -r line; do
      if [[ $line =~ $pattern ]]; then
        echo "${BASH_REMATCH[1]}"
        return 0
      fi
    done <"$file"
    sleep 0.1
  done
  echo "no '$pattern' in $file" >&2
  return 1
}

"$tools/cloud-sim" --coap-port 0 --https-port 0 --cert-dir "$site/certs" --scenario "$site/cloud.json" \
  --outage 60:20 --summary-every 5 --report "$site/cloud-report.json" >"$site/cloud-sim.out" 2>&1 &
pids+=($!)
coap_port=$(wait_line "$site/cloud-sim.out" '^coap: 127\.0\.0\.1:([0-9]+)$')
https_base=$(wait_line "$site/cloud-sim.out" '^https: (https://[^ ]+)$')
ca_file=$(wait_line "$site/cloud-sim.out" '^ca: (.+)$')

# Three tanks warming up (gauges 6 to 8): their pressure rises steadily towards the high alarm
# threshold 0.65 MPa, so their predicted holding time shows within the first minutes.
cat >"$site/rise.json" <<'JSON'
{"events": [
  {"kind": "pressure_rise", "gauges": [5], "at": 0, "rate": 0.05, "from": 0.50},
  {"kind": "pressure_rise", "gauges": [6], "at": 0, "rate": 0.04, "from": 0.42},
  {"kind": "pressure_rise", "gauges": [7], "at": 0, "rate": 0.02, "from": 0.36}
]}
JSON

# The gauges report their report interval (s0) with their other parameters, so that the online
# rule has the interval it needs from the first minute.
"$tools/concentrator-sim" --gauges 20 --interval 10 --params s0,s9,p4,t4,l6 \
  --scenario mixed --scenario "$site/rise.json" \
  --wait-open 30 --summary-every 5 \
  --report "$site/concentrator-report.json" >"$site/concentrator-sim.out" 2>&1 &
pids+=($!)
pty=$(wait_line "$site/concentrator-sim.out" '^pty: (.+)$')

config=$site/base/conf/config.ini
sed -i -E "s|^serial_port = .*|serial_port = $pty|; s|^coap_port = .*|coap_port = $coap_port|; \
s|^https_base = .*|https_base = $https_base|; s|^ca_file = .*|ca_file = $ca_file|" "$config"

# A stowage plan for the first ten tanks.
for i in $(seq 0 9); do
  sqlite3 "$site/base/bin/data.db" "INSERT INTO device_position (device_name, boat_positio_no, boat_model, row, col, layer) \
    VALUES ('TK$((1000000001 + i))', printf('001%02d02', $i + 1), '40', '001', printf('%02d', $i + 1), '02')"
done

# The three warming tanks' last three days, one reading every 5 minutes, ending where their
# rise goes on: the trend chart and the predicted holding time have a history from the start.
for g in "6 0.50 0.05" "7 0.42 0.04" "8 0.36 0.02"; do
  set -- $g
  sqlite3 "$site/base/bin/data.db" "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 863)
    INSERT INTO his_data (product_id, percent, percent_status, pressure, pressure_status, temperature,
      temperature_status, quality_status, cnt, time, create_time)
    SELECT '20100000000$1', 62.0, 0, round($2 - $3 * (864 - i) * 300 / 86400.0 + (abs(random()) % 5 - 2) / 1000.0, 3), 0,
      -160.0, 0, 0, i, CAST(strftime('%s', 'now') AS INTEGER) - (864 - i) * 300, CAST(strftime('%s', 'now') AS INTEGER) FROM k"
done

# The gateway with its console window: on this display, or on a virtual one (Xvfb) when there is
# none. DEMO_HEADLESS=1 runs the server form, tankgate --headless, instead.
gateway_args=()
if [ -n "${DEMO_HEADLESS:-}" ]; then
  gateway_args=(--headless)
elif [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$site/xvfb.display" >"$site/xvfb.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$site/xvfb.display" ] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$site/xvfb.display")
  unset QT_QPA_PLATFORM
  echo "console on the virtual display $DISPLAY"
fi
"$site/base/tankgate" "${gateway_args[@]}" >"$site/tankgate.out" 2>&1 &
gateway_pid=$!
pids+=($gateway_pid)
# DEMO_SHOTS=DIR: the console's screen as PNG files in DIR every 5 s (a way to see the virtual
# display on a machine without a screen).
if [ -n "${DEMO_SHOTS:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
  mkdir -p "$DEMO_SHOTS"
  sleep 2
  /usr/bin/python3 "$root/scripts/screen_shots.py" "$DISPLAY" "$DEMO_SHOTS" 5 >"$site/screen-shots.out" 2>&1 &
  pids+=($!)
  echo "screenshots of $DISPLAY every 5 s in $DEMO_SHOTS"
fi
echo "gateway running in $site/base, concentrator on $pty, cloud on 127.0.0.1:$coap_port and $https_base"
echo "Ctrl-C ends the demo."

db=$site/base/bin/data.db
start=$SECONDS
while :; do
  sleep 5
  grep -E '^(summary|final)' "$site/concentrator-sim.out" | tail -n1 | sed 's/^/concentrator  /' || true
  grep -E '^(summary|final)' "$site/cloud-sim.out" | tail -n1 | sed 's/^/cloud         /' || true
  sqlite3 "$db" "SELECT 'gateway       his_data=' || (SELECT count(*) FROM his_data)
    || ' gauges=' || (SELECT count(*) FROM realtime_data)
    || ' alarms waiting=' || (SELECT count(*) FROM realtime_data WHERE 1 IN (percent_confirm, pressure_confirm, temperature_confirm))
    || ' config open/done=' || (SELECT count(*) FROM device_config_log WHERE status = '1') || '/'
    || (SELECT count(*) FROM device_config_log WHERE status = '3')
    || ' unsent=' || (SELECT count(*) FROM rowdata_send)" 2>/dev/null || true
  if ! kill -0 "$gateway_pid" 2>/dev/null; then
    echo "the gateway ended:"; tail -n5 "$site/tankgate.out" "$site/base/log/error.log"; exit 1
  fi
  if [ "$seconds" -gt 0 ] && [ $((SECONDS - start)) -ge "$seconds" ]; then break; fi
done
