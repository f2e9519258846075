#!/usr/bin/env bash
# Fresh-machine check, run by hand as root (it takes tens of minutes):
#
#   bash tests/fresh/check.sh [--work DIR] [--keep] [REPO]
#
# Builds a clean Debian 12 root with debootstrap from the mirror this host's apt uses, carries the
# host's registry settings into it (apt sources and settings, CA certificates, npm configuration and
# the environment variables that point tools at them), adds an ordinary user with sudo, clones REPO
# (default: the repository this script lives in) as that user and runs the README's two commands:
# the test command to the end, and the run command until the window named QuellMar shows under Xvfb.
#
# Prints one line per phase with elapsed times and a final one-line outcome; everything else goes to
# DIR/check.log. DIR defaults to a new directory under /var/tmp. The root is unmounted and removed on
# exit, also on failure or interrupt (--keep leaves the root in place, still unmounted). The mounts
# live in a private mount namespace, so they never show on the host and vanish with the check.
set -euo pipefail

readonly user=qmfresh
readonly suite=bookworm
# Generous bounds so a stuck step ends the check instead of hanging it; none of them is a measure.
readonly test_limit=$((4 * 3600))
readonly window_limit=$((30 * 60))

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"

work=""
keep=0
repo=""
while (($#)); do
  case "$1" in
    --work) work=${2:?--work needs a directory}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,15p' "$self" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) repo=$1; shift ;;
  esac
done
[[ -n "$repo" ]] || repo=$(git -C "$here" rev-parse --show-toplevel)
repo=$(cd "$repo" && pwd)

if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-machine check: needs root (debootstrap, chroot, mounts)" >&2
  exit 2
fi
git -C "$repo" rev-parse --verify -q HEAD >/dev/null || { echo "not a git repository with a commit: $repo" >&2; exit 2; }

# Re-enter in a private mount namespace: nothing mounted for the root propagates to the host.
if [[ "${QM_FRESH_INNER:-}" != 1 ]]; then
  if [[ -z "$work" ]]; then
    work=$(mktemp -d /var/tmp/quellmar-fresh.XXXXXX)
  else
    mkdir -p "$work"; work=$(cd "$work" && pwd)
  fi
  args=(--work "$work")
  ((keep)) && args+=(--keep)
  QM_FRESH_INNER=1 exec unshare --mount --propagation private -- bash "$self" "${args[@]}" "$repo"
fi

root="$work/root"
log="$work/check.log"
: >"$log"
start=$SECONDS
phase_start=$SECONDS
phase_name=""

hms() { local s=$1; printf '%dm%02ds' $((s / 60)) $((s % 60)); }
say() { printf '[%s] %s\n' "$(hms $((SECONDS - start)))" "$*" | tee -a "$log"; }
phase() { failed_in=$phase_name; phase_name=$1; phase_start=$SECONDS; say "phase: $1 ..."; }
phase_done() { say "phase: $phase_name done in $(hms $((SECONDS - phase_start)))${1:+ ($1)}"; }
# Long steps run in the background, in a process group of their own, while the check waits for them:
# a signal interrupts the wait at once (it would wait for a foreground step to end), and the clean-up
# stops the step's whole group.
bg_pid=""
in_background() {
  set -m
  "$@" &
  bg_pid=$!
  set +m
  local rc=0
  wait "$bg_pid" || rc=$?
  bg_pid=""
  return "$rc"
}
# Output of a step goes to the log only.
quiet() { "$@" >>"$log" 2>&1; }

mounted_under() { awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo; }

# Ends every process whose root is the check's root (daemons a package or a test left running).
stop_root_processes() {
  local sig pid left
  [[ -d "$root" ]] || return 0
  for sig in TERM KILL; do
    left=0
    for pid in /proc/[0-9]*; do
      pid=${pid#/proc/}
      [[ "$(readlink "/proc/$pid/root" 2>/dev/null)" == "$root" ]] || continue
      kill -s "$sig" "$pid" 2>/dev/null && left=1
    done
    ((left)) || return 0
    sleep 3
  done
}

unmount_root() {
  local m
  for _ in 1 2 3 4 5; do
    mapfile -t ms < <(mounted_under | sort -r)
    ((${#ms[@]})) || return 0
    for m in "${ms[@]}"; do umount "$m" 2>/dev/null || true; done
    sleep 1
  done
  mapfile -t ms < <(mounted_under | sort -r)
  for m in "${ms[@]}"; do umount -l "$m" 2>/dev/null || true; done
  [[ -z "$(mounted_under)" ]]
}

outcome=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  phase "cleanup (processes left in the root, mounts, the root itself)"
  [[ -z "$bg_pid" ]] || kill -TERM -- "-$bg_pid" 2>/dev/null || true
  stop_root_processes
  if ! unmount_root; then
    say "cleanup: could not unmount $(mounted_under | tr '\n' ' '); the root stays in $root"
    keep=1
  fi
  if ((keep == 0)) && [[ -d "$root" ]]; then
    rm -rf --one-file-system "$root" 2>>"$log" || say "cleanup: could not remove $root"
  fi
  [[ -n "$outcome" ]] || outcome="FAIL (stopped during: ${failed_in:-start}, exit $rc)"
  phase_done
  say "fresh-machine check: $outcome in $(hms $((SECONDS - start))); log: $log"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  say "FAILED: $*"
  outcome="FAIL ($*)"
  exit 1
}

# Prints the last lines of a log into the check's own output, indented.
show_tail() { tail -n "${2:-25}" "$1" | sed 's/^/    | /'; }

# The first mirror in the host's apt sources that serves the suite (deb822 and one-line formats).
host_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk -v s="$suite" '
      function flush() { if (uris != "" && suites ~ ("(^| )" s "( |$)") && types ~ /(^| )deb( |$)/ && !found) { split(uris, u, " "); print u[1]; found = 1 } uris = suites = types = "" }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "uris:" { $1 = ""; uris = $0; sub(/^ +/, "", uris) }
      tolower($1) == "suites:" { $1 = ""; suites = $0; sub(/^ +/, "", suites) }
      tolower($1) == "types:" { $1 = ""; types = $0; sub(/^ +/, "", types) }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -E 's/\[[^]]*\]//' "$f" | awk -v s="$suite" '$1 == "deb" && $3 == s { print $2 }'
  done
}

# The host's variables that point tools at certificates, registries and proxies.
carried_env() {
  env | grep -E '^(NODE_EXTRA_CA_CERTS|SSL_CERT_FILE|SSL_CERT_DIR|CURL_CA_BUNDLE|GIT_SSL_CAINFO|REQUESTS_CA_BUNDLE|PIP_CERT|PIP_INDEX_URL|COREPACK_NPM_REGISTRY|NPM_CONFIG_[A-Za-z_]+|npm_config_[A-Za-z_]+|[A-Za-z]+_proxy|[A-Z]+_PROXY)=' || true
}

# Runs a command as root inside the root, with a clean environment plus the carried variables.
in_root() {
  local envs=()
  mapfile -t envs < <(carried_env)
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" "$@"
}

# Runs a shell command as the ordinary user in a login session (it picks up /etc/environment).
as_user() { chroot "$root" /bin/su -l "$user" -c "$1"; }

say "fresh-machine check of $repo ($(git -C "$repo" log -1 --format='%h %s'))"
say "work dir: $work"

# --- phase: a clean Debian 12 root -----------------------------------------------------------------
phase "debootstrap $suite root"
if ! command -v debootstrap >/dev/null 2>&1; then
  quiet apt-get update -o DPkg::Lock::Timeout=600 || fail "apt-get update on the host"
  DEBIAN_FRONTEND=noninteractive quiet apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends debootstrap ||
    fail "installing debootstrap on the host"
fi
mirror=$(host_mirror | head -n1)
[[ -n "$mirror" ]] || mirror=http://deb.debian.org/debian
say "mirror: $mirror"
keyring=()
[[ -f /usr/share/keyrings/debian-archive-keyring.gpg ]] && keyring=(--keyring=/usr/share/keyrings/debian-archive-keyring.gpg)
[[ ! -e "$root" ]] || fail "$root exists already; give a new --work directory"
if ! in_background quiet debootstrap "${keyring[@]}" --include=ca-certificates,sudo,git "$suite" "$root" "$mirror"; then
  show_tail "$root/debootstrap/debootstrap.log" 2>/dev/null || show_tail "$log"
  fail "debootstrap from $mirror"
fi
phase_done

# --- phase: host settings, mounts, user, clone ---------------------------------------------------
phase "settings, mounts, user, clone"
# Network names and no service start-ups from package scripts inside the root.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
cp /etc/hosts "$root/etc/hosts"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
echo 'LANG=C.UTF-8' >"$root/etc/default/locale"

# apt: the host's sources, the settings that reach its mirror, and the keys they are signed with.
rm -f "$root/etc/apt/sources.list"
[[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [[ -f "$f" ]] && cp "$f" "$root/etc/apt/sources.list.d/"
done
[[ -f /etc/apt/apt.conf ]] && cp /etc/apt/apt.conf "$root/etc/apt/apt.conf"
for f in /etc/apt/apt.conf.d/*; do
  [[ -f "$f" ]] && grep -q -i -E '^[^#/]*Acquire' "$f" && cp "$f" "$root/etc/apt/apt.conf.d/"
done
for f in /etc/apt/trusted.gpg.d/*; do
  [[ -f "$f" ]] && cp -n "$f" "$root/etc/apt/trusted.gpg.d/"
done
while read -r key; do
  [[ -f "$key" && ! -e "$root$key" ]] && { mkdir -p "$root$(dirname "$key")"; cp "$key" "$root$key"; }
done < <(grep -h -o -i -E '(signed-by[:=] *)[^] ]+' /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null |
  sed -E 's/^[Ss]igned-[Bb]y[:=] *//')

# CA certificates: the host's local authorities survive update-ca-certificates runs in the root,
# and the host's bundle is used as it is until the next such run.
if [[ -d /usr/local/share/ca-certificates ]]; then
  cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
[[ -f /etc/ssl/certs/ca-certificates.crt ]] && cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
quiet in_root update-ca-certificates || true
[[ -f /etc/ssl/certs/ca-certificates.crt ]] && cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"

# Environment for every login (su -l, sudo): the variables that point tools at registries and CAs.
{
  echo "# Carried from the host that made this root."
  while IFS='=' read -r name value; do
    printf '%s="%s"\n' "$name" "$value"
    # A variable naming a file the root lacks (a CA bundle elsewhere) gets the file as well.
    if [[ "$value" == /* && -f "$value" && ! -e "$root$value" ]]; then
      mkdir -p "$root$(dirname "$value")"; cp "$value" "$root$value"
    fi
  done < <(carried_env)
} >>"$root/etc/environment"
say "carried variables: $(carried_env | cut -d= -f1 | tr '\n' ' ')"

mkdir -p "$root/proc" "$root/sys" "$root/dev" "$root/dev/pts" "$root/dev/shm"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount -o remount,bind,ro "$root/sys" 2>/dev/null || true
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"

quiet in_root useradd -m -s /bin/bash "$user" || fail "creating the user $user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 440 "$root/etc/sudoers.d/$user"
home="$root/home/$user"

# npm: the host's configuration (CA file, registry), global and per-user, for the user and for root.
npmrc=""
if command -v npm >/dev/null 2>&1; then
  global=$(npm config get globalconfig 2>/dev/null || true)
  [[ -f "$global" ]] && npmrc=$(cat "$global")
fi
[[ -f "$HOME/.npmrc" ]] && npmrc+=$'\n'$(cat "$HOME/.npmrc")
if command -v npm >/dev/null 2>&1 && ! grep -q -E '^\s*registry\s*=' <<<"$npmrc"; then
  reg=$(npm config get registry 2>/dev/null || true)
  [[ "$reg" == http* ]] && npmrc+=$'\n'"registry=$reg"
fi
if [[ -n "$npmrc" ]]; then
  printf '%s\n' "$npmrc" >"$home/.npmrc"
  printf '%s\n' "$npmrc" >"$root/root/.npmrc"
  in_root chown "$user:$user" "/home/$user/.npmrc"
fi

# The project arrives the way a contributor gets it: a git clone, here from a copy of REPO.
git clone -q --bare --no-local "$repo" "$root/srv/quellmar.git" >>"$log" 2>&1 || fail "copying $repo"
in_root chown -R "$user:$user" /srv/quellmar.git
as_user 'git clone -q /srv/quellmar.git ~/quellmar' >>"$log" 2>&1 || fail "git clone as $user"
as_user 'echo "user: $(id)"; echo "carried into the login:"; env | grep -E "(_CA|CERT|REGISTRY|_proxy|_PROXY)" | sed "s/=.*//"' >>"$log" 2>&1
phase_done "$(as_user 'git -C ~/quellmar log -1 --format=%h')"

# --- phase: the README's test command ------------------------------------------------------------
results=()
phase "test command as $user: bash scripts/test.sh"
test_log="$work/test-command.log"
# The command's own progress lines ("==> ...") show as they come; all of its output is in the log.
test_command() {
  { timeout --kill-after=60 "$test_limit" chroot "$root" /bin/su -l "$user" -c 'cd ~/quellmar && bash scripts/test.sh' \
    </dev/null 2>&1; echo $? >"$work/test.rc"; } | tee "$test_log" | { grep --line-buffered '^==> ' || true; } | sed -u 's/^/    /'
}
in_background test_command
test_rc=$(cat "$work/test.rc" 2>/dev/null || echo 255)
rm -f "$work/test.rc"
cat "$test_log" >>"$log"
summary=$(grep -E 'tests passed|tests failed' "$test_log" | tail -n1)
if ((test_rc == 0)); then
  results+=("test command passed${summary:+: $summary}")
  phase_done "passed${summary:+, $summary}"
else
  show_tail "$test_log" 40
  ((test_rc == 124)) && summary="still running after $(hms "$test_limit")"
  results+=("test command failed (exit $test_rc${summary:+, $summary})")
  phase_done "FAILED, exit $test_rc"
  # Keep what the build and the tests wrote, it goes away with the root.
  for f in build/configure.log build/build.log build/Testing/Temporary/LastTest.log; do
    [[ -f "$home/quellmar/$f" ]] && cp "$home/quellmar/$f" "$work/$(basename "$f")"
  done
fi

# --- phase: the README's run command until its window shows ---------------------------------------
phase "run command as $user: bash scripts/run.sh, until the window shows"
# The window check needs xwininfo; it comes in only now so the test command ran on a clean root.
quiet in_root apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends x11-utils xvfb xauth dbus || fail "installing x11-utils in the root"
cat >"$root/usr/local/bin/qm-fresh-run-window" <<'EOF'
#!/usr/bin/env bash
# Starts the README's run command under a private Xvfb and waits for the window named QuellMar.
set -u
limit=$1
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 600); do [[ -s "$tmp/display" ]] && break; sleep 0.2; done
[[ -s "$tmp/display" ]] || { echo "Xvfb gave no display"; cat "$tmp/xvfb.log"; kill "$xvfb"; exit 3; }
export DISPLAY=":$(head -n1 "$tmp/display")"
echo "display $DISPLAY"
cd ~/quellmar
setsid dbus-run-session -- bash scripts/run.sh >"$tmp/run.log" 2>&1 </dev/null &
run=$!
shown=0
for _ in $(seq "$limit"); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"QuellMar"'; then shown=1; break; fi
  kill -0 "$run" 2>/dev/null || break
  sleep 1
done
xwininfo -root -tree 2>/dev/null | grep '"QuellMar"'
kill -TERM -- "-$run" 2>/dev/null
for _ in $(seq 30); do kill -0 "$run" 2>/dev/null || break; sleep 1; done
kill -KILL -- "-$run" 2>/dev/null
wait "$run"
kill "$xvfb"; wait "$xvfb"
echo "--- run command output"; cat "$tmp/run.log"
rm -rf "$tmp"
((shown)) && { echo "window shown"; exit 0; }
echo "no window named QuellMar"; exit 1
EOF
chmod 755 "$root/usr/local/bin/qm-fresh-run-window"
run_log="$work/run-command.log"
run_rc=0
in_background as_user "qm-fresh-run-window $window_limit" >"$run_log" 2>&1 </dev/null || run_rc=$?
cat "$run_log" >>"$log"
if ((run_rc == 0)); then
  results+=("run command showed the window")
  phase_done "window shown"
else
  show_tail "$run_log" 30
  results+=("run command showed no window (exit $run_rc)")
  phase_done "FAILED, no window"
fi

if ((test_rc == 0 && run_rc == 0)); then
  outcome="PASS ($(IFS=';'; echo "${results[*]}" | sed 's/;/; /g'))"
else
  outcome="FAIL ($(IFS=';'; echo "${results[*]}" | sed 's/;/; /g'))"
fi
((test_rc == 0 && run_rc == 0))
