#!/usr/bin/env bash
# Requests per second and transfer rate of the local animation server next to nginx serving the
# same folder in the same run: 124 frames of 40 KB (rotating) and one 20 MB clip, 64 concurrent
# clients, every request with "Connection: close" so both servers do the same work per request.
#
#   bench/animation-server.sh <build dir>      (needs purrlo_serve_animation_store in it)
#   BENCH_SECONDS=10 by default, per measurement.
set -euo pipefail

build_dir=${1:?usage: bench/animation-server.sh <build dir>}
server_binary="$build_dir/purrlo_serve_animation_store"
seconds=${BENCH_SECONDS:-10}
connections=64
for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "animation-server bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[[ -x $server_binary ]] || { echo "animation-server bench: $server_binary not built" >&2; exit 1; }

work=$(mktemp -d /tmp/purrlo-animation-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

store="$work/store"
frames="$store/pet-1/v1/frames/idle"
mkdir -p "$frames"
for index in $(seq -f %04g 1 124); do head -c 40960 /dev/urandom >"$frames/$index.png"; done
head -c $((20 * 1024 * 1024)) /dev/urandom >"$store/pet-1/v1/clip.mov"
# nginx's workers drop root rights; let them read the store.
chmod -R a+rX "$work"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

ours_port=$(free_port)
"$server_binary" "$store" "$ours_port" >"$work/ours.log" 2>&1 &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { image/png png; video/quicktime mov; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $store;
    add_header Access-Control-Allow-Origin *;
    add_header Cache-Control "private, max-age=3600";
  }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

# Answers whether the server at port $1 hands out exactly the bytes of file $3 for path $2.
serves_same_bytes() {
  python3 - "$@" <<'PY'
import sys, urllib.request
port, path, file = sys.argv[1:]
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/{path}", timeout=30) as response:
        body = response.read()
except OSError:
    sys.exit(1)
with open(file, "rb") as expected:
    sys.exit(0 if body == expected.read() else 1)
PY
}

wait_for() {
  for _ in $(seq 100); do
    serves_same_bytes "$1" pet-1/v1/frames/idle/0001.png "$frames/0001.png" && return 0
    sleep 0.1
  done
  echo "animation-server bench: nothing answers on port $1" >&2
  exit 1
}
wait_for "$ours_port"
wait_for "$nginx_port"

# Both must hand out the same bytes before their speed means anything.
for path in pet-1/v1/frames/idle/0124.png pet-1/v1/clip.mov; do
  for port in "$ours_port" "$nginx_port"; do
    serves_same_bytes "$port" "$path" "$store/$path" ||
      { echo "animation-server bench: wrong bytes on port $port for $path" >&2; exit 1; }
  done
done

cat >"$work/frames.lua" <<'LUA'
local frame = 0
request = function()
  frame = frame % 124 + 1
  return wrk.format("GET", string.format("/pet-1/v1/frames/idle/%04d.png", frame))
end
LUA

# Prints "<requests per second> <MB per second> <errors>" for one wrk run.
measure() {
  local output
  output=$(wrk -t2 -c"$connections" -d"${seconds}s" --timeout 30s -H "Connection: close" "$@")
  echo "$output" | awk '
    /^Requests\/sec:/ { rps = $2 }
    /^Transfer\/sec:/ {
      value = $2; unit = value; sub(/[0-9.]+/, "", unit); sub(/[A-Za-z]+$/, "", value)
      factor = unit == "GB" ? 1024 : unit == "MB" ? 1 : unit == "KB" ? 1 / 1024 : 1 / 1048576
      mbps = value * factor
    }
    /Socket errors:/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    END { printf "%.0f %.1f %d\n", rps, mbps, errors }'
}

read -r ours_frames_rps ours_frames_mbps ours_frames_errors < <(measure -s "$work/frames.lua" "http://127.0.0.1:$ours_port")
read -r nginx_frames_rps nginx_frames_mbps nginx_frames_errors < <(measure -s "$work/frames.lua" "http://127.0.0.1:$nginx_port")
read -r ours_clip_rps ours_clip_mbps ours_clip_errors < <(measure "http://127.0.0.1:$ours_port/pet-1/v1/clip.mov")
read -r nginx_clip_rps nginx_clip_mbps nginx_clip_errors < <(measure "http://127.0.0.1:$nginx_port/pet-1/v1/clip.mov")

ratio() { python3 -c "import sys; a, b = map(float, sys.argv[1:]); print(f'{a / b:.2f}' if b else 'n/a')" "$1" "$2"; }
frames_ratio=$(ratio "$ours_frames_rps" "$nginx_frames_rps")
clip_ratio=$(ratio "$ours_clip_mbps" "$nginx_clip_mbps")
verdict() { python3 -c "import sys; print('meets' if sys.argv[1] != 'n/a' and float(sys.argv[1]) >= float(sys.argv[2]) else 'BELOW')" "$1" "$2"; }

echo
echo "Local animation server vs nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'), $connections clients, ${seconds}s each, Connection: close, $(nproc) cores"
printf '%-22s %14s %14s %10s %10s\n' "" "requests/s" "MB/s" "errors" ""
printf '%-22s %14s %14s %10s\n' "frames 40 KB, ours" "$ours_frames_rps" "$ours_frames_mbps" "$ours_frames_errors"
printf '%-22s %14s %14s %10s\n' "frames 40 KB, nginx" "$nginx_frames_rps" "$nginx_frames_mbps" "$nginx_frames_errors"
printf '%-22s %14s %14s %10s\n' "clip 20 MB, ours" "$ours_clip_rps" "$ours_clip_mbps" "$ours_clip_errors"
printf '%-22s %14s %14s %10s\n' "clip 20 MB, nginx" "$nginx_clip_rps" "$nginx_clip_mbps" "$nginx_clip_errors"
echo "frames requests/s ratio ours/nginx: $frames_ratio (goal >= 0.70: $(verdict "$frames_ratio" 0.70))"
echo "clip transfer ratio ours/nginx:     $clip_ratio (goal >= 0.90: $(verdict "$clip_ratio" 0.90))"
