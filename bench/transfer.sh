#!/usr/bin/env bash
# Transfer benchmark beside curl, run by hand (never by CI or test.sh).
#
# A local nginx (127.0.0.1, basic authentication with a download account of
# tools/servicesim/accounts.ini) serves three sets of files: 300 x 64 KiB, 200 x 1 MiB and
# 2 x 500 MiB. Each round fetches a set four ways, one after the other: curl (one process, all
# addresses, one connection), the program's download client alone, and the real main window
# (offscreen) from the click on ダウンロード開始 to the run's end line twice, back to back in turns:
# as it is, which puts the run's files on their disks before the end line, and with that flush
# made a no-op. The program fetches 4 files at once, its default. The table goes to the screen
# and to build/bench-transfer.txt. The files are written to a disk-backed folder: where
# mktemp -d is a memory file system (tmpfs), which a flush costs nothing on, a folder under
# build/ instead.
#
# The unattended run (velmira --download-new) fetches each set too, the whole process timed.
#
#   bench/transfer.sh [--rounds N] [--sets LIST] [--rtt MS] [--no-build] [--hold]
#
# --sets LIST picks the sets, comma-separated from s64k (300 x 64 KiB), s1m (200 x 1 MiB) and
# s500m (2 x 500 MiB); all of them by default (s500m only with about 3 GiB free).
# --rtt MS puts bench/delayproxy.py between every client and nginx, which holds back every chunk
# MS/2 ms each way (a round trip costs MS ms more), and adds two peers that fetch 4 files at once,
# `curl --parallel --parallel-max 4` and `aria2c -j 4`, to each round.
# --no-build uses build/velmira-bench-transfer as it is (else only that target is built).
# --hold sets up the server and the sets, prints the commands that fetch one
# (VELMIRA_HOLD_SET=s64k, s1m or s500m, else the first) and serves until interrupted (for
# profiling).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# The runs measured here are no member's: their record of runs goes to a folder of the bench's own.
export XDG_STATE_HOME="$PWD/build/bench-state"

ROUNDS=5
BUILD=1
HOLD=0
RTT=
SETS=
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --sets) SETS=${2:-}; shift 2 ;;
    --no-build) BUILD=0; shift ;;
    --hold) HOLD=1; shift ;;
    --rtt) RTT=${2:-}; shift 2 ;;
    *) echo "usage: bench/transfer.sh [--rounds N] [--sets LIST] [--rtt MS] [--no-build] [--hold]" >&2; exit 2 ;;
  esac
done
if ! [[ "$ROUNDS" =~ ^[0-9]+$ ]] || [ "$ROUNDS" -lt 5 ]; then
  echo "--rounds needs a number of at least 5" >&2
  exit 2
fi
if [ -n "$RTT" ] && ! [[ "$RTT" =~ ^[0-9]+$ && "$RTT" -gt 0 ]]; then
  echo "--rtt needs a round trip in whole milliseconds, above 0" >&2
  exit 2
fi
if [ -n "$SETS" ] && ! [[ "$SETS" =~ ^(s64k|s1m|s500m)(,(s64k|s1m|s500m))*$ ]]; then
  echo "--sets needs a comma-separated list of s64k, s1m and s500m" >&2
  exit 2
fi

VELMIRA_PACKAGES+=(curl openssl time)
[ -n "$RTT" ] && VELMIRA_PACKAGES+=(aria2)
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || VELMIRA_PACKAGES+=(nginx-light)
ensure_packages
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
if [ "$BUILD" -eq 1 ]; then
  build_project velmira-bench-transfer velmira
fi
BENCH=$PWD/build/velmira-bench-transfer
VELMIRA=$PWD/build/velmira
[ -x "$BENCH" ] || { echo "$BENCH is missing: run without --no-build" >&2; exit 1; }

SECONDS=0
# The file system type of a folder, as df names it (ext4, tmpfs, ...).
fs_type() {
  df -PT "$1" | awk 'NR == 2 { print $2 }'
}
# The program flushes a run's files to their disk: on a memory file system that costs nothing, so
# the files go to a disk-backed folder.
WORK=$(mktemp -d)
case "$(fs_type "$WORK")" in
  tmpfs | ramfs)
    rmdir "$WORK"
    mkdir -p build
    WORK=$(mktemp -d "$PWD/build/bench-transfer.XXXXXX")
    ;;
esac
WORK_FS=$(fs_type "$WORK")
case "$WORK_FS" in
  tmpfs | ramfs)
    echo "$WORK is on $WORK_FS too: the flush would cost nothing there" >&2
    rm -rf "$WORK"
    exit 1
    ;;
esac
NGINX_PID=
PROXY_PID=
cleanup() {
  if [ -n "$PROXY_PID" ]; then
    kill "$PROXY_PID" 2>/dev/null || true
    wait "$PROXY_PID" 2>/dev/null || true
  fi
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The value of KEY in [SECTION] of an INI file, trimmed.
ini_value() {
  awk -v section="[$2]" -v key="$3" '
    /^\[/ { inside = ($0 == section); next }
    inside && index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1); v = substr($0, index($0, "=") + 1)
      gsub(/^[ \t]+|[ \t\r]+$/, "", k); gsub(/^[ \t]+|[ \t\r]+$/, "", v)
      if (k == key) { print v; exit }
    }' "$1"
}

# The window is a credit-billing member of course B, so its built-in download account is
# shared.b; curl and the client use the same one.
read -r DL_USER DL_PASS <<<"$(ini_value tools/servicesim/accounts.ini download shared.b)"
read -r MEMBER_PASS _ <<<"$(ini_value tools/servicesim/members.ini credit demo)"
MEMBER_USER=demo
if [ -z "$DL_USER" ] || [ -z "$DL_PASS" ] || [ -z "$MEMBER_PASS" ]; then
  echo "accounts not found in tools/servicesim" >&2
  exit 1
fi

# ---- the file sets ------------------------------------------------------------------------
# Names the program lists and files by kind: race cards (出馬表), results (成績) and the
# five-generation pedigree (5代血統図).
SET_IDS=(s64k s1m s500m)
[ -n "$SETS" ] && IFS=, read -r -a SET_IDS <<<"$SETS"
declare -A SET_COUNT=([s64k]=300 [s1m]=200 [s500m]=2)
declare -A SET_SIZE=([s64k]=65536 [s1m]=1048576 [s500m]=524288000)
declare -A SET_LABEL=([s64k]="300 x 64 KiB" [s1m]="200 x 1 MiB" [s500m]="2 x 500 MiB")
set_name() { # set index (1-based)
  case "$1" in
    s64k) printf 'rv3_hb%03d261205.lzh' "$2" ;;
    s1m) printf 'rv3_ib%03d261206.lzh' "$2" ;;
    s500m) printf 'rv3_fket5_%d.lzh' "$2" ;;
  esac
}

free_kib=$(df -Pk "$WORK" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((3 * 1024 * 1024)) ] && [[ " ${SET_IDS[*]} " == *" s500m "* ]]; then
  echo "Only $((free_kib / 1024)) MiB free in $WORK: the 2 x 500 MiB set is left out (it needs about 3 GiB)."
  kept=()
  for set in "${SET_IDS[@]}"; do [ "$set" = s500m ] || kept+=("$set"); done
  SET_IDS=("${kept[@]}")
  if [ ${#SET_IDS[@]} -eq 0 ]; then
    echo "No set left to fetch." >&2
    exit 1
  fi
fi

WWW=$WORK/www
DATA=$WWW/data/rv3/course_b
mkdir -p "$DATA" "$WWW/service-main/dl/rv3" "$WWW/service-main/credit/m3-member" "$WORK/nginx/logs" \
  "$WORK/nginx/temp" "$WORK/out"
echo "Making the file sets in $WORK ..."
for set in "${SET_IDS[@]}"; do
  for i in $(seq 1 "${SET_COUNT[$set]}"); do
    head -c "${SET_SIZE[$set]}" /dev/urandom >"$DATA/$(set_name "$set" "$i")"
  done
done

# ---- nginx --------------------------------------------------------------------------------
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Every client goes to CLIENT_PORT: nginx itself, or with --rtt the delay proxy in front of it.
CLIENT_PORT=$PORT
if [ -n "$RTT" ]; then
  python3 bench/delayproxy.py --target-port "$PORT" --rtt "$RTT" >"$WORK/proxy.ready" 2>"$WORK/proxy.log" &
  PROXY_PID=$!
  CLIENT_PORT=$(wait_ready "$WORK/proxy.ready" "$WORK/proxy.log" "The delay proxy") || exit 1
fi
BASE=http://127.0.0.1:$CLIENT_PORT
printf '%s:%s\n' "$DL_USER" "$(openssl passwd -apr1 "$DL_PASS")" >"$WORK/nginx/download.htpasswd"
printf '%s:%s\n' "$MEMBER_USER" "$(openssl passwd -apr1 "$MEMBER_PASS")" >"$WORK/nginx/member.htpasswd"

# The credit-billing member page the window checks before it asks for the list.
printf '<html><head><meta charset="Shift_JIS"><title>メンバーページ (Bコース)</title></head>\r\n<body>フレーム</body></html>\r\n' |
  iconv -f UTF-8 -t CP932 >"$WWW/service-main/credit/m3-member/index.html"

# The server's settings file of a set: the set's files as course B's latest files.
write_settings() {
  local set=$1 i
  {
    printf '[INFO]\n<b>転送の計測</b><br>\n\n[SITE_DATA]\nURL=127.0.0.1:%s/\nTYPE=data/rv3\n' "$CLIENT_PORT"
    printf 'COURSE_A=course_a\nCOURSE_B=course_b\nCOURSE_C=course_c\n\n[NEW_B]\nTYPE=b\n'
    for i in $(seq 1 "${SET_COUNT[$set]}"); do
      printf 'FILE=%s\n' "$(set_name "$set" "$i")"
    done
  } | sed 's/$/\r/' | iconv -f UTF-8 -t CP932 >"$WWW/service-main/dl/rv3/settei.ini"
}

temp_paths=""
for kind in client_body proxy fastcgi uwsgi scgi; do
  if [ "$kind" = client_body ] || ! "$NGINX" -V 2>&1 | grep -q -- "--without-http_${kind}_module"; then
    temp_paths+="  ${kind}_temp_path $WORK/nginx/temp/$kind;"$'\n'
  fi
done
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat >"$WORK/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  default_type application/octet-stream;
$temp_paths
  server {
    listen 127.0.0.1:$PORT;
    root $WWW;
    location /data/ {
      auth_basic "rinvale";
      auth_basic_user_file $WORK/nginx/download.htpasswd;
    }
    location /service-main/dl/ {
      auth_basic "rinvale";
      auth_basic_user_file $WORK/nginx/download.htpasswd;
    }
    location /service-main/credit/ {
      auth_basic "rinvale member";
      auth_basic_user_file $WORK/nginx/member.htpasswd;
    }
    location / { return 404; }
  }
}
EOF
write_settings "${SET_IDS[0]}"
"$NGINX" -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/logs/error.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --user "$DL_USER:$DL_PASS" \
    "http://127.0.0.1:$PORT/service-main/dl/rv3/settei.ini" || true)
  [ "$code" = 200 ] && break
  sleep 0.1
done
if [ "$code" != 200 ]; then
  echo "nginx did not start on port $PORT:" >&2
  cat "$WORK/nginx/logs/error.log" >&2
  exit 1
fi
if [ -n "$RTT" ]; then
  code=$(curl -s -o /dev/null -w '%{http_code}' --user "$DL_USER:$DL_PASS" "$BASE/service-main/dl/rv3/settei.ini" || true)
  if [ "$code" != 200 ]; then
    echo "nginx does not answer through the delay proxy (HTTP $code):" >&2
    cat "$WORK/proxy.log" >&2
    exit 1
  fi
fi
# The service's settings-file address is the program's own; only its host is routed here.
echo "service-main=$BASE/service-main" >"$WORK/endpoints"
export VELMIRA_ENDPOINTS=$WORK/endpoints

if [ "$HOLD" -eq 1 ]; then
  set=${VELMIRA_HOLD_SET:-${SET_IDS[0]}} # s64k, s1m or s500m
  write_settings "$set"
  {
    printf '%s\n%s\n' "$DL_USER" "$DL_PASS"
    for i in $(seq 1 "${SET_COUNT[$set]}"); do
      printf '%s\n' "$BASE/data/rv3/course_b/$(set_name "$set" "$i")"
    done
  } >"$WORK/list.txt"
  mkdir -p "$WORK/out/run"
  cat <<TXT
Serving ${SET_LABEL[$set]} on $BASE until interrupted. Fetch it with
  $BENCH client $WORK/list.txt $WORK/out/run 1800
  VELMIRA_ENDPOINTS=$WORK/endpoints QT_QPA_PLATFORM=offscreen $BENCH window $MEMBER_USER $MEMBER_PASS ${SET_COUNT[$set]} $WORK/out/run 1800
  VELMIRA_ENDPOINTS=$WORK/endpoints QT_QPA_PLATFORM=offscreen $BENCH window --no-flush $MEMBER_USER $MEMBER_PASS ${SET_COUNT[$set]} $WORK/out/run 1800
  curl -s --user $DL_USER:$DL_PASS -o /dev/null $BASE/data/rv3/course_b/$(set_name "$set" 1)
TXT
  wait "$NGINX_PID"
  exit 0
fi

# ---- one fetch of a set -------------------------------------------------------------------
RESULTS=$WORK/results.tsv
OUT=$WORK/out/run

# Checks that OUT holds the set's files with the served sizes; with "full", byte for byte.
check_out() {
  local set=$1 tool=$2 full=$3 count bytes f
  read -r count bytes <<<"$(find "$OUT" -type f -printf '%s\n' | awk '{ s += $1; n++ } END { print n + 0, s + 0 }')"
  if [ "$count" -ne "${SET_COUNT[$set]}" ] || [ "$bytes" -ne $((SET_COUNT[$set] * SET_SIZE[$set])) ]; then
    echo "$tool left $count files of $bytes bytes for ${SET_LABEL[$set]}" >&2
    exit 1
  fi
  if [ "$full" = full ]; then
    while IFS= read -r -d '' f; do
      cmp -s "$f" "$DATA/$(basename "$f")" || { echo "$tool: $(basename "$f") differs" >&2; exit 1; }
    done < <(find "$OUT" -type f -print0)
  fi
}

# The value of KEY in the RESULT line of the program's run (in $line).
result_value() {
  tr ' ' '\n' <<<"$line" | awk -F= -v key="$1" '$1 == key { print $2; exit }'
}

run_one() {
  local set=$1 tool=$2 round=$3 ms peak above="" inflight="" first="" second="" marked="" line i start end
  local cmd=() name
  rm -rf "$OUT"
  mkdir -p "$OUT"
  sync
  case "$tool" in
    curl | curl-par | aria2c)
      if [ "$tool" = aria2c ]; then
        for i in $(seq 1 "${SET_COUNT[$set]}"); do
          name=$(set_name "$set" "$i")
          printf '%s\n  out=%s\n  http-user=%s\n  http-passwd=%s\n' \
            "$BASE/data/rv3/course_b/$name" "$name" "$DL_USER" "$DL_PASS"
        done >"$WORK/aria2.txt"
        cmd=(aria2c --no-conf=true -i "$WORK/aria2.txt" -d "$OUT" -j 4 --max-connection-per-server=4
          --split=1 --allow-overwrite=true --auto-file-renaming=false --max-tries=1 --quiet=true)
      else
        cmd=(curl -s -S -f --no-progress-meter --user "$DL_USER:$DL_PASS")
        [ "$tool" = curl-par ] && cmd+=(--parallel --parallel-max 4)
        for i in $(seq 1 "${SET_COUNT[$set]}"); do
          cmd+=(-o "$OUT/$(set_name "$set" "$i")" "$BASE/data/rv3/course_b/$(set_name "$set" "$i")")
        done
      fi
      start=$(date +%s%N)
      if ! /usr/bin/time -f '%M' -o "$WORK/peer.mem" "${cmd[@]}"; then
        echo "$tool failed on ${SET_LABEL[$set]}" >&2
        exit 1
      fi
      end=$(date +%s%N)
      ms=$(awk -v d=$((end - start)) 'BEGIN { printf "%.1f", d / 1e6 }')
      peak=$(tail -n 1 "$WORK/peer.mem")
      ;;
    unattended)
      # velmira --download-new in a member's home of its own, as a timer starts it: no display,
      # the whole process from its start to its end (login, list and all).
      local home=$WORK/home
      rm -rf "$home"
      mkdir -p "$home/.config/Velmira" "$home/.local/share" "$home/.local/state" "$home/run"
      chmod 700 "$home/run"
      "$BENCH" store "$home/.config/Velmira/Velmira.ini" "$MEMBER_USER" "$MEMBER_PASS" "$OUT"
      start=$(date +%s%N)
      if ! env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" \
        /usr/bin/time -f '%M' -o "$WORK/peer.mem" "$VELMIRA" --download-new >"$WORK/bench.out" 2>"$WORK/bench.err"; then
        echo "$tool failed on ${SET_LABEL[$set]}:" >&2
        cat "$WORK/bench.out" "$WORK/bench.err" >&2
        exit 1
      fi
      end=$(date +%s%N)
      ms=$(awk -v d=$((end - start)) 'BEGIN { printf "%.1f", d / 1e6 }')
      peak=$(tail -n 1 "$WORK/peer.mem")
      ;;
    client | window | window-nf)
      if [ "$tool" = client ]; then
        {
          printf '%s\n%s\n' "$DL_USER" "$DL_PASS"
          for i in $(seq 1 "${SET_COUNT[$set]}"); do
            printf '%s\n' "$BASE/data/rv3/course_b/$(set_name "$set" "$i")"
          done
        } >"$WORK/list.txt"
        cmd=("$BENCH" client "$WORK/list.txt" "$OUT" 1800)
      else
        cmd=(env QT_QPA_PLATFORM=offscreen "$BENCH" window)
        [ "$tool" = window-nf ] && cmd+=(--no-flush)
        cmd+=("$MEMBER_USER" "$MEMBER_PASS" "${SET_COUNT[$set]}" "$OUT" 1800)
      fi
      if ! "${cmd[@]}" >"$WORK/bench.out" 2>"$WORK/bench.err"; then
        echo "$tool failed on ${SET_LABEL[$set]}:" >&2
        cat "$WORK/bench.out" "$WORK/bench.err" >&2
        exit 1
      fi
      line=$(grep '^RESULT ' "$WORK/bench.out")
      ms=$(result_value ms)
      peak=$(result_value peak_kib)
      above=$(result_value above_idle_kib)
      inflight=$(result_value max_in_flight)
      first=$(result_value first_half_kib)
      second=$(result_value second_half_kib)
      marked=$(result_value marked_ms)
      if [ "$tool" != client ]; then
        local flush want=on
        [ "$tool" = window-nf ] && want=off
        flush=$(result_value flush)
        if [ "$flush" != "$want" ]; then
          echo "$tool ran with the flush ${flush:-?}, not $want" >&2
          exit 1
        fi
      fi
      local parallel
      parallel=$(result_value parallel)
      if [ "$parallel" != 4 ]; then
        echo "$tool ran with ${parallel:-?} files at once, not 4" >&2
        exit 1
      fi
      ;;
  esac
  check_out "$set" "$tool" "$([ "$round" -eq 1 ] && echo full || echo sizes)"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$tool" "$round" "$ms" "$peak" "${above:--}" \
    "${inflight:--}" "${first:--}" "${second:--}" "${marked:--}" >>"$RESULTS"
  printf '  %-6s round %d  %-9s %10s ms  peak %7s KiB%s\n' "$set" "$round" "$tool" "$ms" "$peak" \
    "${marked:+  (last mark at $marked ms)}"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
# windows: the window with its flush and without (window-nf), back to back.
TOOLS=(curl client windows unattended)
[ -n "$RTT" ] && TOOLS+=(curl-par aria2c)
for set in "${SET_IDS[@]}"; do
  write_settings "$set"
  echo "${SET_LABEL[$set]}:"
  for round in $(seq 1 "$ROUNDS"); do
    # The order turns from round to round, so no tool always follows the same one; of the two
    # windows, each goes first every other round.
    for k in "${!TOOLS[@]}"; do
      tool=${TOOLS[$(((round + k) % ${#TOOLS[@]}))]}
      if [ "$tool" != windows ]; then
        run_one "$set" "$tool" "$round"
      elif [ $((round % 2)) -eq 1 ]; then
        run_one "$set" window "$round"
        run_one "$set" window-nf "$round"
      else
        run_one "$set" window-nf "$round"
        run_one "$set" window "$round"
      fi
    done
  done
  rm -rf "$OUT"
done

# ---- the table ----------------------------------------------------------------------------
mkdir -p build
TABLE=build/bench-transfer.txt
labels=()
for set in "${SET_IDS[@]}"; do labels+=("$set=${SET_LABEL[$set]}"); done
{
  echo "Transfer benchmark beside curl, $(date -u '+%Y-%m-%d %H:%M UTC'), $ROUNDS rounds per set"
  if [ -n "$RTT" ]; then
    echo "round trip: loopback + $RTT ms through bench/delayproxy.py ($((RTT / 2)) ms each way), for every client"
  else
    echo "round trip: plain loopback"
  fi
  echo "$(nproc) cores, $(uname -r), $("$NGINX" -v 2>&1 | sed 's/^nginx version: //'), $(curl --version | head -n 1 | cut -d' ' -f1-2)$([ -n "$RTT" ] && echo ", $(aria2c --version | head -n 1)")"
  echo "load average (1, 5, 15 min) before the rounds: $LOAD_BEFORE, after: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "program: $(git rev-parse --short HEAD 2>/dev/null || echo '?'), the download client in build/velmira-bench-transfer,"
  echo "  4 files at once (client: TTransferOptions::Parallel = 4; window: gParallel = 4)"
  echo "curl: one process, all addresses, one file after the other on one connection"
  echo "files written to $OUT: $WORK_FS on $(df -P "$WORK" | awk 'NR == 2 { print $1 }')"
  [ -n "$RTT" ] && echo "peers at 4 at once: curl --parallel --parallel-max 4 (one process), aria2c -j 4 --max-connection-per-server=4 --split=1"
  echo
  BENCH_RTT=$RTT python3 - "$RESULTS" "${labels[@]}" <<'EOF'
import os, statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
labels = dict(arg.split("=", 1) for arg in sys.argv[2:])
PEERS = {"curl-par": "curl --parallel 4", "aria2c": "aria2c -j 4"}
def med(values):
    return statistics.median(values) if values else float("nan")
def number(text):
    return None if text in ("-", "") else int(text)
tables = {}
for s, tool, rnd, ms, peak, above, inflight, first, second, marked in rows:
    tables.setdefault(s, {}).setdefault(tool, {})[int(rnd)] = {
        "ms": float(ms), "peak": int(peak), "above": number(above), "inflight": number(inflight),
        "first": number(first), "second": number(second),
        "marked": None if marked in ("-", "") else float(marked)}
head = ("set", "curl ms", "client ms", "client/curl", "window ms", "window/curl",
        "peak KiB curl", "client", "window", "window above idle")
print("%-13s %9s %10s %11s %10s %11s %13s %7s %7s %17s" % head)
for set_id, label in labels.items():
    by = tables[set_id]
    rounds = sorted(by["curl"])
    def ratio(tool, peer="curl"):
        return med([by[tool][r]["ms"] / by[peer][r]["ms"] for r in rounds])
    def peak(tool):
        return max(v["peak"] for v in by[tool].values())
    above = [v["above"] for v in by["window"].values() if v["above"] is not None]
    print("%-13s %9.1f %10.1f %11.2f %10.1f %11.2f %13d %7d %7d %17s" % (
        label, med([v["ms"] for v in by["curl"].values()]), med([v["ms"] for v in by["client"].values()]),
        ratio("client"), med([v["ms"] for v in by["window"].values()]), ratio("window"),
        peak("curl"), peak("client"), peak("window"), "%d" % med(above) if above else "-"))
print()
print("The unattended run (velmira --download-new, the whole process: start, login, list, files, end):")
print("%-13s %9s %14s %16s %14s  %s" % ("set", "curl ms", "unattended ms", "unattended/curl", "peak KiB", "goal"))
# At most as long as curl on both sets, on plain loopback, in at most 60 MB.
for set_id, label in labels.items():
    by = tables[set_id]
    if "unattended" not in by:
        continue
    rounds = sorted(by["unattended"])
    ratio = med([by["unattended"][r]["ms"] / by["curl"][r]["ms"] for r in rounds])
    peak = max(v["peak"] for v in by["unattended"].values())
    goal = ("<= 1.00 and <= 60 MB: %s" % ("PASS" if ratio <= 1.0 and peak <= 60 * 1024 else "FAIL")
            if not os.environ.get("BENCH_RTT") and set_id in ("s64k", "s1m") else "-")
    print("%-13s %9.1f %14.1f %16.3f %14d  %s" % (label, med([v["ms"] for v in by["curl"].values()]),
                                                 med([v["ms"] for v in by["unattended"].values()]), ratio,
                                                 peak, goal))
print()
print("The window's run with its flush (as it is) and without (the flush a no-op), to the end line:")
print("%-13s %9s %11s %13s %14s %11s  %s" % ("set", "with ms", "without ms", "with/without",
                                          "mark-end with", "without", "goal"))
# The run's flush may cost at most 10 % of the time of the 300 x 64 KiB run without it, on
# plain loopback.
GOAL_SET, GOAL_RATIO = "s64k", 1.10
on_loopback = not os.environ.get("BENCH_RTT")
for set_id, label in labels.items():
    by = tables[set_id]
    rounds = sorted(by["window"])
    ratio = med([by["window"][r]["ms"] / by["window-nf"][r]["ms"] for r in rounds])
    def tail(tool):
        found = [v["ms"] - v["marked"] for v in by[tool].values() if v["marked"] is not None]
        return "%.1f" % med(found) if found else "-"
    goal = ("within 10 %% (<= %.2f): %s" % (GOAL_RATIO, "PASS" if ratio <= GOAL_RATIO else "FAIL")
            if set_id == GOAL_SET and on_loopback else "-")
    print("%-13s %9.1f %11.1f %13.3f %14s %11s  %s" % (
        label, med([v["ms"] for v in by["window"].values()]),
        med([v["ms"] for v in by["window-nf"].values()]), ratio, tail("window"), tail("window-nf"), goal))
peers = [p for p in PEERS if any(p in by for by in tables.values())]
if peers:
    print()
    print("Beside the peers that fetch 4 files at once:")
    print("%-13s %-18s %9s %11s %11s %13s" % ("set", "peer", "peer ms", "client/peer", "window/peer",
                                              "peak KiB peer"))
    for set_id, label in labels.items():
        by = tables[set_id]
        for n, p in enumerate(peers):
            rounds = sorted(by[p])
            print("%-13s %-18s %9.1f %11.2f %11.2f %13d" % (
                label if n == 0 else "", PEERS[p], med([v["ms"] for v in by[p].values()]),
                med([by["client"][r]["ms"] / by[p][r]["ms"] for r in rounds]),
                med([by["window"][r]["ms"] / by[p][r]["ms"] for r in rounds]),
                max(v["peak"] for v in by[p].values())))
print()
print("The window's memory during the run, KiB above its resident set with the list shown:")
print("%-13s %12s %9s %16s %16s %14s" % ("set", "median peak", "max peak", "1st half (med)",
                                          "2nd half (med)", "rows in flight"))
for set_id, label in labels.items():
    runs = list(tables[set_id]["window"].values())
    def values(key):
        return [v[key] for v in runs if v[key] is not None]
    def show(key, pick):
        found = values(key)
        return "%d" % pick(found) if found else "-"
    flights = values("inflight")
    print("%-13s %12s %9s %16s %16s %14s" % (
        label, show("above", med), show("above", max), show("first", med), show("second", med),
        "%d-%d" % (min(flights), max(flights)) if flights else "-"))
print()
print("Times are medians over the rounds; the ratios are medians of each round's ratio.")
print("The peers' times include starting them; the program's times are measured inside the process")
print("(client: first request to last file; window: click on the download button until the run has ended")
print("and the page shows its end line, which comes after the run has put its files on their disks).")
print("The two windows run back to back in each round, each first every other round; with/without is")
print("the median of each round's ratio; mark-end is the median time from the last result mark (as")
print("the window's poll saw it, every 2 ms) to the end line. Before every fetch the folder is emptied")
print("and `sync` run, so a run without the flush leaves its writing to the next one's `sync`, outside")
print("the times.")
print("Peak memory is the largest VmHWM over the rounds; window above idle is the peak during the")
print("transfer minus the resident set with the list shown. The halves are the largest resident set")
print("in the first and the second half of each run (looked at every 20 ms); rows in flight is the")
print("fewest and the most rows in transfer at one look, over the rounds.")
EOF
  echo
  echo "Whole run: $((SECONDS / 60)) min $((SECONDS % 60)) s"
} | tee "$TABLE"
echo "Written to $TABLE"
